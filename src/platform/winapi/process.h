// Ending the process.
#pragma once

#include "platform/winapi/types.h"

namespace winapi {

// Ends the process at once with `exit_code`, after flushing standard output
// and error; no other clean-up runs.
[[noreturn]] void ExitProcess(UINT exit_code);

}  // namespace winapi
