// A logger that keeps each line with its operation, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.h"

namespace oxbeam1::testing {

// Formats each message as it arrives and appends it under a lock, so threads may log while a test
// reads a copy of the lines. The other overrides do nothing, and cloning gives null, so code that
// logs through a clone cannot run against it.
class RecordingLogger : public logger::Logger {
 public:
  struct Line {
    logger::Op op;
    std::string text;
  };

  void Logv(logger::Op op, const base::Context*, const logger::FormatAt& format,
            std::span<const base::FormatArg> args) override {
    // Formatting happens before mu_ is taken, which keeps the locked part to one append.
    std::string text;
    base::AppendFormatArgs(text, format.text, args);
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({op, std::move(text)});
  }
  std::shared_ptr<Logger> CloneWithAddedDepth(int) override { return nullptr; }
  void Configure(std::string_view, bool, std::string_view) override {}
  base::Error RotateLogFile() override { return {}; }
  void SetExternalHandler(std::shared_ptr<logger::ExternalHandler>) override {}

  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace oxbeam1::testing
