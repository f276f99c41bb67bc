// Named meters and timers, and the registry that holds them. Every operation
// is safe from any task; a registered metric lives as long as its registry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "metricsutil/metrics_text.h"

namespace metricsutil {

// Counts events and their rates: the mean since creation and moving
// averages over 1, 5 and 15 minutes, brought up to date in 5-second steps
// whenever the meter is used.
class Meter {
 public:
  explicit Meter(base::Clock& clock = base::SystemClock());
  void Mark(int64_t n = 1);
  int64_t Count() const;
  MeterSnapshot Snapshot() const;

 private:
  void tickLocked() const;

  base::Clock& clock_;
  const base::Time start_;
  mutable std::mutex mu_;
  int64_t count_ = 0;
  mutable base::Time lastTick_;
  mutable int64_t uncounted_ = 0;
  mutable bool ticked_ = false;
  mutable double rates_[3] = {0, 0, 0};
};

// Counts timed events and keeps their total, shortest and longest, their
// rates, and the latest kSamples durations for the spread.
class Timer {
 public:
  static constexpr size_t kSamples = 1028;

  explicit Timer(base::Clock& clock = base::SystemClock()) : rate_(clock) {}
  void Update(base::Duration d);
  int64_t Count() const;
  base::Duration Total() const;
  // Zero before the first update.
  base::Duration Min() const;
  base::Duration Max() const;
  base::Duration Mean() const;
  TimerSnapshot Snapshot() const;

 private:
  Meter rate_;
  mutable std::mutex mu_;
  std::vector<int64_t> samples_;  // a ring once full
  size_t next_ = 0;
  int64_t count_ = 0;
  base::Duration total_;
  base::Duration min_;
  base::Duration max_;
};

// Runs fn inside the timer: the timer records the call's duration whatever
// its outcome, and fn's result is returned as it is.
template <typename F>
auto Timed(Timer& timer, F&& fn) {
  struct Stop {
    Timer& timer;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Stop() { timer.Update(std::chrono::steady_clock::now() - start); }
  } stop{timer};
  return fn();
}

class Registry {
 public:
  // Rates run on `clock`.
  explicit Registry(base::Clock& clock = base::SystemClock()) : clock_(clock) {}

  // The meter or timer of that name, made on first use. Meters and timers
  // have separate names.
  std::shared_ptr<Meter> GetOrRegisterMeter(const std::string& name);
  std::shared_ptr<Timer> GetOrRegisterTimer(const std::string& name);

  // Every metric, in name order.
  void EachMeter(const std::function<void(const std::string&, const Meter&)>& fn) const;
  void EachTimer(const std::function<void(const std::string&, const Timer&)>& fn) const;

 private:
  base::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Meter>> meters_;
  std::map<std::string, std::shared_ptr<Timer>> timers_;
};

}  // namespace metricsutil
