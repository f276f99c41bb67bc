// A status log that keeps its warnings, installed for the life of a test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libob/rpc_exim/status_log.h"

namespace libob::testing {

class RecordingStatusLog : public StatusLog {
 public:
  explicit RecordingStatusLog(std::string run_mode) : run_mode_(std::move(run_mode)) {}

  std::string RunMode() const override { return run_mode_; }
  void Warning(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mu_);
    warnings_.push_back(line);
  }

  std::vector<std::string> TakeWarnings() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(warnings_, {});
  }

 private:
  const std::string run_mode_;
  std::mutex mu_;
  std::vector<std::string> warnings_;
};

// Installs a recording log; the default comes back on destruction.
class ScopedStatusLog {
 public:
  explicit ScopedStatusLog(std::string run_mode = "prod")
      : log_(std::make_shared<RecordingStatusLog>(std::move(run_mode))) {
    SetStatusLog(log_);
  }
  ~ScopedStatusLog() { SetStatusLog(nullptr); }
  ScopedStatusLog(const ScopedStatusLog&) = delete;
  ScopedStatusLog& operator=(const ScopedStatusLog&) = delete;

  std::vector<std::string> TakeWarnings() { return log_->TakeWarnings(); }

 private:
  std::shared_ptr<RecordingStatusLog> log_;
};

}  // namespace libob::testing
