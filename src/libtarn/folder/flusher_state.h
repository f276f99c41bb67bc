// The background flusher's own state: what wakes it and what its passes
// found. Changes ask for a pass from any thread; the flusher's loop alone
// waits and keeps the record of its passes, by which it tells a pass that
// made progress from one that repeats the last.
//
// A change that asked once is seen by the flusher's next pass, since a pass
// looks at what is dirty only after it began: until then later changes ask
// again only when they must (a full batch, a file write), so that a run of
// directory operations costs one wake-up, not one per operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/event.h"
#include "base/time.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/folder/signal_bits.h"
#include "libtarn/folderblocks/force_sync_chan.h"

namespace libtarn {

class flusherState {
 public:
  // Below this many passes over the same dirty files a forced pass may run.
  static constexpr int kForcedPassLimit = 10;
  // From this many such passes on, each flush warns.
  static constexpr int kNoProgressWarnPasses = 100;
  // Each failed sync in a row doubles the wait before the next, this many
  // times at most: to 64 flush periods.
  static constexpr int kMaxRetryDoublings = 6;

  // The loop ends once `shutdown` fires.
  explicit flusherState(base::Event shutdown) : shutdown_(std::move(shutdown)) {}
  flusherState(const flusherState&) = delete;
  flusherState& operator=(const flusherState&) = delete;

  // ---- Any thread ----
  struct askResult {
    // No change asked since the last pass began.
    bool first = false;
    // The flusher is woken.
    bool woken = false;
  };
  // A change asks for a pass; `always` wakes the flusher even when an
  // earlier change since the last pass began did.
  askResult ask(bool always);
  // The wake-up signal; one pending signal at most.
  base::BoundedQueue<bool>& syncNeeded() { return syncNeeded_; }
  // Writers' requests for an immediate pass, taken only while the loop waits.
  const std::shared_ptr<forceSyncChan>& forceSync() const { return forceSync_; }
  // The last pass's sync failed: the next waits to retry.
  bool retrying() const { return retrying_.load(); }
  // A removal was made, before it asks: its revision frees space, which the
  // failed sync may lack, so a retry need not wait for it.
  void removed() { removed_.store(true); }

  // ---- The flusher's loop ----
  // Waits for a reason to pass: a forced sync, or a wake-up followed by a
  // full batch or `period` on `clock`. A full batch passes at once. False
  // once the flusher should end.
  bool waitForPass(base::Clock& clock, base::Duration period, const std::function<bool()>& batchFull);
  // After a failed sync, waits `period` on `clock`, doubled for each earlier
  // failure in a row, before the next pass, or until a removal since the
  // failed pass began, unless a removal's pass failed since the last sync
  // that did not (its revision needs more room than it frees). Neither a
  // forced sync nor a full batch ends the wait: while syncs fail for want
  // of space, each holds the folder's writer lock for the disk limiter's
  // whole wait, and passes back to back left the folder's other changes no
  // turn at it. False once the flusher should end.
  bool waitToRetry(base::Clock& clock, base::Duration period);
  // A pass begins: changes from here on ask again, since it may miss them.
  void beginPass() {
    asked_.store(false);
    removed_.store(false);
  }
  // Whether the dirty-block cache's demand may still force a pass.
  bool mayForce() const { return samePasses_ < kForcedPassLimit && !retrying(); }
  // The pass found nothing to flush.
  void foundNothing() {
    samePasses_ = 0;
    synced(false);
  }
  // The pass's sync ended, with `failed` when it wrote nothing.
  void synced(bool failed) {
    failedPasses_ = failed ? failedPasses_ + 1 : 0;
    removalFailed_ = failed && (removalFailed_ || forRemoval_);
    forRemoval_ = false;
    retrying_.store(failed);
  }
  // The pass flushes `dirtyFiles`, with `opsWrites` syncs having written out
  // directory operations so far: how many passes in a row it repeats. With
  // no dirty file a pass has only directory operations to flush: once those
  // before it were written out it repeats nothing, however many passes a
  // long run of removals keeps busy.
  int flushes(const std::vector<BlockRef>& dirtyFiles, uint64_t opsWrites);

 private:
  // The next wake-up among `mask`; a sync-needed signal counts once taken.
  uint32_t next(uint32_t mask);

  const base::Event shutdown_;
  base::BoundedQueue<bool> syncNeeded_{1};
  std::atomic<bool> asked_{false};
  std::atomic<bool> retrying_{false};
  std::atomic<bool> removed_{false};
  const std::shared_ptr<forceSyncChan> forceSync_ = std::make_shared<forceSyncChan>();
  signalBits signals_;

  // The loop's own.
  std::optional<std::unordered_set<BlockRef>> prevDirtyFiles_;
  uint64_t prevOpsWrites_ = 0;
  int samePasses_ = 0;
  int failedPasses_ = 0;
  // The pass was brought forward by a removal; such a pass failed since
  // the last sync that did not.
  bool forRemoval_ = false;
  bool removalFailed_ = false;
};

}  // namespace libtarn
