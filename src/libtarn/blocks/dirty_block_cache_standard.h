// DirtyBlockCacheStandard: every block a write changed that no sync has put
// yet, for all folders, and the backpressure that paces writers. One
// permission thread grants requests in arrival order, delays them while too
// many dirty bytes wait for a sync, and adapts the sync buffer capacity to
// how fast syncs drain it. All times come from the given clock.
// Lock order: shutdown_mu_ (read, held by requesters while they enqueue)
// before mu_ before cacheMu_; mu_ is held only for one step at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>

#include "base/clock.h"
#include "base/rw_mutex.h"
#include "base/time.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "tarnblock/id.h"
#include "tarnblock/ref_nonce.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class DirtyBlockCacheStandard : public DirtyBlockCache {
 public:
  static constexpr size_t kRequestQueueSize = 1000;
  static constexpr base::Duration kDefaultTimeout = base::kSecond * 30;
  static constexpr base::Duration kResetBufferCapTime = base::kMinute * 5;

  // Starts nothing: Start does. The clock must outlive the cache.
  DirtyBlockCacheStandard(base::Clock& clock, std::shared_ptr<logger::Logger> log, int64_t minSyncBufCap,
                          int64_t maxSyncBufCap, int64_t startSyncBufCap);
  // Shuts down if that has not happened.
  ~DirtyBlockCacheStandard() override;
  DirtyBlockCacheStandard(const DirtyBlockCacheStandard&) = delete;
  DirtyBlockCacheStandard& operator=(const DirtyBlockCacheStandard&) = delete;

  // Starts the permission thread, before the cache is shared; once only.
  // Permission to dirty bytes is for a started cache only.
  void Start();

  void BlockSyncFinished(const tlf::ID& tlf, int64_t size) override;
  base::Error Delete(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override;
  std::shared_ptr<Block> Find(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override;
  base::Result<std::shared_ptr<Block>> Get(const tlf::ID& tlf, const BlockPointer& ptr,
                                           const BranchName& branch) override;
  // For every folder: the folder argument is ignored.
  bool IsAnyDirty(const tlf::ID& tlf) override;
  // A writer asking for permission counts as dirty, and the caller never
  // waits behind one that waits for room.
  bool CloseIfClean() override;
  void OpenDirtyFile() override;
  void CloseDirtyFile() override;
  bool IsDirty(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override;
  base::Error Put(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch,
                  std::shared_ptr<Block> block) override;
  base::Result<DirtyPermChan> RequestPermissionToDirty(const base::Context& ctx, const tlf::ID& tlf,
                                                       int64_t estimatedDirtyBytes) override;
  bool ShouldForceSync(const tlf::ID& tlf) override;
  // Queued requests are not granted; their waiters get ShutdownHappenedError.
  base::Error Shutdown() override;
  void SyncFinished(const tlf::ID& tlf, int64_t size) override;
  void UpdateSyncingBytes(const tlf::ID& tlf, int64_t size) override;
  void UpdateUnsyncedBytes(const tlf::ID& tlf, int64_t newUnsyncedBytes, bool wasSyncing) override;

  // The pacing steps, on the current counters.
  base::Duration calcBackpressure(base::Time start, base::Time deadline);
  struct decrease {
    bool decreased;
    base::Duration next;
    double fraction;
  };
  decrease maybeDecreaseBuffer(base::Time start, base::Time deadline, double fractionSoFar);
  // When a request made at `now` must be over: 30 s on, or the context's
  // earlier deadline.
  static base::Time requestDeadline(const base::Context& ctx, base::Time now);
  struct Counters {
    int64_t syncBufBytes, waitBufBytes, syncBufferCap, ignoreSyncBytes;
  };
  Counters counters();

 private:
  struct dirtyReq {
    DirtyPermChan respChan;
    int64_t bytes;
    base::Time start;
    base::Time deadline;
  };
  // By value: a key made of the pointer's hex texts cost each small write
  // several allocations.
  using dirtyBlockID = std::tuple<tarnblock::ID, tarnblock::RefNonce, BranchName>;
  static dirtyBlockID keyOf(const BlockPointer& ptr, const BranchName& branch);
  void signalDecrease();  // Under mu_.
  bool isAnyDirtyLocked() const;  // Under mu_.
  bool acceptNewWrite(int64_t bytes);
  void resetBufferCap();
  void processPermission();
  // What the permission thread carries from one pass to the next.
  struct permissionLoop {
    base::Duration wakeUp{0}, nextCheck{0}, timeout{0};
    bool justDecreased = false;
    double fraction = 0;
    std::unique_ptr<base::Timer> timer;
  };
  // processPermission's steps, each taking mu_ itself: when to wake next,
  // and whether to read a new request; the timer for that wake-up; the wait
  // for an event, false once stopped; the buffer's decrease while a
  // request waits, whether one is held; and the held request granted or
  // paced.
  bool setWakeUp(permissionLoop& loop);
  void armWakeUpTimer(permissionLoop& loop);
  bool awaitPermissionEvent(permissionLoop& loop, bool readNew);
  bool checkBufferWhileHeld(permissionLoop& loop);
  void answerHeldRequest(permissionLoop& loop);

  base::Clock& clock_;
  std::shared_ptr<logger::Logger> log_;
  const int64_t minSyncBufCap_, maxSyncBufCap_;

  bool started_ = false;
  std::shared_mutex shutdown_mu_;
  bool isShutdown_ = false;
  // Set under both locks: read under either.
  bool closed_ = false;
  int64_t openDirtyFiles_ = 0;  // Under mu_.

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<dirtyReq> requests_;
  bool bytesDecreased_ = false;
  bool timerFired_ = false;
  uint64_t timerGen_ = 0;
  bool stop_ = false;
  // The blocks, apart from mu_: every read looks its blocks up here, from
  // many threads at once, and shares the lock. A put adds under both, so
  // that it never lands in a closed cache.
  mutable base::RWMutex cacheMu_;
  std::map<dirtyBlockID, std::shared_ptr<Block>> cache_;
  int64_t syncBufBytes_ = 0;
  int64_t waitBufBytes_ = 0;
  int64_t syncBufferCap_;
  int64_t ignoreSyncBytes_ = 0;
  base::Time syncStarted_;
  std::unique_ptr<base::Timer> resetter_;
  std::optional<dirtyReq> held_;  // The request the thread examines.

  std::thread permission_;
};

// A started cache.
std::shared_ptr<DirtyBlockCacheStandard> NewDirtyBlockCacheStandard(base::Clock& clock,
                                                                    std::shared_ptr<logger::Logger> log,
                                                                    int64_t minSyncBufCap, int64_t maxSyncBufCap,
                                                                    int64_t startSyncBufCap);

}  // namespace libtarn
