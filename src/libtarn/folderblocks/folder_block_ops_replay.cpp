// Replaying the changes made to a file while its sync ran, on the file as
// that sync left it. A replay may need blocks only the server still holds;
// when it fails, the failed change and every later one are kept, in order,
// and replayed before the file is next read, changed or synced, so that the
// file as the program wrote it is never lost.
#include <iterator>
#include <memory>
#include <vector>

#include "base/function_ref.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "logger/logger.h"

namespace libtarn {

base::Result<bool> folderBlockOps::doDeferredWritesLocked(const base::Context& ctx, lockState* lState,
                                                          const kmdPtr& kmd, const path& oldPath, const path& newPath) {
  blockLock_.AssertLocked(lState);
  deferredState ds;
  if (auto it = deferred_.find(oldPath.tailRef()); it != deferred_.end()) {
    ds = std::move(it->second);
    deferred_.erase(it);
  }
  if (ds.writes.empty()) return false;
  // The replays, or whatever replays them later, count these bytes again.
  if (ds.waitBytes != 0) getOrCreateDirtyFileLocked(lState, oldPath).updateNotYetSyncingBytes(-ds.waitBytes);
  // Nothing was dirtied without a dirty cache.
  std::shared_ptr<DirtyBlockCache> dirtyBcache = config_.DirtyBlockCache();
  const std::vector<BlockPointer> none;
  for (const BlockPointer& ptr : dirtyBcache ? ds.dirtyDeletes : none) {
    log_->CDebugf(ctx, "Deleting deferred dirty ptr %v", ptr);
    if (base::Error err = dirtyBcache->Delete(id(), ptr, folderBranch_.Branch)) {
      keptReplays_[newPath.tailRef()] = std::move(ds.writes);
      return {true, err};
    }
  }
  return {true, replayInOrderLocked(ctx, lState, kmd, newPath, std::move(ds.writes))};
}

base::Error folderBlockOps::replayInOrderLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                const path& file, std::vector<deferredWrite> writes) {
  blockLock_.AssertLocked(lState);
  for (auto it = writes.begin(); it != writes.end(); ++it) {
    base::Error err = (*it)(ctx, lState, kmd, file);
    if (!err) continue;
    log_->CDebugf(ctx, "Keeping %d change(s) to %v after a failed replay: %v", std::distance(it, writes.end()),
                  file.tailPointer(), err);
    keptReplays_[file.tailRef()].assign(std::make_move_iterator(it), std::make_move_iterator(writes.end()));
    return err;
  }
  return {};
}

base::Error folderBlockOps::replayKeptChangesLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                    const path& file) {
  blockLock_.AssertLocked(lState);
  auto it = keptReplays_.find(file.tailRef());
  if (it == keptReplays_.end()) return {};
  std::vector<deferredWrite> writes = std::move(it->second);
  keptReplays_.erase(it);
  return replayInOrderLocked(ctx, lState, kmd, file, std::move(writes));
}

bool folderBlockOps::waitsForReplayLocked(const path& file, std::vector<path>& kept) const {
  if (!keptReplays_.contains(file.tailRef())) return false;
  kept.push_back(file);
  return true;
}

base::Error folderBlockOps::readReplayed(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                         base::FunctionRef<base::Error(std::vector<path>& kept)> read) {
  // Readers run under the shared hold only; a sync that ends between the
  // holds may keep new changes, which the next round replays.
  for (;;) {
    std::vector<path> kept;
    {
      blockLockHold hold(blockLock_, lState, blockLockHold::shared);
      TARN_RETURN_IF_ERROR(read(kept));
      if (kept.empty()) return {};
    }
    blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
    for (const path& file : kept) TARN_RETURN_IF_ERROR(replayKeptChangesLocked(ctx, lState, kmd, file));
  }
}

}  // namespace libtarn
