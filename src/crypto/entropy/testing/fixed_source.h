// A source that hands out fixed bytes, for deterministic keys in tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "crypto/entropy/source.h"

namespace entropy::testing {

// Gives its bytes at most `chunk` at a time, then EndOfStream.
class FixedSource : public Source {
 public:
  explicit FixedSource(std::span<const uint8_t> bytes,
                       size_t chunk = std::numeric_limits<size_t>::max())
      : bytes_(bytes.begin(), bytes.end()), chunk_(chunk) {}

  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (next_ == bytes_.size()) return base::EndOfStream();
    const size_t n = std::min({out.size(), chunk_, bytes_.size() - next_});
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(next_), n, out.begin());
    next_ += n;
    return n;
  }

  // How many bytes have been read.
  size_t consumed() const { return next_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t chunk_;
  size_t next_ = 0;
};

// Fails every read with the given error.
class FailingSource : public Source {
 public:
  explicit FailingSource(base::Error error) : error_(std::move(error)) {}
  base::Result<size_t> Read(std::span<uint8_t>) override { return error_; }

 private:
  base::Error error_;
};

}  // namespace entropy::testing
