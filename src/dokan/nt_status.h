// NTSTATUS values as errors, and how every other error reaches Windows.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace dokan {

inline constexpr uint32_t STATUS_SUCCESS = 0;
inline constexpr uint32_t STATUS_INVALID_PARAMETER = 0xc000000d;
inline constexpr uint32_t STATUS_DISK_FULL = 0xc000007f;
inline constexpr uint32_t STATUS_DEVICE_DATA_ERROR = 0xc000009c;
inline constexpr uint32_t STATUS_IO_TIMEOUT = 0xc00000b5;
inline constexpr uint32_t STATUS_UNEXPECTED_IO_ERROR = 0xc00000e9;
inline constexpr uint32_t STATUS_DISK_QUOTA_EXCEEDED = 0xc0000802;
inline constexpr uint32_t STATUS_ACCESS_DENIED = 0xc0000022;
inline constexpr uint32_t STATUS_OBJECT_NAME_INVALID = 0xc0000033;
inline constexpr uint32_t STATUS_OBJECT_NAME_NOT_FOUND = 0xc0000034;
inline constexpr uint32_t STATUS_OBJECT_NAME_COLLISION = 0xc0000035;
inline constexpr uint32_t STATUS_NOT_A_DIRECTORY = 0xc0000103;
inline constexpr uint32_t STATUS_NAME_TOO_LONG = 0xc0000106;
inline constexpr uint32_t STATUS_DIRECTORY_NOT_EMPTY = 0xc0000101;
inline constexpr uint32_t STATUS_NOT_SUPPORTED = 0xc00000bb;
inline constexpr uint32_t STATUS_FILE_IS_A_DIRECTORY = 0xc00000ba;
inline constexpr uint32_t STATUS_NOT_SAME_DEVICE = 0xc00000d4;
inline constexpr uint32_t STATUS_FILE_TOO_LARGE = 0xc0000904;
inline constexpr uint32_t STATUS_BUFFER_OVERFLOW = 0x80000005;

// An outcome a node decides itself; its text is "NTSTATUS=" and the value in
// lower-case hexadecimal.
class NtStatus : public base::ErrorBase {
 public:
  explicit NtStatus(uint32_t value) : value_(value) {}
  std::string Message() const override;
  uint32_t value() const { return value_; }

 private:
  uint32_t value_;
};

// 0 for success, the value of an NtStatus, and for anything else an
// unexpected I/O error: a failure that no node answered with a status of its
// own is not a refusal, and a program must not take it for one.
uint32_t errToNT(const base::Error& err);

}  // namespace dokan
