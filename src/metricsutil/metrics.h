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

#include "base/duration.h"

namespace metricsutil {

// Counts events.
class Meter {
 public:
  void Mark(int64_t n = 1);
  int64_t Count() const;

 private:
  mutable std::mutex mu_;
  int64_t count_ = 0;
};

// Counts timed events and keeps their total, shortest and longest.
class Timer {
 public:
  void Update(base::Duration d);
  int64_t Count() const;
  base::Duration Total() const;
  // Zero before the first update.
  base::Duration Min() const;
  base::Duration Max() const;
  base::Duration Mean() const;

 private:
  mutable std::mutex mu_;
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
  // The meter or timer of that name, made on first use. Meters and timers
  // have separate names.
  std::shared_ptr<Meter> GetOrRegisterMeter(const std::string& name);
  std::shared_ptr<Timer> GetOrRegisterTimer(const std::string& name);

  // Every metric, in name order.
  void EachMeter(const std::function<void(const std::string&, const Meter&)>& fn) const;
  void EachTimer(const std::function<void(const std::string&, const Timer&)>& fn) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Meter>> meters_;
  std::map<std::string, std::shared_ptr<Timer>> timers_;
};

}  // namespace metricsutil
