// Stand-in for the console control handler calls. SIGINT arrives as
// CTRL_C_EVENT and SIGTERM as CTRL_CLOSE_EVENT; a thread of its own, started
// by the first SetConsoleCtrlHandler that adds a handler and joined as the
// process exits, calls the handlers, newest first, until one returns nonzero. GenerateConsoleCtrlEvent raises an
// event as the signal would, which is how tests interrupt the process.
#pragma once

#include "platform/wintypes/wintypes.h"

namespace kernel32 {

using wintypes::BOOL;
using wintypes::DWORD;

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrl_type);

// Adds (add nonzero) or removes a handler. From the first add on, SIGINT and
// SIGTERM no longer end the process by themselves. 0 for a null handler
// or a removal of one not added.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// Delivers CTRL_C_EVENT or CTRL_BREAK_EVENT to the handlers; the process
// group is not looked at. 0 for any other event.
BOOL GenerateConsoleCtrlEvent(DWORD ctrl_event, DWORD process_group_id);

}  // namespace kernel32
