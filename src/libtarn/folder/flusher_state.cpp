/*
 * Tells the flusher when to start a pass and how long to hold back after a failed one. Writers
 * call ask; the flusher sleeps in waitForPass or waitToRetry, which both take their wake-ups from
 * next. flushes counts how many passes in a row found the same work.
 */
#include "libtarn/folder/flusher_state.h"

#include <algorithm>
#include <memory>

#include "base/hand_off.h"

namespace libtarn {
namespace {

// The flusher's wake-up reasons.
enum : uint32_t {
  kSyncNeeded = 1u << 0,
  kForceSync = 1u << 1,
  kShutdown = 1u << 2,
  kFlushTimer = 1u << 3,
};

}  // namespace

// The exchange lets a single caller see the flag clear, and that one is first. While the flag is
// set, a call sends only with `always`, so a run of writes need not wake the flusher each time.
flusherState::askResult flusherState::ask(bool always) {
  const bool asked = asked_.exchange(true);
  return {!asked, (!asked || always) && syncNeeded_.TrySend(true)};
}

uint32_t flusherState::next(uint32_t mask) {
  for (;;) {
    auto syncNeeded = signals_.OnEvent(syncNeeded_.Readable(), kSyncNeeded);
    uint32_t got = signals_.Wait(mask | kSyncNeeded);
    // The bit is only a hint; it counts once a signal is received. It may be returned even if
    // `mask` lacks it.
    if ((got & kSyncNeeded) && !syncNeeded_.TryReceive()) got &= ~kSyncNeeded;
    if (got != 0) return got;
  }
}

bool flusherState::waitForPass(base::Clock& clock, base::Duration period, const std::function<bool()>& batchFull) {
  auto shutdown = signals_.OnEvent(shutdown_, kShutdown);
  // Writers' forced syncs are taken only while the flusher waits here.
  const base::HandOff<bool> forceSignal = forceSync_->Arm();
  auto forced = signals_.OnEvent(forceSignal.Ready(), kForceSync);
  const bool keepGoing = [&] {
    const uint32_t first = next(kForceSync | kShutdown);
    if (first & kShutdown) return false;
    if (first & kForceSync) return true;
    if (batchFull()) return true;

    // A bit left by an earlier timer would end this wait at once. Later signals do not restart the
    // timer.
    signals_.Clear(kFlushTimer);
    std::unique_ptr<base::Timer> timer = signals_.After(clock, period, kFlushTimer);
    for (;;) {
      const uint32_t got = next(kForceSync | kShutdown | kFlushTimer);
      if (got & kShutdown) return false;
      if (got & (kForceSync | kFlushTimer)) break;
      if (batchFull()) break;
    }
    timer->Stop();
    return true;
  }();
  forceSync_->Disarm();
  return keepGoing;
}

bool flusherState::waitToRetry(base::Clock& clock, base::Duration period) {
  auto shutdown = signals_.OnEvent(shutdown_, kShutdown);
  // One failed pass waits one period, three wait four.
  const int doublings = std::clamp(failedPasses_ - 1, 0, kMaxRetryDoublings);
  signals_.Clear(kFlushTimer);
  std::unique_ptr<base::Timer> timer = signals_.After(clock, period * (int64_t{1} << doublings), kFlushTimer);
  for (;;) {
    // A removal asks after it marks itself, so a wake-up finds the mark.
    forRemoval_ = !removalFailed_ && removed_.load();
    if (forRemoval_) break;
    const uint32_t got = next(kShutdown | kFlushTimer);
    if (got & kShutdown) return false;
    if (got & kFlushTimer) break;
  }
  timer->Stop();
  return true;
}

int flusherState::flushes(const std::vector<BlockRef>& dirtyFiles, uint64_t opsWrites) {
  std::unordered_set<BlockRef> current(dirtyFiles.begin(), dirtyFiles.end());
  // Written operations count as progress only when no file is dirty. Passes with {a}, {a}, {a, b}
  // give 0, 1, 0.
  const bool opsWritten = current.empty() && opsWrites != prevOpsWrites_;
  const bool repeat = prevDirtyFiles_ && *prevDirtyFiles_ == current && !opsWritten;
  samePasses_ = repeat ? samePasses_ + 1 : 0;
  prevDirtyFiles_ = std::move(current);
  prevOpsWrites_ = opsWrites;
  return samePasses_;
}

}  // namespace libtarn
