// Little-endian fields of the Windows records this library reads and writes
// (security descriptors, access lists). Callers check bounds first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dokan1 {

inline uint16_t Read16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline uint32_t Read32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{Read16(b, at)} | uint32_t{Read16(b, at + 2)} << 16;
}

inline void Write16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Write32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Write16(b, at, static_cast<uint16_t>(v));
  Write16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

inline void Append16(std::vector<uint8_t>& b, uint16_t v) {
  b.resize(b.size() + 2);
  Write16(b, b.size() - 2, v);
}

inline void Append32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  Write32(b, b.size() - 4, v);
}

}  // namespace dokan1
