/*
 * Turns one account's unflushed and server-counted bytes into a used fraction and a delay scale,
 * through the helpers shared with the disk tracker. The factory checks the thresholds; the
 * constructor takes them as they are.
 */
#include "libtarn/journal/limiter/quota_backpressure_tracker.h"

#include "base/format.h"
#include "libtarn/journal/limiter/backpressure_tracker.h"

namespace libtarn {

base::Result<quotaBackpressureTracker> newQuotaBackpressureTracker(double minThreshold,
                                                                   double maxThreshold) {
  if (minThreshold < 0.0) return base::Errorf("minThreshold=%f < 0.0", minThreshold);
  // With minThreshold already found not to be below 0, this also rejects a negative maxThreshold.
  if (maxThreshold < minThreshold) {
    return base::Errorf("maxThreshold=%f < minThreshold=%f", maxThreshold, minThreshold);
  }
  return quotaBackpressureTracker(minThreshold, maxThreshold);
}

namespace {

double usedQuota(const quotaBackpressureTracker& t) {
  // Each part is converted before the addition, since an integer sum could overflow when the
  // server's figure is near the int64 maximum.
  return static_cast<double>(t.unflushedBytes) + static_cast<double>(t.remoteUsedBytes);
}

}  // namespace

double quotaBackpressureTracker::usedFrac() const {
  return usedFraction(usedQuota(*this), static_cast<double>(quotaBytes));
}

double quotaBackpressureTracker::delayScale() const {
  return delayScaleOf(usedQuota(*this), static_cast<double>(quotaBytes), minThreshold_,
                      maxThreshold_);
}

quotaBackpressureTrackerStatus quotaBackpressureTracker::getStatus() const {
  return quotaBackpressureTrackerStatus{
      .UsedFrac = usedFrac(),
      .DelayScale = delayScale(),
      .MinThreshold = minThreshold_,
      .MaxThreshold = maxThreshold_,
      .UnflushedBytes = unflushedBytes,
      .RemoteUsedBytes = remoteUsedBytes,
      .QuotaBytes = quotaBytes,
  };
}

}  // namespace libtarn
