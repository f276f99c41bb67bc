// Sources of random bytes for key generation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace entropy {

// A stream of random bytes. Read fills up to out.size() bytes and gives their
// count; once the source is used up it gives base::EndOfStream().
class Source {
 public:
  virtual ~Source() = default;
  virtual base::Result<size_t> Read(std::span<uint8_t> out) = 0;
};

// The system's cryptographically secure source, safe to share between threads.
Source& System();

// The source ended after some but not all of the bytes asked for.
class UnexpectedEndError : public base::ErrorBase {
 public:
  std::string Message() const override { return "unexpected EOF"; }
};

// Fills all of out, reading no more than that. Gives the source's error, or
// UnexpectedEndError when the source ends part way.
base::Error ReadFull(Source& source, std::span<uint8_t> out);

}  // namespace entropy
