/*
 * Estimates the fixed bytes of a hash map from its entry count and its key and value sizes.
 */
#include "cache/measurable.h"

#include <cmath>

namespace cache {

namespace {

constexpr int64_t kMaxInlineSize = 128;
constexpr int64_t kReferenceSize = 4;
constexpr int64_t kBucketSize = 8;
constexpr int64_t kHeaderSize = 36;
constexpr double kLoadFactor = 6.5;

int64_t HeldSize(int64_t size) { return size > kMaxInlineSize ? size + kReferenceSize : size; }

}  // namespace

int64_t StaticSizeOfMapWithSize(int64_t keySize, int64_t valueSize, int64_t count) {
  int64_t buckets = 0;
  // Keeps log2 away from zero.
  if (count > 0) {
    // Three entries give 2^-1 = 0.5, cut to 0 buckets; seven give 2.
    buckets = static_cast<int64_t>(std::pow(2.0, std::ceil(std::log2(static_cast<double>(count) / kLoadFactor))));
  }
  return count * (HeldSize(keySize) + HeldSize(valueSize)) + kBucketSize * buckets + kHeaderSize;
}

}  // namespace cache
