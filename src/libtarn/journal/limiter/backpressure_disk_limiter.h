// backpressureDiskLimiter: the one DiskLimiter. It accounts every byte the
// journals and the disk block caches keep on the volume in a whole-disk
// tracker, the journals' bytes, files and quotas in a journal tracker, and
// each cache's bytes in its own tracker; all of them under one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "base/rw_mutex.h"
#include "jsonw/value.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/limiter/backpressure_tracker.h"
#include "libtarn/journal/limiter/journal_tracker.h"
#include "logger/logger.h"

namespace libtarn {

class EventuallyConsistentQuotaUsage;

// Used quota bytes and the quota of a user or team.
using diskLimiterQuotaFn = std::function<std::pair<int64_t, int64_t>(
    const base::Context& ctx, const oxbeam1::UserOrTeamID& chargedTo)>;

struct backpressureDiskLimiterParams {
  double minThreshold = 0;
  double maxThreshold = 0;
  double quotaMinThreshold = 0;
  double quotaMaxThreshold = 0;
  double journalFrac = 0;
  double diskCacheFrac = 0;
  int64_t byteLimit = 0;
  int64_t fileLimit = 0;
  base::Duration maxDelay;
  std::function<base::Error(const base::Context&, base::Duration)> delayFn;
  std::function<std::tuple<int64_t, int64_t, base::Error>()> freeBytesAndFilesFn;
  diskLimiterQuotaFn quotaFn;
  // Measures the time left before a put's deadline.
  std::shared_ptr<base::Clock> clock;
};

using quotaUsageGetter = std::function<std::shared_ptr<EventuallyConsistentQuotaUsage>(
    const oxbeam1::UserOrTeamID& chargedTo)>;

// The defaults over the volume of `storageRoot`, learning quotas from the
// caches that `quotaUsage` gives.
backpressureDiskLimiterParams makeDefaultBackpressureDiskLimiterParams(std::string storageRoot,
                                                                       quotaUsageGetter quotaUsage);

// Sleeps for `d` (not at all for 0) unless the context ends first, whose
// error it then gives.
base::Error defaultDoDelay(const base::Context& ctx, base::Duration d);

struct backpressureDiskLimiterStatus {
  std::string Type;
  double CurrentDelaySec = 0;
  journalTrackerStatus JournalTrackerStatus;
  backpressureTrackerStatus DiskCacheByteStatus;

  jsonw::Value ToJSON() const;
};

class backpressureDiskLimiter final : public DiskLimiter {
 public:
  backpressureDiskLimiter(std::shared_ptr<logger::Logger> log,
                          const backpressureDiskLimiterParams& params, journalTracker journal,
                          std::shared_ptr<backpressureTracker> overall,
                          std::shared_ptr<backpressureTracker> diskCache,
                          std::shared_ptr<backpressureTracker> syncCache);

  void commitOrRollback(const base::Context& ctx, diskLimitTrackerType typ, int64_t blockBytes,
                        int64_t blockFiles, bool shouldCommit, const ChargedTo& chargedTo) override;
  diskLimitInfo getDiskLimitInfo() override;
  std::pair<int64_t, int64_t> getQuotaInfo(const ChargedTo& chargedTo) override;
  jsonw::Value getStatus(const base::Context& ctx, const ChargedTo& chargedTo) override;
  void onBlocksFlush(const base::Context& ctx, int64_t blockBytes,
                     const ChargedTo& chargedTo) override;
  void onJournalDisable(const base::Context& ctx, int64_t storedBytes, int64_t unflushedBytes,
                        int64_t storedFiles, const ChargedTo& chargedTo) override;
  std::pair<int64_t, int64_t> onJournalEnable(const base::Context& ctx, int64_t storedBytes,
                                              int64_t unflushedBytes, int64_t storedFiles,
                                              const ChargedTo& chargedTo) override;
  void onSimpleByteTrackerDisable(const base::Context& ctx, diskLimitTrackerType typ,
                                  int64_t bytes) override;
  void onSimpleByteTrackerEnable(const base::Context& ctx, diskLimitTrackerType typ,
                                 int64_t bytes) override;
  void release(const base::Context& ctx, diskLimitTrackerType typ, int64_t blockBytes,
               int64_t blockFiles) override;
  std::pair<int64_t, base::Error> reserveBytes(const base::Context& ctx, diskLimitTrackerType typ,
                                               int64_t blockBytes) override;
  diskLimiterReservation reserveWithBackpressure(const base::Context& ctx,
                                                 diskLimitTrackerType typ, int64_t blockBytes,
                                                 int64_t blockFiles,
                                                 const ChargedTo& chargedTo) override;

  // The record behind getStatus.
  backpressureDiskLimiterStatus getStatusRecord(const base::Context& ctx,
                                                const ChargedTo& chargedTo);
  // The whole-disk tracker's count, for tests of what a call gave back.
  int64_t overallCount();

 private:
  base::Duration getDelayLocked(const base::Context& ctx, const ChargedTo& chargedTo);
  // The cache tracker of a type, or null for any other.
  backpressureTracker* cacheTracker(diskLimitTrackerType typ);
  // The delay of a put, computed under the lock after fresh probes.
  std::pair<base::Duration, base::Error> prepareDelay(const base::Context& ctx, int64_t blockBytes,
                                                      int64_t blockFiles,
                                                      const ChargedTo& chargedTo);
  // A put of a revision that frees space: see space_freeing_puts.h.
  diskLimiterReservation reserveToFreeSpace(const base::Context& ctx, int64_t blockBytes, int64_t blockFiles);
  void updateFreeLocked(int64_t freeBytes, int64_t freeFiles);
  diskLimiterReservation failure(base::Error err);

  std::shared_ptr<logger::Logger> log_;
  base::Duration maxDelay_;
  std::function<base::Error(const base::Context&, base::Duration)> delayFn_;
  std::function<std::tuple<int64_t, int64_t, base::Error>()> freeBytesAndFilesFn_;
  diskLimiterQuotaFn quotaFn_;
  std::shared_ptr<base::Clock> clock_;

  base::RWMutex lock_;
  std::shared_ptr<backpressureTracker> overallByteTracker_;
  journalTracker journalTracker_;
  std::shared_ptr<backpressureTracker> diskCacheByteTracker_;
  std::shared_ptr<backpressureTracker> syncCacheByteTracker_;
};

base::Result<std::shared_ptr<backpressureDiskLimiter>> newBackpressureDiskLimiter(
    std::shared_ptr<logger::Logger> log, const backpressureDiskLimiterParams& params);

}  // namespace libtarn
