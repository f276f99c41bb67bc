// Stand-ins for the kernel32 console and standard-handle calls, with the
// shapes callers expect. A handle stands for a file descriptor here; console
// text attributes show as ANSI escapes on a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes/wintypes.h"

namespace kernel32 {

using wintypes::BOOL;
using wintypes::DWORD;
using wintypes::HANDLE;
using wintypes::INVALID_HANDLE_VALUE;
using wintypes::WORD;

// The handle of a file descriptor and back, as the C runtime converts them;
// -1 and INVALID_HANDLE_VALUE stand for each other.
HANDLE HandleFromFd(int fd);
int FdFromHandle(HANDLE handle);
inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// The handle behind a standard stream, or INVALID_HANDLE_VALUE.
HANDLE GetStdHandle(DWORD std_handle);

// Makes `handle` the standard stream: what anything writes to it afterwards
// goes to `handle`. False on failure.
BOOL SetStdHandle(DWORD std_handle, HANDLE handle);

// Succeeds only for an interactive console (a terminal).
BOOL GetConsoleMode(HANDLE console, DWORD* mode);

// Sets the colours of text written to the console after it. Nothing happens,
// and the result is false, when the handle is not a console.
BOOL SetConsoleTextAttribute(HANDLE console, WORD attributes);

// The ANSI escape that shows a console attribute: the low four bits are the
// text colour (blue 1, green 2, red 4, intensity 8), the next four the
// background. 7, grey on black, is the terminal's own default.
std::string AnsiForAttribute(WORD attributes);

}  // namespace kernel32
