// Log sinks for tests: one that keeps every line and can be searched or
// waited on, and one that drops everything.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logger/test_logger.h"

namespace logger::testing {

class RecordingSink : public TestLogSink {
 public:
  // What a fatal line does: kept as any other, or also a failure of the test.
  enum class OnFatal { kRecord, kFailTest };
  explicit RecordingSink(OnFatal onFatal = OnFatal::kRecord) : onFatal_(onFatal) {}

  void Logf(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    changed_.notify_all();
  }
  void Fatalf(std::string_view line) override {
    if (onFatal_ == OnFatal::kFailTest) ADD_FAILURE() << line;
    Logf(line);
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Lines that contain `text`.
  int Count(std::string_view text) const {
    std::lock_guard lock(mu_);
    return countLocked(text);
  }
  bool Contains(std::string_view text) const { return Count(text) > 0; }
  // The position of the first line holding `text`, or -1.
  int Find(std::string_view text) const {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }
  // Waits until `n` lines hold `text`; false on timeout.
  bool WaitFor(std::string_view text, int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return countLocked(text) >= n; });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  int countLocked(std::string_view text) const {
    int n = 0;
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  const OnFatal onFatal_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class QuietSink : public TestLogSink {
 public:
  void Logf(std::string_view) override {}
  void Fatalf(std::string_view) override {}
};

// A test logger writing to `sink`.
inline std::shared_ptr<Logger> NewTestLogger(std::shared_ptr<TestLogSink> sink) {
  return std::make_shared<TestLogger>(std::move(sink));
}

}  // namespace logger::testing
