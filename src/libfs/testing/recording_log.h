// A logger for tests that keeps every line.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/test_logger.h"

namespace libfs::testing {

class RecordingSink : public logger::TestLogSink {
 public:
  void Logf(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  void Fatalf(std::string_view line) override { Logf(line); }
  // Lines that contain `text`.
  int Count(std::string_view text) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct RecordingLog {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<logger::Logger> log = std::make_shared<logger::TestLogger>(sink);
};

}  // namespace libfs::testing
