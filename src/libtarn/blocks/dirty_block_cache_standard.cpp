/*
 * Keeps dirty blocks in one map and paces writers by weighing the bytes that wait for a sync
 * against a moving capacity. A request is granted at once when there is room, or else queued for a
 * single permission thread, which holds one request at a time. Slow syncs shrink the capacity and
 * large finished ones raise it. mu_ guards the counters and the queue, cacheMu_ the map; where
 * locks nest, the order is shutdown_mu_, mu_, cacheMu_. Start must come before requests for
 * permission.
 */
#include "libtarn/blocks/dirty_block_cache_standard.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "logger/logger.h"

namespace libtarn {

DirtyBlockCacheStandard::DirtyBlockCacheStandard(base::Clock& clock, std::shared_ptr<logger::Logger> log,
                                                 int64_t minSyncBufCap, int64_t maxSyncBufCap,
                                                 int64_t startSyncBufCap)
    : clock_(clock),
      log_(std::move(log)),
      minSyncBufCap_(minSyncBufCap),
      maxSyncBufCap_(maxSyncBufCap),
      syncBufferCap_(startSyncBufCap) {}

void DirtyBlockCacheStandard::Start() {
  started_ = true;
  // The thread works on this object's members, so Shutdown has to join it before they are
  // destroyed.
  permission_ = std::thread([this] { processPermission(); });
}

std::shared_ptr<DirtyBlockCacheStandard> NewDirtyBlockCacheStandard(base::Clock& clock,
                                                                    std::shared_ptr<logger::Logger> log,
                                                                    int64_t minSyncBufCap, int64_t maxSyncBufCap,
                                                                    int64_t startSyncBufCap) {
  auto cache =
      std::make_shared<DirtyBlockCacheStandard>(clock, std::move(log), minSyncBufCap, maxSyncBufCap, startSyncBufCap);
  cache->Start();
  return cache;
}

DirtyBlockCacheStandard::~DirtyBlockCacheStandard() {
  (void)Shutdown();
  std::lock_guard lock(mu_);
  // Shutdown leaves this timer armed, and its callback uses this object.
  if (resetter_) (void)resetter_->Stop();
}

DirtyBlockCacheStandard::dirtyBlockID DirtyBlockCacheStandard::keyOf(const BlockPointer& ptr,
                                                                     const BranchName& branch) {
  // The nonce keeps two references to the same block ID apart, and the branch keeps their versions
  // apart. The folder is not part of the key.
  return {ptr.ID, ptr.Context.GetRefNonce(), branch};
}

std::shared_ptr<Block> DirtyBlockCacheStandard::Find(const tlf::ID&, const BlockPointer& ptr,
                                                    const BranchName& branch) {
  base::ReadGuard reading(cacheMu_);
  auto it = cache_.find(keyOf(ptr, branch));
  return it != cache_.end() ? it->second : nullptr;
}

base::Result<std::shared_ptr<Block>> DirtyBlockCacheStandard::Get(const tlf::ID& tlf, const BlockPointer& ptr,
                                                                  const BranchName& branch) {
  std::shared_ptr<Block> block = Find(tlf, ptr, branch);
  if (block == nullptr) return NoSuchBlockError(ptr.ID);
  return block;
}

base::Error DirtyBlockCacheStandard::Put(const tlf::ID&, const BlockPointer& ptr, const BranchName& branch,
                                         std::shared_ptr<Block> block) {
  // Taken although the map has its own lock: the check of closed_ and the insertion must be one
  // step against CloseIfClean, or a block could land in a cache just found clean.
  std::lock_guard lock(mu_);
  if (closed_) return ShutdownHappenedError();
  base::WriteGuard writing(cacheMu_);
  cache_[keyOf(ptr, branch)] = std::move(block);
  return {};
}

base::Error DirtyBlockCacheStandard::Delete(const tlf::ID&, const BlockPointer& ptr, const BranchName& branch) {
  base::WriteGuard writing(cacheMu_);
  cache_.erase(keyOf(ptr, branch));
  return {};
}

bool DirtyBlockCacheStandard::IsDirty(const tlf::ID&, const BlockPointer& ptr, const BranchName& branch) {
  base::ReadGuard reading(cacheMu_);
  return cache_.count(keyOf(ptr, branch)) != 0;
}

// The caller holds mu_ for the counters; cacheMu_ is taken here. Bytes still counted make the
// cache dirty even when the map is empty.
bool DirtyBlockCacheStandard::isAnyDirtyLocked() const {
  base::ReadGuard reading(cacheMu_);
  return !cache_.empty() || syncBufBytes_ > 0 || waitBufBytes_ > 0;
}

bool DirtyBlockCacheStandard::IsAnyDirty(const tlf::ID&) {
  std::lock_guard lock(mu_);
  return isAnyDirtyLocked();
}

bool DirtyBlockCacheStandard::CloseIfClean() {
  // A request for permission holds this lock shared, perhaps for long while the queue is full.
  // Failing to get it therefore counts as not clean, without waiting.
  std::unique_lock shutdownLock(shutdown_mu_, std::try_to_lock);
  if (!shutdownLock.owns_lock()) return false;
  std::lock_guard lock(mu_);
  // A queued request is a write on its way.
  if (isAnyDirtyLocked() || openDirtyFiles_ != 0 || !requests_.empty() || held_) return false;
  closed_ = true;
  return true;
}

void DirtyBlockCacheStandard::OpenDirtyFile() {
  std::lock_guard lock(mu_);
  ++openDirtyFiles_;
}

void DirtyBlockCacheStandard::CloseDirtyFile() {
  std::lock_guard lock(mu_);
  --openDirtyFiles_;
}

bool DirtyBlockCacheStandard::ShouldForceSync(const tlf::ID&) {
  std::lock_guard lock(mu_);
  return waitBufBytes_ >= syncBufferCap_;
}

DirtyBlockCacheStandard::Counters DirtyBlockCacheStandard::counters() {
  std::lock_guard lock(mu_);
  return {syncBufBytes_, waitBufBytes_, syncBufferCap_, ignoreSyncBytes_};
}

void DirtyBlockCacheStandard::signalDecrease() {
  // The permission thread acts on a decrease only while a request waits or
  // the buffer may shrink: otherwise waking it is a hand-off for nothing.
  if (requests_.empty() && !held_ && syncStarted_.IsZero()) return;
  bytesDecreased_ = true;
  cv_.notify_all();
}

void DirtyBlockCacheStandard::UpdateUnsyncedBytes(const tlf::ID&, int64_t n, bool wasSyncing) {
  std::lock_guard lock(mu_);
  if (wasSyncing) {
    syncBufBytes_ += n;
  } else {
    waitBufBytes_ += n;
  }
  // Only a decrease can let a held request through, so growth wakes nobody.
  if (n < 0) signalDecrease();
}

void DirtyBlockCacheStandard::UpdateSyncingBytes(const tlf::ID&, int64_t size) {
  std::lock_guard lock(mu_);
  // Moves bytes from waiting to syncing. The sum stays the same, but the waiting part, which is
  // what holds writers back, falls.
  syncBufBytes_ += size;
  waitBufBytes_ -= size;
  signalDecrease();
}

void DirtyBlockCacheStandard::BlockSyncFinished(const tlf::ID&, int64_t size) {
  std::lock_guard lock(mu_);
  if (size > 0) {
    syncBufBytes_ -= size;
    signalDecrease();
  } else {
    // A size of zero or less puts bytes back among the waiting ones: -100 raises the count by 100.
    // Nothing has decreased, so there is no signal.
    waitBufBytes_ -= size;
  }
}

void DirtyBlockCacheStandard::SyncFinished(const tlf::ID&, int64_t size) {
  std::lock_guard lock(mu_);
  if (size <= 0) return;
  // Ends the timing of the slow sync, so the permission thread stops shrinking the capacity on its
  // account.
  syncStarted_ = base::Time();
  // Bytes that were already syncing when the capacity shrank do not count towards raising it
  // again.
  const int64_t ignored = std::min(size, ignoreSyncBytes_);
  ignoreSyncBytes_ -= ignored;
  if (size >= syncBufferCap_ / 2) {
    // Each sync of at least half the capacity restarts the countdown, so the capacity falls back
    // to its minimum only after a full period without one.
    if (resetter_) (void)resetter_->Stop();
    resetter_ = clock_.AfterFunc(kResetBufferCapTime, [this] { resetBufferCap(); });
  }
  // With a capacity of 100, a sync of 150 of which 30 are ignored leaves 120, and the capacity
  // becomes 220 unless the maximum is lower.
  if (size - ignored >= syncBufferCap_) syncBufferCap_ = std::min(maxSyncBufCap_, syncBufferCap_ + size - ignored);
  signalDecrease();
  log_->Debug("Finished syncing %d bytes, syncBufferCap=%d, waitBuf=%d, ignored=%d", size, syncBufferCap_,
              waitBufBytes_, ignored);
}

void DirtyBlockCacheStandard::resetBufferCap() {
  std::lock_guard lock(mu_);
  log_->Debug("Resetting syncBufferCap from %d to %d", syncBufferCap_, minSyncBufCap_);
  syncBufferCap_ = minSyncBufCap_;
}

base::Result<DirtyPermChan> DirtyBlockCacheStandard::RequestPermissionToDirty(const base::Context& ctx,
                                                                             const tlf::ID&,
                                                                             int64_t estimatedDirtyBytes) {
  // Held shared until the return, so Shutdown cannot empty the queue while a request is still
  // being added, which would leave that request unanswered. It also covers the read of closed_,
  // which CloseIfClean writes while holding this lock exclusively.
  std::shared_lock shutdownLock(shutdown_mu_);
  if (isShutdown_ || closed_) return ShutdownHappenedError();
  if (estimatedDirtyBytes < 0) base::Fatal("Must request permission for a non-negative number of bytes.");
  if (!started_) base::Fatal("permission to dirty asked of a dirty block cache that was never started");
  DirtyPermChan c;
  if (estimatedDirtyBytes == 0) {
    c.Set();
    return c;
  }
  const base::Time now = clock_.Now();
  const base::Time deadline = requestDeadline(ctx, now);

  std::unique_lock lock(mu_);
  // With nothing ahead of it, no shrink under way and room below the
  // capacity, the permission thread would grant it at once: granted here,
  // without waking that thread and waiting for it.
  if (requests_.empty() && !held_ && syncStarted_.IsZero() && waitBufBytes_ < syncBufferCap_ &&
      waitBufBytes_ < 2 * maxSyncBufCap_) {
    // Counted together with the grant, under one lock, so the next request sees these bytes. The
    // room is checked before adding: with a capacity of 100 and 90 waiting, a request for 50 is
    // granted and leaves 140.
    waitBufBytes_ += estimatedDirtyBytes;
    (void)c.Set();
    return c;
  }
  if (requests_.size() >= kRequestQueueSize) {
    // The condition variable knows nothing of the context, so the context's end has to notify it
    // for the wait below to finish.
    uint64_t id = ctx.Done().OnSet([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    cv_.wait(lock, [&] { return requests_.size() < kRequestQueueSize || ctx.Done().IsSet(); });
    lock.unlock();
    ctx.Done().RemoveCallback(id);
    lock.lock();
    if (requests_.size() >= kRequestQueueSize) return ctx.Err();
  }
  requests_.push_back(dirtyReq{c, estimatedDirtyBytes, now, deadline});
  cv_.notify_all();
  return c;
}

base::Time DirtyBlockCacheStandard::requestDeadline(const base::Context& ctx, base::Time now) {
  base::Time deadline = now + kDefaultTimeout;
  // The earlier of the two wins, so a request without a deadline, or with a distant one, is still
  // paced against the default timeout.
  if (std::optional<base::Time> d = ctx.Deadline(); d && !(*d > deadline)) deadline = *d;
  return deadline;
}

// Gives the delay still due, growing from nothing at the capacity to the whole budget at twice the
// capacity. The budget is the request's time less one second, kept back so the grant can come
// before the deadline. With 31 seconds to the deadline, a capacity of 100 and 150 waiting, the
// delay is half of 30, so 15 seconds; after 5 have passed, 10 remain.
base::Duration DirtyBlockCacheStandard::calcBackpressure(base::Time start, base::Time deadline) {
  std::lock_guard lock(mu_);
  const base::Duration budget = (deadline - start) - base::kSecond;
  if (budget <= base::Duration(0)) return base::Duration(0);
  if (waitBufBytes_ < syncBufferCap_) return base::Duration(0);
  const double fraction = std::min(
      1.0, static_cast<double>(waitBufBytes_ - syncBufferCap_) / static_cast<double>(syncBufferCap_));
  const base::Duration total(static_cast<int64_t>(fraction * static_cast<double>(budget.Nanoseconds())));
  const base::Duration elapsed = clock_.Now() - start;
  return total <= elapsed ? base::Duration(0) : total - elapsed;
}

bool DirtyBlockCacheStandard::acceptNewWrite(int64_t bytes) {
  std::lock_guard lock(mu_);
  // The limit is tested before the bytes are added, so one write may overshoot it. With a maximum
  // of 100, a write of 50 is accepted at 199 waiting, and the next is refused at 249.
  if (waitBufBytes_ >= 2 * maxSyncBufCap_) return false;
  waitBufBytes_ += bytes;
  return true;
}

DirtyBlockCacheStandard::decrease DirtyBlockCacheStandard::maybeDecreaseBuffer(base::Time start,
                                                                               base::Time deadline,
                                                                               double fractionSoFar) {
  const double half = static_cast<double>((deadline - start).Nanoseconds()) / 2;
  const base::Duration elapsed = clock_.Now() - start;
  const double f = half > 0 ? static_cast<double>(elapsed.Nanoseconds()) / half : 1.0;
  // Too early to shrink: asks for another look a third of the way through half the timeout. 0.33
  // lies just below a third, so that look gets past this test.
  if (f < 0.33) {
    return {false, base::Duration(static_cast<int64_t>(half / 3)) - elapsed, fractionSoFar};
  }
  std::lock_guard lock(mu_);
  // Takes off only the share not yet applied by earlier shrinks of the same sync. With a 30-second
  // timeout half is 15 seconds, so at 6 seconds f is 0.4 and a capacity of 100 becomes 60, or the
  // minimum if that is higher.
  int64_t cap = static_cast<int64_t>(static_cast<double>(syncBufferCap_) * (1 - (f - fractionSoFar)));
  syncBufferCap_ = std::max(cap, minSyncBufCap_);
  log_->Debug("Writes blocked for %s (%f%% of timeout), syncBufferCap=%d", elapsed, 100 * f, syncBufferCap_);
  // What is syncing now belongs to the slow sync; SyncFinished leaves it out when it decides
  // whether to raise the capacity.
  ignoreSyncBytes_ = std::max(ignoreSyncBytes_, syncBufBytes_);
  return {true, base::Duration(static_cast<int64_t>(half)), f};
}

// Each pass arms the timer, sleeps until one event arrives, looks at the capacity and then tries
// to answer the held request. The loop's own state needs no lock, as this thread alone uses it.
void DirtyBlockCacheStandard::processPermission() {
  permissionLoop loop;
  for (;;) {
    const bool readNew = setWakeUp(loop);
    armWakeUpTimer(loop);
    if (!awaitPermissionEvent(loop, readNew)) break;
    if (!checkBufferWhileHeld(loop)) continue;
    answerHeldRequest(loop);
  }
  if (loop.timer) (void)loop.timer->Stop();
}

bool DirtyBlockCacheStandard::setWakeUp(permissionLoop& loop) {
  std::lock_guard lock(mu_);
  // The next request is read only when none is held, so requests are answered in the order they
  // were queued.
  const bool readNew = !held_.has_value();
  if (held_) {
    if (!loop.justDecreased && (loop.wakeUp <= base::Duration(0) || loop.nextCheck < loop.wakeUp)) {
      loop.wakeUp = loop.nextCheck;
    }
  } else if (!syncStarted_.IsZero()) {
    loop.wakeUp = loop.nextCheck;
  }
  return readNew;
}

void DirtyBlockCacheStandard::armWakeUpTimer(permissionLoop& loop) {
  if (loop.timer) (void)loop.timer->Stop();
  loop.timer.reset();
  uint64_t gen;
  {
    std::lock_guard lock(mu_);
    // A callback of the old timer may already be waiting for mu_ when that timer is stopped. The
    // new generation makes it return without waking the thread, even when no new timer is armed.
    gen = ++timerGen_;
    timerFired_ = false;
  }
  if (loop.wakeUp > base::Duration(0)) {
    loop.timer = clock_.AfterFunc(loop.wakeUp, [this, gen] {
      std::lock_guard lock(mu_);
      if (gen != timerGen_) return;
      timerFired_ = true;
      cv_.notify_all();
    });
  }
}

bool DirtyBlockCacheStandard::awaitPermissionEvent(permissionLoop& loop, bool readNew) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stop_ || bytesDecreased_ || timerFired_ || (readNew && !requests_.empty()); });
  // Tested first, so a stop leaves queued and held requests untouched for Shutdown to fail.
  if (stop_) return false;
  if (bytesDecreased_) {
    bytesDecreased_ = false;
  } else if (timerFired_) {
    timerFired_ = false;
  } else {
    held_ = std::move(requests_.front());
    requests_.pop_front();
    loop.justDecreased = false;
    // Taking the request freed a place in the queue, and writers blocked on a full queue wait on
    // the same condition variable.
    cv_.notify_all();
  }
  return true;
}

bool DirtyBlockCacheStandard::checkBufferWhileHeld(permissionLoop& loop) {
  bool pending;
  base::Time syncStarted;
  {
    std::lock_guard lock(mu_);
    pending = held_.has_value();
    syncStarted = syncStarted_;
  }
  // Also runs with nothing held while a later look is due, so the capacity can go on shrinking
  // during a slow sync.
  if (pending || loop.nextCheck > base::Duration(0)) {
    if (syncStarted.IsZero()) {
      loop.nextCheck = base::Duration(0);
    } else {
      // The timeout is already filled in here, because answerHeldRequest sets it before it sets
      // syncStarted_.
      decrease d = maybeDecreaseBuffer(syncStarted, syncStarted + loop.timeout, loop.fraction);
      loop.justDecreased = d.decreased;
      loop.nextCheck = d.next;
      loop.fraction = d.fraction;
    }
  }
  return pending;
}

void DirtyBlockCacheStandard::answerHeldRequest(permissionLoop& loop) {
  dirtyReq req;
  {
    std::lock_guard lock(mu_);
    req = *held_;
  }
  loop.timeout = req.deadline - req.start;
  loop.wakeUp = calcBackpressure(req.start, req.deadline);
  if (loop.wakeUp == base::Duration(0)) {
    // The bytes are added before held_ is cleared, so CloseIfClean sees either the request or its
    // bytes and cannot close the cache in between. A refusal at the hard limit leaves the request
    // held for a later pass.
    if (acceptNewWrite(req.bytes)) {
      std::lock_guard lock(mu_);
      held_.reset();
      (void)req.respChan.Set();
    }
    return;
  }
  {
    std::lock_guard lock(mu_);
    // The first request held back starts the timing; later ones keep that start, until
    // SyncFinished clears it.
    if (syncStarted_.IsZero()) {
      syncStarted_ = clock_.Now();
      loop.fraction = 0;
    }
  }
  log_->Debug("Applying backpressure %s", loop.wakeUp);
}

base::Error DirtyBlockCacheStandard::Shutdown() {
  {
    std::unique_lock shutdownLock(shutdown_mu_);
    if (isShutdown_) return {};
    isShutdown_ = true;
  }
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  // Joined without mu_, which the thread needs in order to see stop_. From here on the queue and
  // held_ have no other user to answer them.
  if (permission_.joinable()) permission_.join();
  std::lock_guard lock(mu_);
  for (dirtyReq& r : requests_) {
    // Bytes of a request still in the queue are counted as waiting, so they show up in the
    // leftover check below and Shutdown returns an error.
    waitBufBytes_ += r.bytes;
    (void)r.respChan.Fail(ShutdownHappenedError());
  }
  requests_.clear();
  if (held_) {
    (void)held_->respChan.Fail(ShutdownHappenedError());
    held_.reset();
  }
  if (syncBufBytes_ != 0 || waitBufBytes_ != 0 || ignoreSyncBytes_ != 0) {
    return base::NewError(base::Format("Unexpected dirty bytes leftover on shutdown: syncBuf=%d, waitBuf=%d, ignore=%d",
                                       syncBufBytes_, waitBufBytes_, ignoreSyncBytes_));
  }
  return {};
}

}  // namespace libtarn
