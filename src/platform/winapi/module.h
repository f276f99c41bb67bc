// Loading libraries at run time and resolving their functions.
//
// A name with a "/" or "\" is a path: a relative one is taken from the current
// directory, and the file is loaded from exactly there. A bare name such as
// "DOKAN1.DLL" is looked up only among the system libraries: the built-in
// stand-ins for "advapi32.dll", "kernel32.dll", "ole32.dll", "user32.dll" and
// "shell32.dll", then
// lib<name>.so (lower case, without ".dll") in SystemDirectory(). Nothing is ever
// searched for along the loader's path. Loaded libraries stay loaded.
#pragma once

#include <string>

#include "platform/winapi/types.h"

namespace winapi {

inline constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;

// The module, or null with the last error set (ERROR_MOD_NOT_FOUND when there
// is no such file, ERROR_BAD_EXE_FORMAT when it cannot be loaded,
// ERROR_INVALID_PARAMETER for a null or malformed name). `file` is unused.
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);

// The exported function, or null with ERROR_PROC_NOT_FOUND (or
// ERROR_INVALID_HANDLE for a handle that LoadLibraryExW did not give).
FARPROC GetProcAddress(HMODULE module, const char* name);

// String resource `id` of `module`. With `buffer_max` 0, `buffer` receives a
// read-only pointer to the text instead; otherwise at most buffer_max - 1 units
// and a zero are copied. Returns the number of units, or 0 with the last error
// set when there is no such string.
int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int buffer_max);

// The directory that holds the system libraries of these machines.
std::string SystemDirectory();

}  // namespace winapi
