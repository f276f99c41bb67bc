// Stand-in for the kernel32 call that reports a volume's free space, with the
// shape callers expect. The bytes free to the caller are statvfs's blocks
// available to unprivileged users times the fragment size.
#pragma once

#include <cstdint>

#include "platform/wintypes/wintypes.h"

namespace kernel32 {

using ULARGE_INTEGER = uint64_t;

// Fills whichever of the three counts is asked for (a null pointer skips
// it). False, with the last error set, when the path is not valid UTF-16 or
// names nothing that can be read.
wintypes::BOOL GetDiskFreeSpaceExW(const wintypes::WCHAR* directoryName,
                                   ULARGE_INTEGER* freeBytesAvailableToCaller,
                                   ULARGE_INTEGER* totalNumberOfBytes,
                                   ULARGE_INTEGER* totalNumberOfFreeBytes);

}  // namespace kernel32
