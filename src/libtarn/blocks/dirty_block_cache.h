// DirtyBlockCache: the blocks written since the last sync, per folder and
// branch, and the backpressure that paces writers. Any task may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/folder_branch.h"
#include "tlf/id.h"

namespace libtarn {

class Block;

// The answer to a request to dirty bytes: set when the write may go ahead,
// or failed with ShutdownHappenedError when the cache shut down first, so a
// waiting writer never waits for ever. Copies share one answer.
class DirtyPermChan {
 public:
  DirtyPermChan() : state_(std::make_shared<State>()) {}

  // Grants the write; true for the first answer.
  bool Set() const { return answer({}); }
  bool Fail(base::Error err) const { return answer(std::move(err)); }
  bool IsSet() const { return state_->ready.IsSet(); }
  const base::Event& Ready() const { return state_->ready; }
  // The context's error if it ends first, else the answer's.
  base::Error Wait(const base::Context& ctx) const {
    TARN_RETURN_IF_ERROR(state_->ready.Wait(ctx));
    std::lock_guard lock(state_->mu);
    return state_->err;
  }

 private:
  struct State {
    std::mutex mu;
    bool answered = false;
    base::Error err;
    base::Event ready;
  };
  bool answer(base::Error err) const {
    {
      std::lock_guard lock(state_->mu);
      if (state_->answered) return false;
      state_->answered = true;
      state_->err = std::move(err);
    }
    state_->ready.Set();
    return true;
  }
  std::shared_ptr<State> state_;
};

class DirtyBlockCache {
 public:
  virtual ~DirtyBlockCache() = default;

  virtual void BlockSyncFinished(const tlf::ID& tlf, int64_t size) = 0;
  virtual base::Error Delete(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) = 0;
  // The dirty block, or null when the block is not dirty: every read asks
  // this before the clean cache and mostly misses, so a miss builds nothing.
  virtual std::shared_ptr<Block> Find(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) = 0;
  // An error when the block is not dirty.
  virtual base::Result<std::shared_ptr<Block>> Get(const tlf::ID& tlf, const BlockPointer& ptr,
                                                   const BranchName& branch) = 0;
  virtual bool IsAnyDirty(const tlf::ID& tlf) = 0;
  // In one step against writers: when nothing is dirty, every later put or
  // request to dirty fails with ShutdownHappenedError and the answer is
  // true; otherwise nothing changes. A cache closed so can be replaced
  // without a write landing in it unseen.
  virtual bool CloseIfClean() = 0;
  // A folder's record of a file's dirty state opens on the cache it uses and
  // closes when dropped; an open record keeps the cache from closing, since
  // the record's counts live there whatever the cache's own say.
  virtual void OpenDirtyFile() = 0;
  virtual void CloseDirtyFile() = 0;
  virtual bool IsDirty(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) = 0;
  virtual base::Error Put(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch,
                          std::shared_ptr<Block> block) = 0;
  virtual base::Result<DirtyPermChan> RequestPermissionToDirty(const base::Context& ctx, const tlf::ID& tlf,
                                                               int64_t estimatedDirtyBytes) = 0;
  // The folder's dirty data must be synced now.
  virtual bool ShouldForceSync(const tlf::ID& tlf) = 0;
  virtual base::Error Shutdown() = 0;
  virtual void SyncFinished(const tlf::ID& tlf, int64_t size) = 0;
  virtual void UpdateSyncingBytes(const tlf::ID& tlf, int64_t size) = 0;
  virtual void UpdateUnsyncedBytes(const tlf::ID& tlf, int64_t newUnsyncedBytes, bool wasSyncing) = 0;
};

}  // namespace libtarn
