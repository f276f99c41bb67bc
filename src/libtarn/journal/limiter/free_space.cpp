/*
 * Asks Windows for the free space of the volume that holds a path. getDiskLimits gives the
 * unsigned figures; defaultGetFreeBytesAndFiles calls it and narrows them to signed counts,
 * passing an error on with both counts at 0.
 */
#include "libtarn/journal/limiter/free_space.h"

#include <limits>

#include "platform/kernel32/disk_free_space.h"
#include "platform/winapi/system_error.h"
#include "platform/winapi/utf16.h"

namespace libtarn {
namespace {

constexpr int64_t kMaxBytes = std::numeric_limits<int64_t>::max();

int64_t saturatedSigned(uint64_t v) {
  return v > static_cast<uint64_t>(kMaxBytes) ? kMaxBytes : static_cast<int64_t>(v);
}

}  // namespace

std::tuple<uint64_t, uint64_t, base::Error> getDiskLimits(const std::string& path) {
  auto wide = winapi::Utf16FromUtf8(path);
  if (!wide.ok()) return {0, 0, base::Wrap(wide.error())};
  kernel32::ULARGE_INTEGER freeToCaller = 0;
  if (!kernel32::GetDiskFreeSpaceExW(wide->c_str(), &freeToCaller, nullptr, nullptr)) {
    // The system error is read right after the failed call, before another call can replace it.
    return {0, 0, base::Wrap(winapi::LastSystemError())};
  }
  return {freeToCaller, static_cast<uint64_t>(kMaxBytes), {}};
}

std::tuple<int64_t, int64_t, base::Error> defaultGetFreeBytesAndFiles(const std::string& path) {
  auto [freeBytes, freeFiles, err] = getDiskLimits(path);
  if (err) return {0, 0, err};
  return {saturatedSigned(freeBytes), saturatedSigned(freeFiles), {}};
}

}  // namespace libtarn
