/*
 * Reports a volume's size and free space: the path is converted to UTF-8, statvfs is asked, and
 * its block counts are multiplied by the fragment size. Each failure sets the last error and
 * returns before any output is written.
 */
#include "platform/kernel32/disk_free_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

#include "platform/winapi/last_error.h"
#include "platform/winapi/utf16.h"

namespace kernel32 {
namespace {

// A missing name and a path component that is not a directory give the same error. Codes not
// listed fall back to ERROR_INVALID_PARAMETER.
wintypes::DWORD ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return winapi::ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return winapi::ERROR_PATH_NOT_FOUND;
    case EACCES: return winapi::ERROR_ACCESS_DENIED;
    case ENOMEM: return winapi::ERROR_NOT_ENOUGH_MEMORY;
    default: return winapi::ERROR_INVALID_PARAMETER;
  }
}

// a × b, saturated: a volume's counts never reach 2^64 but nothing here
// may wrap.
uint64_t SaturatedProduct(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  // On overflow the builtin returns true and leaves the wrapped product in out, so the maximum is
  // returned in its place.
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

}  // namespace

wintypes::BOOL GetDiskFreeSpaceExW(const wintypes::WCHAR* directoryName,
                                   ULARGE_INTEGER* freeBytesAvailableToCaller,
                                   ULARGE_INTEGER* totalNumberOfBytes,
                                   ULARGE_INTEGER* totalNumberOfFreeBytes) {
  if (directoryName == nullptr) {
    winapi::SetLastError(winapi::ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto path = winapi::Utf8FromUtf16(winapi::Utf16View(directoryName));
  if (!path.ok()) {
    winapi::SetLastError(winapi::ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct statvfs st {};
  if (::statvfs(path->c_str(), &st) != 0) {
    winapi::SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  // statvfs counts blocks in units of f_frsize, not f_bsize: 1000 blocks of 4096 give 4096000
  // bytes. f_bavail leaves out blocks reserved for privileged users, while f_bfree below includes
  // them.
  if (freeBytesAvailableToCaller) *freeBytesAvailableToCaller = SaturatedProduct(st.f_bavail, st.f_frsize);
  if (totalNumberOfBytes) *totalNumberOfBytes = SaturatedProduct(st.f_blocks, st.f_frsize);
  if (totalNumberOfFreeBytes) *totalNumberOfFreeBytes = SaturatedProduct(st.f_bfree, st.f_frsize);
  return 1;
}

}  // namespace kernel32
