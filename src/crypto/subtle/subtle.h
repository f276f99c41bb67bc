// Operations on secret data that take the same time whatever the data, and a
// byte string that wipes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/nullable.h"
#include "crypto/ed25519/secret.h"

namespace subtle {

// Bytes whose memory is wiped when released or grown.
using SecretBytes = std::vector<uint8_t, ed25519::WipingAllocator<uint8_t>>;

inline SecretBytes ToSecret(std::span<const uint8_t> bytes) {
  return SecretBytes(bytes.begin(), bytes.end());
}

// 1 when x == y, else 0.
inline int ConstantTimeByteEq(uint8_t x, uint8_t y) {
  return static_cast<int>((static_cast<uint32_t>(x ^ y) - 1) >> 31);
}

// 1 when x == y, else 0, for values below 2^31.
inline int ConstantTimeEq(int32_t x, int32_t y) {
  return static_cast<int>((static_cast<uint64_t>(static_cast<uint32_t>(x ^ y)) - 1) >> 63);
}

// x when v is 1, y when v is 0.
inline int ConstantTimeSelect(int v, int x, int y) { return (~(v - 1) & x) | ((v - 1) & y); }

// 1 when x <= y, for non-negative values below 2^31.
inline int ConstantTimeLessOrEq(int x, int y) {
  return static_cast<int>(((static_cast<int64_t>(x) - y - 1) >> 63) & 1);
}

// 1 when a and b are equal (lengths are public), else 0.
inline int ConstantTimeCompare(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return 0;
  uint8_t v = 0;
  for (size_t i = 0; i < a.size(); ++i) v |= a[i] ^ b[i];
  return ConstantTimeByteEq(v, 0);
}

// Copies src into dst when v is 1; leaves dst when v is 0.
inline void ConstantTimeCopy(int v, std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const uint8_t xmask = static_cast<uint8_t>(v - 1);
  const uint8_t ymask = static_cast<uint8_t>(~(v - 1));
  for (size_t i = 0; i < dst.size() && i < src.size(); ++i) {
    dst[i] = static_cast<uint8_t>((dst[i] & xmask) | (src[i] & ymask));
  }
}

}  // namespace subtle
