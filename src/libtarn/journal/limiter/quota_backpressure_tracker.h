// quotaBackpressureTracker: the server quota of one user or team, as bytes
// waiting in the local journals plus bytes the server counts, against the
// quota. It only yields a delay scale; a quota not known yet never delays.
#pragma once

#include <cstdint>
#include <limits>

#include "base/result.h"

namespace libtarn {

struct quotaBackpressureTrackerStatus {
  double UsedFrac = 0;
  double DelayScale = 0;
  double MinThreshold = 0;
  double MaxThreshold = 0;
  int64_t UnflushedBytes = 0;
  int64_t RemoteUsedBytes = 0;
  int64_t QuotaBytes = 0;
};

class quotaBackpressureTracker {
 public:
  quotaBackpressureTracker(double minThreshold, double maxThreshold)
      : minThreshold_(minThreshold), maxThreshold_(maxThreshold) {}

  double usedFrac() const;
  double delayScale() const;
  quotaBackpressureTrackerStatus getStatus() const;

  int64_t unflushedBytes = 0;
  int64_t remoteUsedBytes = 0;
  int64_t quotaBytes = std::numeric_limits<int64_t>::max();

 private:
  double minThreshold_;
  double maxThreshold_;
};

// Quota thresholds may exceed 1; only their order and sign are checked.
base::Result<quotaBackpressureTracker> newQuotaBackpressureTracker(double minThreshold,
                                                                   double maxThreshold);

}  // namespace libtarn
