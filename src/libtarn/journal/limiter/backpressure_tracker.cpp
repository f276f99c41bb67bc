/*
 * Tracks how much of one resource is stored and keeps a semaphore whose count is the room left
 * under a moving limit. A reservation takes from the semaphore, then commit turns it into usage or
 * rollback returns it. Any change to used_ or free_ must be followed by updateSemaphoreMax, or the
 * count drifts from the limit. No method locks the plain fields, so callers have to serialise
 * access to them; reserve touches only the semaphore and may block.
 */
#include "libtarn/journal/limiter/backpressure_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace libtarn {

// Rises in a straight line between the thresholds: 0.725 between 0.5 and 0.95 gives 0.5. Equal
// thresholds make a step and are handled before the division.
double scaleBetween(double usedFrac, double minThreshold, double maxThreshold) {
  if (usedFrac <= minThreshold) return 0;
  if (usedFrac > maxThreshold || maxThreshold == minThreshold) return 1;
  return std::clamp((usedFrac - minThreshold) / (maxThreshold - minThreshold), 0.0, 1.0);
}

double usedFraction(double used, double limit) {
  if (limit == 0) return used == 0 ? 0 : 1;
  return used / limit;
}

double delayScaleOf(double used, double limit, double minThreshold, double maxThreshold) {
  // usedFraction would report just 1 here, which a minThreshold of 1 or more turns into no delay.
  if (limit == 0 && used > 0) return 1;
  return scaleBetween(usedFraction(used, limit), minThreshold, maxThreshold);
}

int64_t clampToInt64(double v) {
  // NaN fails every comparison and converting an out-of-range double is undefined, so these cases
  // are settled before the cast.
  if (std::isnan(v)) return 0;
  if (v >= kMaxLimit) return static_cast<int64_t>(kMaxLimit);
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

base::Result<std::shared_ptr<backpressureTracker>> newBackpressureTracker(
    double minThreshold, double maxThreshold, double limitFrac, int64_t limit, int64_t initialFree) {
  if (minThreshold < 0.0) return base::Errorf("minThreshold=%f < 0.0", minThreshold);
  if (maxThreshold < minThreshold) {
    return base::Errorf("maxThreshold=%f < minThreshold=%f", maxThreshold, minThreshold);
  }
  if (1.0 < maxThreshold) return base::Errorf("1.0 < maxThreshold=%f", maxThreshold);
  if (limitFrac < 0.01) return base::Errorf("limitFrac=%f < 0.01", limitFrac);
  if (limitFrac > 1.0) return base::Errorf("limitFrac=%f > 1.0", limitFrac);
  if (limit < 0) return base::Errorf("limit=%d < 0", limit);
  if (initialFree < 0) return base::Errorf("initialFree=%d < 0", initialFree);
  return std::make_shared<backpressureTracker>(minThreshold, maxThreshold, limitFrac, limit,
                                               initialFree);
}

backpressureTracker::backpressureTracker(double minThreshold, double maxThreshold,
                                         double limitFrac, int64_t limit, int64_t initialFree)
    : minThreshold_(minThreshold),
      maxThreshold_(maxThreshold),
      limitFrac_(limitFrac),
      limit_(limit),
      free_(initialFree),
      semaphore_(std::make_unique<tarnsync::Semaphore>()) {
  updateSemaphoreMax();
}

double backpressureTracker::currLimit() const {
  // Based on used plus free, so storing data does not itself shrink the limit: at a share of 0.5,
  // 400 used and 1600 free give 1000, as do 500 and 1500. Adding as doubles avoids integer
  // overflow.
  double l = limitFrac_ * (static_cast<double>(used_) + static_cast<double>(free_));
  l = std::min(l, static_cast<double>(limit_));
  return std::min(l, kMaxLimit);
}

double backpressureTracker::usedFrac() const {
  return usedFraction(static_cast<double>(used_), currLimit());
}

double backpressureTracker::delayScale() const {
  return delayScaleOf(static_cast<double>(used_), currLimit(), minThreshold_, maxThreshold_);
}

// Applies only the difference, so reservations in flight stay counted. Shrinking never waits and
// can push the count below zero: with 900 of 1000 taken, a new maximum of 800 leaves -100.
void backpressureTracker::updateSemaphoreMax() {
  int64_t newMax = clampToInt64(currLimit());
  if (newMax > semaphoreMax_) {
    semaphore_->Release(newMax - semaphoreMax_);
  } else if (newMax < semaphoreMax_) {
    semaphore_->ForceAcquire(semaphoreMax_ - newMax);
  }
  semaphoreMax_ = newMax;
}

int64_t backpressureTracker::onEnable(int64_t n) {
  used_ += n;
  updateSemaphoreMax();
  if (n == 0) return semaphore_->Count();
  return semaphore_->ForceAcquire(n);
}

void backpressureTracker::onDisable(int64_t n) {
  used_ -= n;
  updateSemaphoreMax();
  if (n > 0) semaphore_->Release(n);
}

void backpressureTracker::updateFree(int64_t n) {
  free_ = n;
  updateSemaphoreMax();
}

std::pair<int64_t, base::Error> backpressureTracker::reserve(const base::Context& ctx, int64_t n) {
  return semaphore_->Acquire(ctx, n);
}

int64_t backpressureTracker::tryReserve(int64_t n) { return semaphore_->TryAcquire(n); }

int64_t backpressureTracker::forceReserve(int64_t n) { return semaphore_->ForceAcquire(n); }

void backpressureTracker::commit(int64_t n) {
  // The semaphore already lost n at the reservation, so only usage grows here. Taking n again
  // would count it twice.
  used_ += n;
  updateSemaphoreMax();
}

void backpressureTracker::rollback(int64_t n) { semaphore_->Release(n); }

void backpressureTracker::commitOrRollback(int64_t n, bool shouldCommit) {
  if (shouldCommit) {
    commit(n);
  } else {
    rollback(n);
  }
}

void backpressureTracker::release(int64_t n) {
  if (n == 0) return;
  semaphore_->Release(n);
  used_ -= n;
  updateSemaphoreMax();
}

backpressureTrackerStatus backpressureTracker::getStatus() const {
  return backpressureTrackerStatus{
      .UsedFrac = usedFrac(),
      .DelayScale = delayScale(),
      .MinThreshold = minThreshold_,
      .MaxThreshold = maxThreshold_,
      .LimitFrac = limitFrac_,
      .Limit = limit_,
      .Used = used_,
      .Free = free_,
      .Max = semaphoreMax_,
      .Count = semaphore_->Count(),
  };
}

}  // namespace libtarn
