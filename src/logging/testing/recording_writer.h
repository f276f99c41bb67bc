// A Writer that keeps what it was given, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logging/backend.h"

namespace logging {

class RecordingWriter : public Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(data);
    return {};
  }

  std::vector<std::string> Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

  // Everything written, joined.
  std::string Text() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const std::string& w : writes_) all += w;
    return all;
  }

  void Clear() {
    std::lock_guard lock(mu_);
    writes_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

}  // namespace logging
