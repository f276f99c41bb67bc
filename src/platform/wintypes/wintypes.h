// The Windows base types, defined once for every platform stand-in (kernel32,
// winapi, winpipe), with the widths of the Windows ABI. A handle is an opaque
// pointer-sized value, as on Windows; each stand-in says what its handles
// stand for.
#pragma once

#include <cstdint>

namespace wintypes {

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using WCHAR = char16_t;  // wchar_t is 32 bits on these machines
using HANDLE = void*;

// All bits set: the failure value of handle-returning calls, and also the
// pseudo handle of the current process.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

}  // namespace wintypes
