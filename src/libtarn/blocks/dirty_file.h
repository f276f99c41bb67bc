// dirtyFile: a folder's bookkeeping for one file with dirty blocks: which
// blocks are dirty or being synced, whether a writer must copy a dirty block
// before changing it, and how the file's dirty bytes move between the dirty
// block cache's waiting, syncing and done accounts. It also holds the error
// queues of writers waiting on backpressure, so that a failed sync wakes them.
//
// Every call takes the file's own mutex (outside the folder's lock levels),
// since the per-block callbacks of a sync arrive from parallel put tasks. The
// dirty block cache is called with that mutex held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/data/path.h"

namespace libtarn {

enum dirtyBlockSyncState : int32_t {
  syncStateNone = 0,
  syncStateSyncing = 1,
  syncStateSynced = 2,
};

enum dirtyBlockCopyState : int32_t {
  // The dirty cache's version is shared (clean, or handed to a sync).
  copyStateNeeded = 0,
  // The dirty copy is private to writers.
  copyStateDone = 1,
};

struct dirtyBlockState {
  dirtyBlockSyncState sync = syncStateNone;
  dirtyBlockCopyState copy = copyStateNeeded;
  int64_t syncSize = 0;
  bool orphaned = false;

  // "{1 0 4096 false}": the four fields in order.
  std::string String() const;
  friend bool operator==(const dirtyBlockState&, const dirtyBlockState&) = default;
};
void FormatValue(std::string& out, const dirtyBlockState& s, const base::FormatSpec& spec);

// A backpressure waiter's error queue; capacity 1.
using ErrListener = std::shared_ptr<base::BoundedQueue<base::Error>>;
ErrListener NewErrListener();

class dirtyFile {
 public:
  // The cache must outlive the record.
  dirtyFile(path file, DirtyBlockCache& dirtyBcache) : path_(std::move(file)), dirtyBcache_(dirtyBcache) {}
  // Also remembers which cache it is, without keeping it alive (the cache
  // may lead back to the folder that keeps the record), and is open on it
  // until dropped, so that the cache is not replaced under it.
  dirtyFile(path file, const std::shared_ptr<DirtyBlockCache>& dirtyBcache);
  ~dirtyFile();
  dirtyFile(const dirtyFile&) = delete;
  dirtyFile& operator=(const dirtyFile&) = delete;

  bool blockNeedsCopy(const BlockPointer& ptr);
  struct DirtyResult {
    bool needsCaching = false;
    bool isSyncing = false;
  };
  DirtyResult setBlockDirty(const BlockPointer& ptr);
  void setBlockNotDirty(const BlockPointer& ptr);
  bool isBlockOrphaned(const BlockPointer& ptr);
  // An untracked pointer stays untracked.
  void setBlockOrphaned(const BlockPointer& ptr, bool orphaned);
  base::Error setBlockSyncing(const BlockPointer& ptr);
  base::Error setBlockSynced(const BlockPointer& ptr);
  void resetSyncingBlocksToDirty();
  base::Error finishSync();
  // The count may go below zero for a while: a change to a block a sync is
  // writing out counts against bytes the syncing account holds, and the
  // sync's end settles it. The cache gets the same delta.
  void updateNotYetSyncingBytes(int64_t delta);
  void addDeferredNewBytes(int64_t count);
  void assimilateDeferredNewBytes();
  void addErrListener(ErrListener listener);
  // Takes every listener off the list; with an error, each gets it once.
  void notifyErrListeners(const base::Error& err);

  const path& filePath() const { return path_; }
  // Whether the record was made on this cache; true even once that cache is
  // gone, never for another one.
  bool madeOn(const std::shared_ptr<DirtyBlockCache>& cache) const {
    return !cacheID_.owner_before(cache) && !cache.owner_before(cacheID_);
  }
  // No block tracked and no bytes counted: dropping the record loses nothing.
  bool holdsNothing();
  // For tests and checks: the state of one block, and the byte accounts.
  dirtyBlockState stateOf(const BlockPointer& ptr);
  int64_t notYetSyncingBytes();
  int64_t totalSyncBytes();

 private:
  base::Error setBlockSyncedLocked(const BlockPointer& ptr);
  dirtyBlockState stateLocked(const BlockPointer& ptr) const;

  const path path_;
  const std::weak_ptr<DirtyBlockCache> cacheID_;
  DirtyBlockCache& dirtyBcache_;

  std::mutex lock_;
  std::unordered_map<BlockPointer, dirtyBlockState> fileBlockStates_;
  int64_t notYetSyncingBytes_ = 0;
  int64_t totalSyncBytes_ = 0;
  int64_t deferredNewBytes_ = 0;
  std::vector<ErrListener> errListeners_;
};

// "Trying to sync a block that isn't dirty: %v".
class SyncNotDirtyBlockError : public base::ErrorBase {
 public:
  explicit SyncNotDirtyBlockError(BlockPointer ptr) : ptr(std::move(ptr)) {}
  std::string Message() const override;
  BlockPointer ptr;
};

// "Trying to finish a block sync that wasn't in progress: %v (%v)".
class BlockSyncNotInProgressError : public base::ErrorBase {
 public:
  BlockSyncNotInProgressError(BlockPointer ptr, dirtyBlockState state) : ptr(std::move(ptr)), state(state) {}
  std::string Message() const override;
  BlockPointer ptr;
  dirtyBlockState state;
};

// "Unexpected syncing block %v; expected %v", or without the expected top
// block when the top block was already found.
class UnexpectedSyncingBlockError : public base::ErrorBase {
 public:
  UnexpectedSyncingBlockError(BlockPointer ptr, std::optional<BlockPointer> expected)
      : ptr(std::move(ptr)), expected(std::move(expected)) {}
  std::string Message() const override;
  BlockPointer ptr;
  std::optional<BlockPointer> expected;
};

}  // namespace libtarn
