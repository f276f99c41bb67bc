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
#include "logger/test_logger.h"

namespace libtarn::testing {

class FixedClocks : public clockGetter {
 public:
  explicit FixedClocks(std::shared_ptr<base::FakeClock> clock) : clock_(std::move(clock)) {}
  std::shared_ptr<base::Clock> Clock() const override { return clock_; }

 private:
  std::shared_ptr<base::FakeClock> clock_;
};

// Log lines, with a wait for the n-th line that holds a text.
class LogWatch : public logger::TestLogSink {
 public:
  void Logf(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    cv_.notify_all();
  }
  void Fatalf(std::string_view line) override { Logf(line); }
  bool WaitFor(std::string_view text, int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return countLocked(text) >= n; });
  }
  int Count(std::string_view text) {
    std::lock_guard lock(mu_);
    return countLocked(text);
  }

 private:
  int countLocked(std::string_view text) const {
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace libtarn::testing
