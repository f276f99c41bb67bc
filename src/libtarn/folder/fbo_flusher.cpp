// The background flusher: turns dirty blocks and batched directory
// operations into revisions by syncing the folder, after one flush period or
// at once when the batch is full or the dirty-block cache demands it. It
// watches its own progress through the set of dirty files of each pass and,
// when there is none, through whether the pending operations were written out.
// After a failed sync it waits a flush period, longer after each failure in
// a row, or for a removal, before it tries again.
#include <utility>
#include <vector>

#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/folder/flusher_state.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/ops/rm_op.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

constexpr base::Duration kFlushSyncTimeout = base::kSecond * 60;

}  // namespace

bool isRemoval(const cachedDirOp& o) { return dynamic_cast<const rmOp*>(o.dirOp.get()) != nullptr; }

int folderBranchOps::getCachedDirOpsCount(lockState* lState) { return getPendingDirOps(lState).count; }

folderBranchOps::pendingDirOps folderBranchOps::getPendingDirOps(lockState* lState) {
  mdWriterLock_.Lock(lState);
  const pendingDirOps ops{static_cast<int>(dirOps_.size()), dirOpsWrites_};
  mdWriterLock_.Unlock(lState);
  return ops;
}

void folderBranchOps::setCachedDirOpsCountForTest(int n) {
  setCachedDirOpsForTest(std::vector<cachedDirOp>(static_cast<size_t>(n)));
}

void folderBranchOps::setCachedDirOpsForTest(std::vector<cachedDirOp> ops) {
  lockState lState = makeFboLockState();
  mdWriterLock_.Lock(&lState);
  dirOps_ = std::move(ops);
  mdWriterLock_.Unlock(&lState);
}

void folderBranchOps::flushPassForTest() {
  lockState lState = makeFboLockState();
  flushPass(&lState);
}

base::Error folderBranchOps::waitForMerkleFetchesForTest(const base::Context& ctx) {
  return merkleFetches_.Wait(ctx);
}

void folderBranchOps::blockUnmergedWrites(lockState* lState) { mdWriterLock_.Lock(lState); }

void folderBranchOps::unblockUnmergedWrites(lockState* lState) {
  unlockAndSendWriteNotices(base::Context::Background(), lState);
}

void folderBranchOps::flushPass(lockState* lState) {
  flushState_.beginPass();
  std::vector<BlockRef> dirtyFiles = blocks_ ? blocks_->GetDirtyFileBlockRefs(lState) : std::vector<BlockRef>{};
  const pendingDirOps ops = getPendingDirOps(lState);
  const int numDirOps = ops.count;
  if (dirtyFiles.empty() && numDirOps == 0) {
    flushState_.foundNothing();
    return;
  }
  const int sameCount = flushState_.flushes(dirtyFiles, ops.writes);

  // The flush owns copies: a shutdown ends the wait for it, not the flush,
  // which the stop waits for as for any detached write.
  const base::Error err = runUnlessShutdown([this, dirtyFiles = std::move(dirtyFiles), numDirOps, sameCount,
                                             counted = countDetachedWrite()](const base::Context& ctx) {
    log_->CDebugf(ctx, "Background sync triggered: %d dirty files, %d dir ops in batch", dirtyFiles.size(),
                  numDirOps);
    if (sameCount >= flusherState::kNoProgressWarnPasses) {
      log_->CWarningf(ctx, "Making no Sync progress on dirty files after %d attempts: %v", sameCount, dirtyFiles);
    }
    auto [syncCtx, cancel] = ctx.WithTimeout(kFlushSyncTimeout, *config_.Clock());
    base::Error err = background_.syncAll(syncCtx, folderBranch_);
    cancel();
    if (err) log_->CWarningf(ctx, "Couldn't sync all: %+v", err);
    return err;
  });
  flushState_.synced(static_cast<bool>(err));
}

void folderBranchOps::backgroundFlusher() {
  lockState lState = makeFboLockState();
  const auto batchFull = [&] { return getCachedDirOpsCount(&lState) >= config_.BGFlushDirOpBatchSize(); };
  // After a shutdown, a pass that need not wait would run again at once.
  while (!shutdownChan_.IsSet()) {
    const std::shared_ptr<DirtyBlockCache> dirtyCache = config_.DirtyBlockCache();
    const bool forced = flushState_.mayForce() && dirtyCache && dirtyCache->ShouldForceSync(folderBranch_.Tlf) &&
                        blocks_ && blocks_->GetState(&lState) == dirtyState;
    if (flushState_.retrying()) {
      if (!flushState_.waitToRetry(*config_.Clock(), config_.BGFlushPeriod())) return;
    } else if (!forced && !batchFull() &&
               !flushState_.waitForPass(*config_.Clock(), config_.BGFlushPeriod(), batchFull)) {
      return;
    }
    flushPass(&lState);
  }
}

}  // namespace libtarn
