// TestLogger: a logger for test harnesses. Each line carries the time, the
// caller's file and line and the level's initial:
//   "2009-11-10T23:00:00.000000Z foo_test.cpp:42: [I] message"
#pragma once

#include <memory>
#include <string_view>

#include "logger/logger.h"

namespace logger {

// Where a test harness takes log lines.
class TestLogSink {
 public:
  virtual ~TestLogSink() = default;
  virtual void Logf(std::string_view line) = 0;
  // For the fatal operations; the harness fails the test.
  virtual void Fatalf(std::string_view line) = 0;
};

class TestLogger : public Logger, public std::enable_shared_from_this<TestLogger> {
 public:
  explicit TestLogger(std::shared_ptr<TestLogSink> sink, int extra_depth = 0)
      : sink_(std::move(sink)), extra_depth_(extra_depth) {}

  void Logv(Op op, const base::Context* ctx, const FormatAt& format,
            std::span<const base::FormatArg> args) override;
  std::shared_ptr<Logger> CloneWithAddedDepth(int depth) override {
    return std::make_shared<TestLogger>(sink_, extra_depth_ + depth);
  }
  void Configure(std::string_view, bool, std::string_view) override {}
  base::Error RotateLogFile() override { return {}; }
  void SetExternalHandler(std::shared_ptr<ExternalHandler>) override {}

 private:
  std::shared_ptr<TestLogSink> sink_;
  int extra_depth_;
};

}  // namespace logger
