// A stopwatch that adds up the time between its start and each stop.
#pragma once

#include <optional>

#include "base/clock.h"
#include "base/duration.h"
#include "base/time.h"

namespace libob {

class SimpleTimer {
 public:
  explicit SimpleTimer(base::Clock& clock = base::SystemClock()) : clock_(&clock) {}

  // Notes the start unless already started.
  void Start();
  // Adds the time since the start to the total and gives the total. The start
  // stays, so a second Stop adds the time since the same start again. Stopping
  // a timer never started is a programming error.
  base::Duration Stop();
  base::Duration GetTotal() const { return total_; }
  void Reset() { total_ = base::Duration(); }

 private:
  base::Clock* clock_;
  base::Duration total_;
  std::optional<base::Time> start_;
};

}  // namespace libob
