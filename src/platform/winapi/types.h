// The Windows base types that the front end's platform calls take, with the
// widths of the 32-bit Windows ABI. UTF-16 text is char16_t (wchar_t is 32 bits
// on these machines).
#pragma once

#include <cstdint>

namespace winapi {

using BOOL = int32_t;
using BYTE = uint8_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using HANDLE = void*;
using HMODULE = void*;
using PSID = void*;
using FARPROC = void (*)();

// All bits set: the failure value of handle-returning calls, and also the
// pseudo handle of the current process.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

}  // namespace winapi
