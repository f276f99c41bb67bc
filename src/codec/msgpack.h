// MessagePack markers and container forms, shared by the writing and the
// reading driver. All multi-byte numbers and lengths are big-endian.
#pragma once

#include <cstdint>

namespace codec::wire {

inline constexpr uint8_t kNil = 0xc0;
inline constexpr uint8_t kNever = 0xc1;
inline constexpr uint8_t kFalse = 0xc2;
inline constexpr uint8_t kTrue = 0xc3;
inline constexpr uint8_t kBin8 = 0xc4, kBin16 = 0xc5, kBin32 = 0xc6;
inline constexpr uint8_t kExt8 = 0xc7, kExt16 = 0xc8, kExt32 = 0xc9;
inline constexpr uint8_t kFloat32 = 0xca, kFloat64 = 0xcb;
inline constexpr uint8_t kUint8 = 0xcc, kUint16 = 0xcd, kUint32 = 0xce, kUint64 = 0xcf;
inline constexpr uint8_t kInt8 = 0xd0, kInt16 = 0xd1, kInt32 = 0xd2, kInt64 = 0xd3;
inline constexpr uint8_t kFixExt1 = 0xd4, kFixExt2 = 0xd5, kFixExt4 = 0xd6, kFixExt8 = 0xd7, kFixExt16 = 0xd8;
inline constexpr uint8_t kStr8 = 0xd9, kStr16 = 0xda, kStr32 = 0xdb;
inline constexpr uint8_t kArray16 = 0xdc, kArray32 = 0xdd;
inline constexpr uint8_t kMap16 = 0xde, kMap32 = 0xdf;

// One container kind: lengths below `cutoff` use the fix form (base | length).
struct ContainerDesc {
  uint8_t cutoff;
  uint8_t base;
  uint8_t b8, b16, b32;
  bool has_fix;
  bool has_8;
  bool always_8;  // the 8-bit form is used even without WriteExt
};

inline constexpr ContainerDesc kStr{32, 0xa0, kStr8, kStr16, kStr32, true, true, false};
inline constexpr ContainerDesc kBin{0, 0, kBin8, kBin16, kBin32, false, true, true};
inline constexpr ContainerDesc kArray{16, 0x90, 0, kArray16, kArray32, true, false, false};
inline constexpr ContainerDesc kMap{16, 0x80, 0, kMap16, kMap32, true, false, false};

inline constexpr const char* kBadDescriptor = "Unrecognized descriptor byte";

constexpr bool IsStr(uint8_t b) { return (b >= 0xa0 && b <= 0xbf) || (b >= kStr8 && b <= kStr32); }
constexpr bool IsBin(uint8_t b) { return b >= kBin8 && b <= kBin32; }
constexpr bool IsArray(uint8_t b) { return (b >= 0x90 && b <= 0x9f) || b == kArray16 || b == kArray32; }
constexpr bool IsMap(uint8_t b) { return (b >= 0x80 && b <= 0x8f) || b == kMap16 || b == kMap32; }

}  // namespace codec::wire
