/*
 * Admits, slows or refuses block writes by the room left on the volume. A journal put probes free
 * space and quota, sleeps for the delay worked out from them, then reserves in the whole-disk
 * tracker and the journal tracker; a cache put tries its two trackers without waiting. The caller
 * settles a reservation with commitOrRollback and later gives committed bytes back with release,
 * naming the same type and sizes, since both calls change two trackers together. Data already on
 * disk enters the counts through the enable calls and leaves through the disable calls. The lock
 * is free while a put sleeps or waits for room.
 */
#include "libtarn/journal/limiter/backpressure_disk_limiter.h"

#include <limits>

#include "base/event.h"
#include "base/fatal.h"
#include "base/timer_service.h"
#include "libtarn/journal/limiter/free_space.h"
#include "libtarn/journal/limiter/quota_usage.h"
#include "libtarn/journal/space_freeing_puts.h"

namespace libtarn {
namespace {

// As a quota limit this means "not known": the default quotaFn answers with it, and
// getStatusRecord takes it as the sign to ask again.
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
constexpr const char kStatusType[] = "BackpressureDiskLimiter";

// The members come as a named initializer_list because make_shared cannot deduce its arguments
// from a braced list.
jsonw::Value object(std::initializer_list<std::pair<const std::string, jsonw::Value>> members) {
  return jsonw::Value(std::make_shared<jsonw::Object>(members));
}

// Each key is written out by hand, so a field renamed in the record needs its key changed here
// too.
jsonw::Value toJSON(const backpressureTrackerStatus& s) {
  return object({
      {"UsedFrac", jsonw::Value(s.UsedFrac)},
      {"DelayScale", jsonw::Value(s.DelayScale)},
      {"MinThreshold", jsonw::Value(s.MinThreshold)},
      {"MaxThreshold", jsonw::Value(s.MaxThreshold)},
      {"LimitFrac", jsonw::Value(s.LimitFrac)},
      {"Limit", jsonw::Value(s.Limit)},
      {"Used", jsonw::Value(s.Used)},
      {"Free", jsonw::Value(s.Free)},
      {"Max", jsonw::Value(s.Max)},
      {"Count", jsonw::Value(s.Count)},
  });
}

jsonw::Value toJSON(const quotaBackpressureTrackerStatus& s) {
  return object({
      {"UsedFrac", jsonw::Value(s.UsedFrac)},
      {"DelayScale", jsonw::Value(s.DelayScale)},
      {"MinThreshold", jsonw::Value(s.MinThreshold)},
      {"MaxThreshold", jsonw::Value(s.MaxThreshold)},
      {"UnflushedBytes", jsonw::Value(s.UnflushedBytes)},
      {"RemoteUsedBytes", jsonw::Value(s.RemoteUsedBytes)},
      {"QuotaBytes", jsonw::Value(s.QuotaBytes)},
  });
}

jsonw::Value toJSON(const journalTrackerStatus& s) {
  return object({
      {"ByteStatus", toJSON(s.ByteStatus)},
      {"FileStatus", toJSON(s.FileStatus)},
      {"QuotaStatus", toJSON(s.QuotaStatus)},
  });
}

// Whole seconds and the rest are converted apart, which keeps the fraction exact to a double even
// for long durations: 2,500,000,000 ns gives 2 + 0.5 = 2.5.
double seconds(base::Duration d) {
  int64_t ns = d.Nanoseconds();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

}  // namespace

jsonw::Value backpressureDiskLimiterStatus::ToJSON() const {
  return object({
      {"Type", jsonw::Value(Type)},
      {"CurrentDelaySec", jsonw::Value(CurrentDelaySec)},
      {"JournalTrackerStatus", toJSON(JournalTrackerStatus)},
      {"DiskCacheByteStatus", toJSON(DiskCacheByteStatus)},
  });
}

// A zero delay returns before the context is looked at, so a context that has already ended is not
// reported then. The timer's callback holds its own share of the event, which therefore outlives
// this call if the callback runs late.
base::Error defaultDoDelay(const base::Context& ctx, base::Duration d) {
  if (d.Nanoseconds() == 0) return {};
  auto fired = std::make_shared<base::Event>();
  auto id = base::TimerService::Global().After(d, [fired] { fired->Set(); });
  // The result is an index into the list, so the timer's event has to stay first: 0 means that the
  // delay ran out, and anything else that the context ended.
  if (base::WaitAny({fired.get(), &ctx.Done()}) == 0) return {};
  base::TimerService::Global().Cancel(id);
  return base::Wrap(ctx.Err());
}

backpressureDiskLimiterParams makeDefaultBackpressureDiskLimiterParams(
    std::string storageRoot, quotaUsageGetter quotaUsage) {
  backpressureDiskLimiterParams p;
  p.minThreshold = 0.5;
  p.maxThreshold = 0.95;
  p.quotaMinThreshold = 1.0;
  p.quotaMaxThreshold = 1.2;
  p.journalFrac = 0.85;
  p.diskCacheFrac = 0.10;
  // 200 GiB, or 214,748,364,800 bytes. The LL suffix matters: the shift would overflow a 32-bit
  // int.
  p.byteLimit = 200LL << 30;
  p.fileLimit = 6'000'000;
  p.maxDelay = 10 * base::kSecond;
  p.delayFn = defaultDoDelay;
  p.freeBytesAndFilesFn = [root = std::move(storageRoot)] {
    return defaultGetFreeBytesAndFiles(root);
  };
  // It has no way to report an error. A missing cache, a failed fetch or a value never fetched all
  // give 0 bytes used of the largest possible quota, so a put goes on when its quota cannot be
  // learnt.
  p.quotaFn = [quotaUsage = std::move(quotaUsage)](const base::Context& ctx,
                                                   const oxbeam1::UserOrTeamID& chargedTo) {
    std::pair<int64_t, int64_t> unknown{0, kMaxInt64};
    auto cache = quotaUsage(chargedTo);
    if (!cache) return unknown;
    // A value fetched before serves at once; only the first fetch is waited for.
    auto got = cache->Get(ctx, 60 * base::kSecond, base::Duration(kMaxInt64));
    // A default timestamp marks a value that was never fetched; its zero usage and limit must not
    // pass for a real quota of 0.
    if (!got.ok() || got->timestamp == base::Time()) return unknown;
    return std::pair<int64_t, int64_t>{got->usageBytes, got->limitBytes};
  };
  // The system clock is a global object, so the pointer gets a deleter that does nothing.
  p.clock = std::shared_ptr<base::Clock>(&base::SystemClock(), [](base::Clock*) {});
  return p;
}

// The free space is probed once and all trackers start from that same figure. A failed probe or a
// tracker that refuses its parameters ends the call with that error and no limiter.
base::Result<std::shared_ptr<backpressureDiskLimiter>> newBackpressureDiskLimiter(
    std::shared_ptr<logger::Logger> log, const backpressureDiskLimiterParams& params) {
  auto [freeBytes, freeFiles, err] = params.freeBytesAndFilesFn();
  if (err) return err;
  auto journal = newJournalTracker(params.minThreshold, params.maxThreshold,
                                   params.quotaMinThreshold, params.quotaMaxThreshold,
                                   params.journalFrac, params.byteLimit, params.fileLimit,
                                   freeBytes, freeFiles);
  if (!journal.ok()) return journal.error();
  // Each of the two caches gets this whole cap; they do not split it.
  int64_t cacheCap = shareOfLimit(params.byteLimit, params.diskCacheFrac);
  // The thresholds of 1.0 here and for the caches slow no put, because getDelayLocked asks only
  // the journal tracker for its scale.
  auto overall = newBackpressureTracker(1.0, 1.0, 1.0, params.byteLimit, freeBytes);
  if (!overall.ok()) return overall.error();
  auto diskCache = newBackpressureTracker(1.0, 1.0, params.diskCacheFrac, cacheCap, freeBytes);
  if (!diskCache.ok()) return diskCache.error();
  auto syncCache = newBackpressureTracker(1.0, 1.0, params.diskCacheFrac, cacheCap, freeBytes);
  if (!syncCache.ok()) return syncCache.error();
  return std::make_shared<backpressureDiskLimiter>(
      std::move(log), params, std::move(journal).value(), std::move(overall).value(),
      std::move(diskCache).value(), std::move(syncCache).value());
}

// Only the delay, the probes and the clock are kept from the parameters. The fractions and limits
// have already gone into the trackers, so a change to them has to be made before those are built.
backpressureDiskLimiter::backpressureDiskLimiter(std::shared_ptr<logger::Logger> log,
                                                 const backpressureDiskLimiterParams& params,
                                                 journalTracker journal,
                                                 std::shared_ptr<backpressureTracker> overall,
                                                 std::shared_ptr<backpressureTracker> diskCache,
                                                 std::shared_ptr<backpressureTracker> syncCache)
    : log_(std::move(log)),
      maxDelay_(params.maxDelay),
      delayFn_(params.delayFn),
      freeBytesAndFilesFn_(params.freeBytesAndFilesFn),
      quotaFn_(params.quotaFn),
      clock_(params.clock),
      overallByteTracker_(std::move(overall)),
      journalTracker_(std::move(journal)),
      diskCacheByteTracker_(std::move(diskCache)),
      syncCacheByteTracker_(std::move(syncCache)) {}

backpressureTracker* backpressureDiskLimiter::cacheTracker(diskLimitTrackerType typ) {
  switch (typ) {
    case trackerTypeWorkingSetCache: return diskCacheByteTracker_.get();
    case trackerTypeSyncCache: return syncCacheByteTracker_.get();
    // The journal's type ends here too. reserveBytes turns the null into an error, while
    // commitOrRollback and release test for the journal before they ask.
    default: return nullptr;
  }
}

// The delay is the journal tracker's scale times the longest wait allowed: the maximum, or the
// time to the deadline less one second if that is shorter. With a scale of 0.5, a maximum of 10 s
// and a deadline 5 s away, the longest wait is 4 s and the delay 2 s. The caller holds the lock.
base::Duration backpressureDiskLimiter::getDelayLocked(const base::Context& ctx,
                                                       const ChargedTo& chargedTo) {
  double scale = journalTracker_.getDelayScale(chargedTo);
  base::Duration longest = maxDelay_;
  if (auto deadline = ctx.Deadline()) {
    // The second held back leaves a put delayed at scale 1 some time for its own work before the
    // deadline.
    base::Duration left = *deadline - clock_->Now() - base::kSecond;
    if (left < longest) longest = left;
  }
  // The product is clamped before it becomes an integer, since converting a double that is out of
  // range is undefined.
  return base::Duration(clampToInt64(scale * static_cast<double>(longest.Nanoseconds())));
}

// Needs the lock held for writing. The journal tracker also gets the whole-disk tracker's used
// bytes, which include those of the caches, because the free bytes alone do not tell how much of
// the volume the limiter's own users fill.
void backpressureDiskLimiter::updateFreeLocked(int64_t freeBytes, int64_t freeFiles) {
  overallByteTracker_->updateFree(freeBytes);
  journalTracker_.updateFree(freeBytes, overallByteTracker_->usedResources(), freeFiles);
}

// Must be called with the lock free, as it takes it for writing. The fresh figures are stored
// before the delay is computed, so the delay answers to the disk and quota as this put found them.
std::pair<base::Duration, base::Error> backpressureDiskLimiter::prepareDelay(
    const base::Context& ctx, int64_t blockBytes, int64_t blockFiles,
    const ChargedTo& chargedTo) {
  // Asked with the lock free: the disk's free space is a system call per
  // put, and the quota's first fetch waits for the server; under the lock
  // they held every other put's reservation, commit and release.
  auto [freeBytes, freeFiles, err] = freeBytesAndFilesFn_();
  if (err) return {base::Duration(), err};
  auto [usedQuota, quota] = quotaFn_(ctx, chargedTo);
  base::WriteGuard guard(lock_);
  updateFreeLocked(freeBytes, freeFiles);
  journalTracker_.updateRemote(usedQuota, quota, chargedTo);
  base::Duration delay = getDelayLocked(ctx, chargedTo);
  if (delay.Nanoseconds() > 0) {
    log_->CDebugf(ctx, "Delaying block put of %d bytes and %d files by %f s (%s)", blockBytes,
                  blockFiles, delay.Seconds(), journalTracker_.getStatusLine(chargedTo));
  }
  return {delay, {}};
}

// Takes the lock for reading, so no caller may hold it. A failed reservation still reports the
// room left in the journal's byte and file semaphores.
diskLimiterReservation backpressureDiskLimiter::failure(base::Error err) {
  base::ReadGuard guard(lock_);
  auto [bytes, files] = journalTracker_.getSemaphoreCounts();
  return {roomOf(bytes), roomOf(files), std::move(err)};
}

// A reservation that succeeds holds the bytes in both trackers and the files in the journal's,
// until commitOrRollback settles them. For 100 bytes and 1 file, 100 is taken from the whole-disk
// tracker, then 100 and 1 from the journal's; if the second step fails, the first 100 go back.
diskLimiterReservation backpressureDiskLimiter::reserveWithBackpressure(
    const base::Context& ctx, diskLimitTrackerType typ, int64_t blockBytes, int64_t blockFiles,
    const ChargedTo& chargedTo) {
  if (typ != trackerTypeJournal) {
    return failure(base::NewError("reserveWithBackpressure called with non-journal tracker type."));
  }
  if (blockBytes == 0) {
    return failure(base::NewError("reserveWithBackpressure called with 0 blockBytes"));
  }
  if (blockFiles == 0) {
    return failure(base::NewError("reserveWithBackpressure called with 0 blockFiles"));
  }
  // The context carries the mark of such a put. It is tested before the delay and the quota call,
  // so neither applies.
  if (putsFreeSpace(ctx)) return reserveToFreeSpace(ctx, blockBytes, blockFiles);
  auto [delay, err] = prepareDelay(ctx, blockBytes, blockFiles, chargedTo);
  if (err) return failure(err);
  // The sleep comes before any reservation, so a put that gives up here has nothing to return and
  // keeps no room from others meanwhile.
  if (base::Error delayErr = delayFn_(ctx, delay)) return failure(delayErr);

  // The reservations only take from the trackers' semaphores, which lock
  // themselves, so they wait with the limiter's lock free for the commits,
  // releases and flush reports that give room back.
  auto [overallCount, overallErr] = overallByteTracker_->reserve(ctx, blockBytes);
  if (overallErr) return failure(overallErr);
  diskLimiterReservation r = journalTracker_.reserve(ctx, blockBytes, blockFiles);
  if (r.err) {
    // Nothing stays reserved for a put that fails.
    base::WriteGuard guard(lock_);
    overallByteTracker_->rollback(blockBytes);
  }
  return r;
}

// The whole-disk reservation can still wait or fail with the context; only the journal's own part
// is forced.
diskLimiterReservation backpressureDiskLimiter::reserveToFreeSpace(const base::Context& ctx, int64_t blockBytes,
                                                                   int64_t blockFiles) {
  // No delay and no share: a journal over its share waits for its flush,
  // and the room that flush needs on the servers may be what this revision
  // frees. It only takes the room the volume has.
  auto [freeBytes, freeFiles, err] = freeBytesAndFilesFn_();
  if (err) return failure(err);
  {
    // The guard ends with this block because the reservation below may wait for room, and the
    // commits and releases that give room back need the lock.
    base::WriteGuard guard(lock_);
    updateFreeLocked(freeBytes, freeFiles);
  }
  auto [overallCount, overallErr] = overallByteTracker_->reserve(ctx, blockBytes);
  if (overallErr) return failure(overallErr);
  base::WriteGuard guard(lock_);
  return journalTracker_.forceReserve(blockBytes, blockFiles);
}

// Never waits for room. A negative count without an error means that there is no room now; an
// error means a bad argument or a failed probe.
std::pair<int64_t, base::Error> backpressureDiskLimiter::reserveBytes(const base::Context& ctx,
                                                                     diskLimitTrackerType typ,
                                                                     int64_t blockBytes) {
  if (blockBytes == 0) return {0, base::NewError("reserve called with 0 blockBytes")};
  backpressureTracker* cache = cacheTracker(typ);
  if (cache == nullptr) return {0, unknownTrackerTypeError(typ)};
  base::WriteGuard guard(lock_);
  auto [freeBytes, freeFiles, err] = freeBytesAndFilesFn_();
  if (err) return {0, err};
  overallByteTracker_->updateFree(freeBytes);
  int64_t count = overallByteTracker_->tryReserve(blockBytes);
  if (count < 0) return {count, {}};
  // The cache is told the free bytes plus what the limiter's other users hold, so that their bytes
  // do not count against its share. With 50 free, 30 used in all and 10 of them by this cache, it
  // is told 70.
  cache->updateFree(freeBytes + overallByteTracker_->usedResources() - cache->usedResources());
  count = cache->tryReserve(blockBytes);
  // The cache refused after the whole-disk tracker had accepted, so the bytes go back there;
  // otherwise they would stay reserved with nobody to settle them.
  if (count < 0) overallByteTracker_->rollback(blockBytes);
  return {count, {}};
}

// Call it once for each successful reservation, with the sizes that were reserved. For a cache the
// file count and the charged user or team are not used.
void backpressureDiskLimiter::commitOrRollback(const base::Context& ctx, diskLimitTrackerType typ,
                                               int64_t blockBytes, int64_t blockFiles,
                                               bool shouldCommit, const ChargedTo& chargedTo) {
  base::WriteGuard guard(lock_);
  if (typ == trackerTypeJournal) {
    journalTracker_.commitOrRollback(blockBytes, blockFiles, shouldCommit, chargedTo);
  } else if (backpressureTracker* cache = cacheTracker(typ)) {
    cache->commitOrRollback(blockBytes, shouldCommit);
  } else {
    // Neither reserve call succeeds for such a type, so there can be no reservation to settle and
    // the caller is in error.
    base::Fatal("Bad tracker type for commitOrRollback");
  }
  overallByteTracker_->commitOrRollback(blockBytes, shouldCommit);
}

// For bytes that were committed and have now left the disk; a reservation not yet committed goes
// through commitOrRollback instead. The quota side is not told here, as onBlocksFlush does that.
void backpressureDiskLimiter::release(const base::Context& ctx, diskLimitTrackerType typ,
                                      int64_t blockBytes, int64_t blockFiles) {
  base::WriteGuard guard(lock_);
  if (typ == trackerTypeJournal) {
    journalTracker_.release(blockBytes, blockFiles);
  } else if (backpressureTracker* cache = cacheTracker(typ)) {
    cache->release(blockBytes);
  } else {
    base::Fatal("Bad tracker type for release");
  }
  overallByteTracker_->release(blockBytes);
}

// Flushed blocks still take disk space, so the whole-disk count stays as it is until release.
void backpressureDiskLimiter::onBlocksFlush(const base::Context& ctx, int64_t blockBytes,
                                            const ChargedTo& chargedTo) {
  base::WriteGuard guard(lock_);
  journalTracker_.onBlocksFlush(blockBytes, chargedTo);
}

// Counts what a journal already holds on disk, without a reservation or a limit check by this
// class. The counts returned are the journal tracker's; the whole-disk tracker's is dropped.
std::pair<int64_t, int64_t> backpressureDiskLimiter::onJournalEnable(
    const base::Context& ctx, int64_t storedBytes, int64_t unflushedBytes, int64_t storedFiles,
    const ChargedTo& chargedTo) {
  base::WriteGuard guard(lock_);
  (void)overallByteTracker_->onEnable(storedBytes);
  return journalTracker_.onEnable(storedBytes, unflushedBytes, storedFiles, chargedTo);
}

// Undoes onJournalEnable, but with the amounts the journal holds now: puts, flushes and releases
// since then have already moved the counts, so the old amounts would leave them wrong.
void backpressureDiskLimiter::onJournalDisable(const base::Context& ctx, int64_t storedBytes,
                                               int64_t unflushedBytes, int64_t storedFiles,
                                               const ChargedTo& chargedTo) {
  base::WriteGuard guard(lock_);
  journalTracker_.onDisable(storedBytes, unflushedBytes, storedFiles, chargedTo);
  overallByteTracker_->onDisable(storedBytes);
}

// Only the two cache types are accepted; a journal has file and quota counts as well and goes
// through onJournalEnable.
void backpressureDiskLimiter::onSimpleByteTrackerEnable(const base::Context& ctx,
                                                        diskLimitTrackerType typ, int64_t bytes) {
  base::WriteGuard guard(lock_);
  backpressureTracker* cache = cacheTracker(typ);
  if (cache == nullptr) base::Fatal("Invalid tracker type passed to onByteTrackerEnable");
  (void)overallByteTracker_->onEnable(bytes);
  (void)cache->onEnable(bytes);
}

void backpressureDiskLimiter::onSimpleByteTrackerDisable(const base::Context& ctx,
                                                         diskLimitTrackerType typ, int64_t bytes) {
  base::WriteGuard guard(lock_);
  backpressureTracker* cache = cacheTracker(typ);
  if (cache == nullptr) base::Fatal("Invalid tracker type passed to onByteTrackerDisable");
  cache->onDisable(bytes);
  overallByteTracker_->onDisable(bytes);
}

// Answers from the figures last stored in the tracker and does not ask quotaFn, so they are as old
// as the last put or status call that refreshed them.
std::pair<int64_t, int64_t> backpressureDiskLimiter::getQuotaInfo(const ChargedTo& chargedTo) {
  base::WriteGuard guard(lock_);
  return journalTracker_.getQuotaInfo(chargedTo);
}

diskLimitInfo backpressureDiskLimiter::getDiskLimitInfo() {
  base::ReadGuard guard(lock_);
  return journalTracker_.getDiskLimitInfo();
}

// Free space is not probed here; the figures are those of the last call that did. The whole-disk
// and sync cache trackers are not part of the record.
backpressureDiskLimiterStatus backpressureDiskLimiter::getStatusRecord(
    const base::Context& ctx, const ChargedTo& chargedTo) {
  base::WriteGuard guard(lock_);
  // The background context has no deadline, so the delay shown is not shortened by the time limit
  // of whoever asks for the status.
  base::Duration delay = getDelayLocked(base::Context::Background(), chargedTo);
  journalTrackerStatus journal = journalTracker_.getStatus(chargedTo);
  // No put has learnt this quota yet, so it is asked for now and the journal's status is read
  // again to show the answer.
  if (journal.QuotaStatus.QuotaBytes == kMaxInt64) {
    auto [usedQuota, quota] = quotaFn_(ctx, chargedTo);
    journalTracker_.updateRemote(usedQuota, quota, chargedTo);
    journal = journalTracker_.getStatus(chargedTo);
  }
  return backpressureDiskLimiterStatus{
      .Type = kStatusType,
      .CurrentDelaySec = seconds(delay),
      .JournalTrackerStatus = journal,
      .DiskCacheByteStatus = diskCacheByteTracker_->getStatus(),
  };
}

jsonw::Value backpressureDiskLimiter::getStatus(const base::Context& ctx,
                                                const ChargedTo& chargedTo) {
  return getStatusRecord(ctx, chargedTo).ToJSON();
}

int64_t backpressureDiskLimiter::overallCount() {
  base::ReadGuard guard(lock_);
  return overallByteTracker_->semaphoreCount();
}

}  // namespace libtarn
