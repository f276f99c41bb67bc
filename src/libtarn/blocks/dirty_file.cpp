/*
 * Follows the dirty blocks of one file through a sync and moves their byte counts in step with the
 * dirty block cache. A write goes through setBlockDirty; setBlockSyncing then hands the dirty
 * version to a sync and records its size, and setBlockSynced marks it as done. A sync ends either
 * in finishSync, which settles the top block and the totals, or in resetSyncingBlocksToDirty,
 * which makes the blocks ready to be synced again. The block map, the byte counters and the
 * listener list are guarded by lock_, which the methods ending in Locked expect to be held
 * already.
 */
#include "libtarn/blocks/dirty_file.h"

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/blocks/block_types.h"

namespace libtarn {

std::string dirtyBlockState::String() const {
  return base::Format("{%d %d %d %t}", static_cast<int>(sync), static_cast<int>(copy), syncSize, orphaned);
}

void FormatValue(std::string& out, const dirtyBlockState& s, const base::FormatSpec&) { out += s.String(); }

ErrListener NewErrListener() { return std::make_shared<base::BoundedQueue<base::Error>>(1); }

std::string SyncNotDirtyBlockError::Message() const {
  return base::Format("Trying to sync a block that isn't dirty: %v", ptr.String());
}

std::string BlockSyncNotInProgressError::Message() const {
  return base::Format("Trying to finish a block sync that wasn't in progress: %v (%v)", ptr.String(),
                      state.String());
}

std::string UnexpectedSyncingBlockError::Message() const {
  if (expected) return base::Format("Unexpected syncing block %v; expected %v", ptr.String(), expected->String());
  return base::Format("Unexpected syncing block %v", ptr.String());
}

dirtyFile::dirtyFile(path file, const std::shared_ptr<DirtyBlockCache>& dirtyBcache)
    : path_(std::move(file)), cacheID_(dirtyBcache), dirtyBcache_(*dirtyBcache) {
  dirtyBcache->OpenDirtyFile();
}

dirtyFile::~dirtyFile() {
  // A record made from a plain reference has an empty cacheID_: it did not open the cache, so it
  // does not close it either.
  if (std::shared_ptr<DirtyBlockCache> cache = cacheID_.lock()) cache->CloseDirtyFile();
}

// Looks up without inserting: an untracked pointer reads as the default state, and a query leaves
// the map as it was for holdsNothing.
dirtyBlockState dirtyFile::stateLocked(const BlockPointer& ptr) const {
  auto it = fileBlockStates_.find(ptr);
  return it == fileBlockStates_.end() ? dirtyBlockState{} : it->second;
}

bool dirtyFile::blockNeedsCopy(const BlockPointer& ptr) {
  std::lock_guard l(lock_);
  return stateLocked(ptr).copy == copyStateNeeded;
}

dirtyFile::DirtyResult dirtyFile::setBlockDirty(const BlockPointer& ptr) {
  std::lock_guard l(lock_);
  // An untracked pointer gets a default record here, in copyStateNeeded, so a first write reports
  // needsCaching and a second one does not.
  dirtyBlockState& state = fileBlockStates_[ptr];
  // Read before copy is overwritten. isSyncing also holds for a block in syncStateSynced, until a
  // reset clears it.
  DirtyResult result{state.copy == copyStateNeeded, state.sync != syncStateNone};
  state.copy = copyStateDone;
  return result;
}

void dirtyFile::setBlockNotDirty(const BlockPointer& ptr) {
  std::lock_guard l(lock_);
  fileBlockStates_[ptr].copy = copyStateNeeded;
}

bool dirtyFile::isBlockOrphaned(const BlockPointer& ptr) {
  std::lock_guard l(lock_);
  return stateLocked(ptr).orphaned;
}

void dirtyFile::setBlockOrphaned(const BlockPointer& ptr, bool orphaned) {
  std::lock_guard l(lock_);
  auto it = fileBlockStates_.find(ptr);
  if (it != fileBlockStates_.end()) it->second.orphaned = orphaned;
}

base::Error dirtyFile::setBlockSyncing(const BlockPointer& ptr) {
  std::lock_guard l(lock_);
  // Changes are made on a copy and stored further down, so a refused call leaves the record
  // untouched.
  dirtyBlockState state = stateLocked(ptr);
  if (state.copy == copyStateNeeded) return SyncNotDirtyBlockError(ptr);
  state.copy = copyStateNeeded;
  state.sync = syncStateSyncing;

  base::Result<std::shared_ptr<Block>> block = dirtyBcache_.Get(path_.Tlf, ptr, path_.Branch);
  if (!block.ok() || *block == nullptr) {
    base::Fatal(base::Format("No dirty block for syncing %v: %v", ptr.String(), block.error().Message()));
  }
  auto* fblock = dynamic_cast<FileBlock*>(block->get());
  if (fblock == nullptr) base::Fatal("Dirty file syncing a non-file block");
  // Remembered per block so that setBlockSynced and a reset move the same amount as is added here,
  // even if a writer has since made a longer copy.
  state.syncSize = static_cast<int64_t>(fblock->Contents.size());
  totalSyncBytes_ += state.syncSize;
  notYetSyncingBytes_ -= state.syncSize;
  fileBlockStates_[ptr] = state;
  dirtyBcache_.UpdateSyncingBytes(path_.Tlf, state.syncSize);
  return {};
}

base::Error dirtyFile::setBlockSynced(const BlockPointer& ptr) {
  std::lock_guard l(lock_);
  return setBlockSyncedLocked(ptr);
}

base::Error dirtyFile::setBlockSyncedLocked(const BlockPointer& ptr) {
  auto it = fileBlockStates_.find(ptr);
  if (it == fileBlockStates_.end()) return {};
  dirtyBlockState& state = it->second;
  // Dirty but in no sync: nothing to settle, and no error. A block written during its sync is
  // copyStateDone too, but it is still syncStateSyncing and passes on to the next check.
  if (state.copy == copyStateDone && state.sync == syncStateNone) return {};
  // An orphaned block is accepted here even if its sync did not start; its syncSize is then 0.
  if (state.sync == syncStateSyncing || state.orphaned) {
    state.sync = syncStateSynced;
    dirtyBcache_.BlockSyncFinished(path_.Tlf, state.syncSize);
    return {};
  }
  return BlockSyncNotInProgressError(ptr, state);
}

base::Error dirtyFile::finishSync() {
  std::lock_guard l(lock_);
  const BlockPointer& top = path_.tailPointer();
  bool foundTop = false;
  // The top is the one block that may still be syncing; the others must be synced by now. The map
  // has no fixed order, so foundTop tells a stray block met after the top from one met before it.
  // An error leaves the byte totals as they were.
  for (auto& [ptr, state] : fileBlockStates_) {
    if (state.orphaned || state.sync != syncStateSyncing) continue;
    if (foundTop) return UnexpectedSyncingBlockError(ptr, std::nullopt);
    if (ptr != top) return UnexpectedSyncingBlockError(ptr, top);
    foundTop = true;
    // Marking the top synced leaves it out of the rest of the walk.
    TARN_RETURN_IF_ERROR(setBlockSyncedLocked(ptr));
  }
  // With 10000 bytes counted and two blocks of 4096 synced, 8192 are reported here and the
  // remaining 1808 are released below.
  dirtyBcache_.SyncFinished(path_.Tlf, totalSyncBytes_);
  totalSyncBytes_ = 0;
  deferredNewBytes_ = 0;
  // Below zero, the sync took off bytes no change counted: giving them back
  // leaves none of this file's bytes in the waiting account.
  if (notYetSyncingBytes_ != 0) {
    dirtyBcache_.UpdateUnsyncedBytes(path_.Tlf, -notYetSyncingBytes_, false);
    notYetSyncingBytes_ = 0;
  }
  return {};
}

void dirtyFile::resetSyncingBlocksToDirty() {
  std::lock_guard l(lock_);
  bool orphanedSynced = false;
  for (auto it = fileBlockStates_.begin(); it != fileBlockStates_.end();) {
    dirtyBlockState& state = it->second;
    if (state.orphaned) {
      if (state.sync == syncStateSyncing) {
        dirtyBcache_.UpdateUnsyncedBytes(path_.Tlf, -state.syncSize, true);
      } else if (state.sync == syncStateSynced) {
        orphanedSynced = true;
      }
      it = fileBlockStates_.erase(it);
      continue;
    }
    if (state.sync == syncStateSynced) {
      // A negative size takes back what setBlockSynced or, in the next branch, setBlockSyncing
      // reported. One synced and one syncing block of 4096 bytes add 8192 to the file's waiting
      // count again.
      dirtyBcache_.BlockSyncFinished(path_.Tlf, -state.syncSize);
    } else if (state.sync == syncStateSyncing) {
      dirtyBcache_.UpdateSyncingBytes(path_.Tlf, -state.syncSize);
    }
    if (state.sync != syncStateNone) {
      // Its bytes wait again, so the file counts them again: else the file's
      // share is left in the waiting account when its next sync finishes.
      notYetSyncingBytes_ += state.syncSize;
      state.sync = syncStateNone;
      // Lets setBlockSyncing accept the block again without another write.
      state.copy = copyStateDone;
      state.syncSize = 0;
    }
    ++it;
  }
  // Sent once after the walk, however many orphans were synced, and before the total is cleared.
  // Without the clearing, the next sync would add to the old total.
  if (orphanedSynced) dirtyBcache_.SyncFinished(path_.Tlf, totalSyncBytes_);
  totalSyncBytes_ = 0;
}

void dirtyFile::updateNotYetSyncingBytes(int64_t delta) {
  std::lock_guard l(lock_);
  notYetSyncingBytes_ += delta;
  dirtyBcache_.UpdateUnsyncedBytes(path_.Tlf, delta, false);
}

void dirtyFile::addDeferredNewBytes(int64_t count) {
  std::lock_guard l(lock_);
  deferredNewBytes_ += count;
}

void dirtyFile::assimilateDeferredNewBytes() {
  std::lock_guard l(lock_);
  if (deferredNewBytes_ == 0) return;
  // Counted here too, so that finishSync releases them: else they stay in
  // the waiting account for good.
  notYetSyncingBytes_ += deferredNewBytes_;
  dirtyBcache_.UpdateUnsyncedBytes(path_.Tlf, deferredNewBytes_, false);
  deferredNewBytes_ = 0;
}

bool dirtyFile::holdsNothing() {
  std::lock_guard l(lock_);
  return fileBlockStates_.empty() && notYetSyncingBytes_ == 0 && totalSyncBytes_ == 0 && deferredNewBytes_ == 0;
}

void dirtyFile::addErrListener(ErrListener listener) {
  std::lock_guard l(lock_);
  errListeners_.push_back(std::move(listener));
}

void dirtyFile::notifyErrListeners(const base::Error& err) {
  std::vector<ErrListener> listeners;
  {
    std::lock_guard l(lock_);
    // Swapping under the lock lets the sends run outside it. Without an error the listeners are
    // simply dropped, and a later error does not reach them.
    listeners.swap(errListeners_);
  }
  if (!err) return;
  // Each queue left the list on this, its first, notification: room is certain.
  for (const ErrListener& q : listeners) (void)q->TrySend(err);
}

dirtyBlockState dirtyFile::stateOf(const BlockPointer& ptr) {
  std::lock_guard l(lock_);
  return stateLocked(ptr);
}

int64_t dirtyFile::notYetSyncingBytes() {
  std::lock_guard l(lock_);
  return notYetSyncingBytes_;
}

int64_t dirtyFile::totalSyncBytes() {
  std::lock_guard l(lock_);
  return totalSyncBytes_;
}

}  // namespace libtarn
