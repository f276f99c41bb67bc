// One process-wide thread that runs functions at given times. Callbacks run on
// that thread and must be short: hand longer work to an executor.
#pragma once

#include <cstdint>
#include <functional>

#include "base/duration.h"

namespace base {

class TimerService {
 public:
  using TimerId = uint64_t;

  static TimerService& Global();

  // Runs `fn` once, `delay` from now (at once for a delay of zero or less).
  TimerId After(Duration delay, std::function<void()> fn);
  // Stops a timer; true when it had not fired yet, so `fn` will never run.
  bool Cancel(TimerId id);

 private:
  TimerService();
  struct Impl;
  Impl* impl_;
};

}  // namespace base
