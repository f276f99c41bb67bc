/*
 * Translates between Windows file information and Linux stat fields, joining the 32-bit halves of
 * sizes, times and file numbers into 64-bit values and splitting times again on the way back; it
 * keeps no state.
 */
#include "platform/dokan1/file_stat.h"

#include "platform/winapi/filetime.h"

namespace dokan1 {
namespace {

uint64_t FileTimeValue(const FILETIME& t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; }

}  // namespace

mode_t ModeFromAttributes(uint32_t attributes) {
  const bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return S_IFDIR | (read_only ? 0555 : 0755);
  return S_IFREG | (read_only ? 0444 : 0644);
}

void StatFromInformation(const BY_HANDLE_FILE_INFORMATION& info, uint32_t block_size,
                         struct stat* st) {
  const uint64_t size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  st->st_mode = ModeFromAttributes(info.dwFileAttributes);
  st->st_nlink = info.nNumberOfLinks == 0 ? 1 : info.nNumberOfLinks;
  // off_t is signed, so a size above INT64_MAX is capped instead of turning negative.
  st->st_size = static_cast<off_t>(size > INT64_MAX ? INT64_MAX : size);
  st->st_blksize = block_size;
  // Counted in 512-byte units whatever st_blksize says, rounded up: 513 bytes give (513 + 511) /
  // 512 = 2, and an empty file gives 0.
  st->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  st->st_atim = TimespecFromFileTime(info.ftLastAccessTime);
  st->st_mtim = TimespecFromFileTime(info.ftLastWriteTime);
  const uint64_t written = FileTimeValue(info.ftLastWriteTime);
  const uint64_t created = FileTimeValue(info.ftCreationTime);
  // The raw tick counts are compared; on a tie the write time stands.
  st->st_ctim = created > written ? TimespecFromFileTime(info.ftCreationTime) : st->st_mtim;
  st->st_ino = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
}

timespec TimespecFromFileTime(const FILETIME& t) {
  const base::Time time = winapi::TimeFromFileTime(FileTimeValue(t));
  return timespec{static_cast<time_t>(time.Unix()), time.Nanosecond()};
}

FILETIME FileTimeFromTimespec(const timespec& t) {
  const uint64_t v = winapi::FileTimeFromTime(base::Time::FromUnix(t.tv_sec, t.tv_nsec));
  // FILETIME holds the low half first; the first cast keeps just the low 32 bits.
  return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

}  // namespace dokan1
