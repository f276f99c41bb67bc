// Windows file information as Linux stat fields.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/dokan1/dokan.h"

namespace dokan1 {

// The type and permission bits for the attributes: a directory (also a
// directory reparse point, which the program resolves itself) or a regular
// file; read-only removes the write bits.
mode_t ModeFromAttributes(uint32_t attributes);

// Type, permissions, size, links (at least 1), times, and as the inode number
// the program's file index (0 when it gives none), which the mount's own
// number replaces before any answer. Owner is left alone.
// Windows keeps no change time: the change time is the later of the last
// write and the creation, as a change is never older than either (and a
// program may keep its change time as the creation time).
void StatFromInformation(const BY_HANDLE_FILE_INFORMATION& info, uint32_t block_size,
                         struct stat* st);

timespec TimespecFromFileTime(const FILETIME& t);
FILETIME FileTimeFromTimespec(const timespec& t);

}  // namespace dokan1
