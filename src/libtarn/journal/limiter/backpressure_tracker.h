// backpressureTracker: the account of one resource (bytes or files) on the
// local volume: a share of the volume, a hard cap, the units in use and the
// free units, with a semaphore holding the room left. Its delay scale rises
// from 0 to 1 as the used fraction crosses two thresholds. Trackers do not
// lock; their owner calls them under its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tarnsync/semaphore.h"

namespace libtarn {

struct backpressureTrackerStatus {
  double UsedFrac = 0;
  double DelayScale = 0;
  double MinThreshold = 0;
  double MaxThreshold = 0;
  double LimitFrac = 0;
  int64_t Limit = 0;
  int64_t Used = 0;
  int64_t Free = 0;
  int64_t Max = 0;
  int64_t Count = 0;
};

// What the limiter needs of the whole-disk and cache trackers.
class simpleResourceTracker {
 public:
  virtual ~simpleResourceTracker() = default;
  virtual void commit(int64_t n) = 0;
  virtual void commitOrRollback(int64_t n, bool shouldCommit) = 0;
  virtual void onDisable(int64_t n) = 0;
  virtual int64_t onEnable(int64_t n) = 0;
  virtual void release(int64_t n) = 0;
  virtual std::pair<int64_t, base::Error> reserve(const base::Context& ctx, int64_t n) = 0;
  virtual void rollback(int64_t n) = 0;
  virtual int64_t tryReserve(int64_t n) = 0;
  virtual void updateFree(int64_t n) = 0;
  virtual int64_t usedResources() const = 0;
};

// The delay scale between two thresholds: 0 at or below the lower, 1 above the
// upper, linear between. Equal thresholds make a step (0 at or below, 1 above).
double scaleBetween(double usedFrac, double minThreshold, double maxThreshold);

// used / limit. Over a limit of 0 it is 0 when nothing is used and 1 (full)
// otherwise, so that no NaN or infinity escapes.
double usedFraction(double used, double limit);

// The delay scale of `used` against `limit`; anything used over a limit of 0
// is the full scale, whatever the thresholds.
double delayScaleOf(double used, double limit, double minThreshold, double maxThreshold);

// The largest double below 2^63, the cap of every limit turned into an integer.
inline constexpr double kMaxLimit = 9223372036854774784.0;

// A float as a signed 64-bit integer, truncated, clamped to the int64 range
// first (NaN gives 0).
int64_t clampToInt64(double v);

class backpressureTracker final : public simpleResourceTracker {
 public:
  backpressureTracker(double minThreshold, double maxThreshold, double limitFrac, int64_t limit,
                      int64_t initialFree);

  double currLimit() const;
  double usedFrac() const;
  double delayScale() const;
  int64_t usedResources() const override { return used_; }

  int64_t onEnable(int64_t n) override;
  void onDisable(int64_t n) override;
  void updateFree(int64_t n) override;
  std::pair<int64_t, base::Error> reserve(const base::Context& ctx, int64_t n) override;
  int64_t tryReserve(int64_t n) override;
  // Takes n whatever the count, which may go negative; returns the new count.
  int64_t forceReserve(int64_t n);
  void commit(int64_t n) override;
  void rollback(int64_t n) override;
  void commitOrRollback(int64_t n, bool shouldCommit) override;
  void release(int64_t n) override;

  std::pair<int64_t, double> getLimitInfo() const { return {used_, currLimit()}; }
  backpressureTrackerStatus getStatus() const;

  int64_t free() const { return free_; }
  int64_t semaphoreCount() const { return semaphore_->Count(); }

 private:
  void updateSemaphoreMax();

  double minThreshold_;
  double maxThreshold_;
  double limitFrac_;
  int64_t limit_;
  int64_t used_ = 0;
  int64_t free_;
  int64_t semaphoreMax_ = 0;
  std::unique_ptr<tarnsync::Semaphore> semaphore_;
};

// Checks the arguments in a fixed order and gives the first failure.
base::Result<std::shared_ptr<backpressureTracker>> newBackpressureTracker(
    double minThreshold, double maxThreshold, double limitFrac, int64_t limit, int64_t initialFree);

}  // namespace libtarn
