// Values that travel as they are: an extension value of a type the reader does
// not know, and the complete encoding of one value.
#pragma once

#include <cstdint>
#include <memory>

#include "base/nullable.h"

namespace codec {

class Any;

// An extension value as it arrived: the MessagePack driver fills Tag and Data;
// the JSON driver writes and reads Value.
struct RawExt {
  uint64_t Tag = 0;
  base::Bytes Data;
  std::shared_ptr<Any> Value;
};

// The complete encoding of one value. Decoding into a Raw captures the next
// value's bytes (a nil included); encoding writes them unchanged, and an empty
// Raw as nil.
class Raw : public base::Bytes {
 public:
  using Bytes::Bytes;
  Raw() = default;
  Raw(const Bytes& b) : Bytes(b) {}  // NOLINT: implicit.
};

}  // namespace codec
