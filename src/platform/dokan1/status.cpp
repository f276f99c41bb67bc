/*
 * Turns NTSTATUS codes into errno values by a linear search of one constant table. The errno
 * lookup and the known-status check share that search, so a new row changes both answers at once.
 */
#include "platform/dokan1/status.h"

#include <cerrno>
#include <cstdio>

namespace dokan1 {
namespace {

struct Mapping {
  NTSTATUS status;
  int err;
};

// Every failure this library knows; those without an errno of their own give EIO.
constexpr Mapping kMappings[] = {
    {STATUS_ACCESS_DENIED, EACCES},
    {STATUS_CANNOT_DELETE, EACCES},
    {STATUS_OBJECT_NAME_NOT_FOUND, ENOENT},
    {STATUS_OBJECT_PATH_NOT_FOUND, ENOENT},
    {STATUS_NO_SUCH_FILE, ENOENT},
    {STATUS_DELETE_PENDING, ENOENT},
    {STATUS_OBJECT_NAME_COLLISION, EEXIST},
    {STATUS_NOT_A_DIRECTORY, ENOTDIR},
    {STATUS_FILE_IS_A_DIRECTORY, EISDIR},
    {STATUS_NOT_SAME_DEVICE, EXDEV},
    {STATUS_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
    {STATUS_INVALID_PARAMETER, EINVAL},
    {STATUS_OBJECT_NAME_INVALID, EINVAL},
    {STATUS_INVALID_HANDLE, EBADF},
    {STATUS_NAME_TOO_LONG, ENAMETOOLONG},
    {STATUS_DISK_FULL, ENOSPC},
    {STATUS_DISK_QUOTA_EXCEEDED, EDQUOT},
    {STATUS_IO_TIMEOUT, ETIMEDOUT},
    {STATUS_FILE_TOO_LARGE, EFBIG},
    {STATUS_NO_MEMORY, ENOMEM},
    {STATUS_MEDIA_WRITE_PROTECTED, EROFS},
    {STATUS_NOT_IMPLEMENTED, EOPNOTSUPP},
    {STATUS_NOT_SUPPORTED, EOPNOTSUPP},
    {STATUS_BUFFER_OVERFLOW, EIO},
    {STATUS_NO_MORE_FILES, EIO},
    {STATUS_END_OF_FILE, EIO},
    {STATUS_BUFFER_TOO_SMALL, EIO},
    {STATUS_INTERNAL_ERROR, EIO},
    {STATUS_DEVICE_DATA_ERROR, EIO},
    {STATUS_UNEXPECTED_IO_ERROR, EIO},
};

// Null when the status has no row. Success codes have none, so they come back null too.
const Mapping* Find(NTSTATUS status) {
  for (const Mapping& m : kMappings) {
    if (m.status == status) return &m;
  }
  return nullptr;
}

}  // namespace

int ErrnoFromNtStatus(NTSTATUS status) {
  const Mapping* m = Find(status);
  // A success code would also end up as EIO here, so callers test NtSuccess first.
  return m != nullptr ? m->err : EIO;
}

bool IsKnownNtStatus(NTSTATUS status) { return NtSuccess(status) || Find(status) != nullptr; }

// The 11 bytes are "0x", eight digits and the terminator. The cast makes a negative status print
// as its 32 bits. The result points into the caller's buffer and lives as long as it does.
const char* NtStatusText(NTSTATUS status, char (&buffer)[11]) {
  std::snprintf(buffer, sizeof(buffer), "0x%08x", static_cast<unsigned>(status));
  return buffer;
}

}  // namespace dokan1
