// Helpers for tests of caches refreshed through a fetchDecider: a clock
// source over a fake clock, and a log sink that waits for lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "libtarn/md/fetch_decider.h"
#include "logger/testing/recording_sink.h"

namespace libtarn::testing {

class FixedClocks : public clockGetter {
 public:
  explicit FixedClocks(std::shared_ptr<base::FakeClock> clock) : clock_(std::move(clock)) {}
  std::shared_ptr<base::Clock> Clock() const override { return clock_; }

 private:
  std::shared_ptr<base::FakeClock> clock_;
};

// Log lines, with a wait for the n-th line that holds a text.
using LogWatch = logger::testing::RecordingSink;

}  // namespace libtarn::testing
