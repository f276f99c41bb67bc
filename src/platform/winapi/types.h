// The Windows base types that the front end's platform calls take, with the
// widths of the 32-bit Windows ABI. UTF-16 text is char16_t (wchar_t is 32 bits
// on these machines).
#pragma once

#include <cstdint>

#include "platform/wintypes/wintypes.h"

namespace winapi {

using wintypes::BOOL;
using wintypes::BYTE;
using wintypes::DWORD;
using wintypes::HANDLE;
using wintypes::INVALID_HANDLE_VALUE;
using wintypes::UINT;
using wintypes::WCHAR;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using HMODULE = void*;
using PSID = void*;
using FARPROC = void (*)();

}  // namespace winapi
