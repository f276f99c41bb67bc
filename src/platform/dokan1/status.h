// What a program's NTSTATUS answer means to a Linux caller.
#pragma once

#include "platform/dokan1/dokan.h"

namespace dokan1 {

// Success and informational codes; warnings and errors fail.
inline bool NtSuccess(NTSTATUS status) { return status >= 0; }

// The errno for a failed status: access denied EACCES, not found ENOENT, a
// collision EEXIST, not a directory ENOTDIR, a directory EISDIR, not the same
// device EXDEV, not empty ENOTEMPTY, disk full ENOSPC, over quota EDQUOT, a
// timeout ETIMEDOUT, too large EFBIG, a few more of the same kind, and EIO for
// the rest (bad data and I/O failures among them). Never ENOSYS: the kernel would
// take that for a missing operation.
int ErrnoFromNtStatus(NTSTATUS status);

// Whether the status is one this library knows (a success, or one of the
// failures named in dokan.h); an unknown failure is worth a log line.
bool IsKnownNtStatus(NTSTATUS status);

// "0xc0000034": a status as the debug log shows it.
const char* NtStatusText(NTSTATUS status, char (&buffer)[11]);

}  // namespace dokan1
