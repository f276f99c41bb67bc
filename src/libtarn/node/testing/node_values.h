// Pointers and loggers for tests of the node cache.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libtarn/data/block_pointer.h"
#include "logger/test_logger.h"
#include "tarnblock/id.h"

namespace libtarn::testing {

// A valid pointer of its own for every n.
inline BlockPointer NodePtr(uint32_t n) {
  const uint8_t data[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)};
  BlockPointer p;
  p.ID = *tarnblock::MakePermanentID(data);
  return p;
}

// Keeps the lines logged to it.
class LineSink : public logger::TestLogSink {
 public:
  void Logf(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  void Fatalf(std::string_view line) override { Logf(line); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace libtarn::testing
