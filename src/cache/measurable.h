// Measurable: a value that reports an estimate of the memory it takes, so that
// a cache can be bounded by bytes rather than by entries.
#pragma once

#include <cstdint>

namespace cache {

class Measurable {
 public:
  virtual ~Measurable() = default;
  // Must not change while the value is cached.
  virtual int64_t Size() const = 0;
};

// The estimated bytes of the fixed part of a hash map of `count` entries whose
// keys and values take `keySize` and `valueSize` bytes: count * (k + v) plus 8
// per bucket and 36 for the header, with 2^ceil(log2(count / 6.5)) buckets
// (truncated; none below four entries). A key or value above 128 bytes is
// held through a 4-byte reference, which is added to it.
int64_t StaticSizeOfMapWithSize(int64_t keySize, int64_t valueSize, int64_t count);

}  // namespace cache
