#include "platform/dokan1/status.h"

#include <cerrno>
#include <cstdio>

namespace dokan1 {

int ErrnoFromNtStatus(NTSTATUS status) {
  switch (status) {
    case STATUS_ACCESS_DENIED:
    case STATUS_CANNOT_DELETE:
      return EACCES;
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_OBJECT_PATH_NOT_FOUND:
    case STATUS_NO_SUCH_FILE:
    case STATUS_DELETE_PENDING:
      return ENOENT;
    case STATUS_OBJECT_NAME_COLLISION:
      return EEXIST;
    case STATUS_NOT_A_DIRECTORY:
      return ENOTDIR;
    case STATUS_FILE_IS_A_DIRECTORY:
      return EISDIR;
    case STATUS_NOT_SAME_DEVICE:
      return EXDEV;
    case STATUS_DIRECTORY_NOT_EMPTY:
      return ENOTEMPTY;
    case STATUS_INVALID_PARAMETER:
    case STATUS_OBJECT_NAME_INVALID:
      return EINVAL;
    case STATUS_INVALID_HANDLE:
      return EBADF;
    case STATUS_NAME_TOO_LONG:
      return ENAMETOOLONG;
    case STATUS_DISK_FULL:
      return ENOSPC;
    case STATUS_NO_MEMORY:
      return ENOMEM;
    case STATUS_MEDIA_WRITE_PROTECTED:
      return EROFS;
    case STATUS_NOT_IMPLEMENTED:
    case STATUS_NOT_SUPPORTED:
      return EOPNOTSUPP;
    default:
      return EIO;
  }
}

const char* NtStatusText(NTSTATUS status, char (&buffer)[11]) {
  std::snprintf(buffer, sizeof(buffer), "0x%08x", static_cast<unsigned>(status));
  return buffer;
}

}  // namespace dokan1
