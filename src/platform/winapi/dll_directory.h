// Library search hardening. The loader of module.h already searches for bare
// names only among the system libraries, which is what
// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) asks of Windows, and
// never in the current or the program's folder. So both calls only record what
// they were asked, for the loader's callers and for tests; a folder named by
// SetDllDirectoryW is not searched. Both are also exported by the built-in
// "kernel32.dll".
#pragma once

#include <optional>
#include <string>

#include "platform/winapi/types.h"

namespace winapi {

inline constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x00000200;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_USER_DIRS = 0x00000400;
// LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800) is in module.h.
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;

// Records `path` (null: back to the default search order; empty: the current
// folder removed from it). Always succeeds.
BOOL SetDllDirectoryW(LPCWSTR path);

// Records the default search folders. Fails with ERROR_INVALID_PARAMETER for 0
// or for bits outside the LOAD_LIBRARY_SEARCH_* flags above.
BOOL SetDefaultDllDirectories(DWORD directory_flags);

struct DllSearchSettings {
  // The last SetDllDirectoryW, as UTF-8; nullopt when never called or reset.
  std::optional<std::string> dll_directory;
  // The last accepted SetDefaultDllDirectories; 0 when never called.
  DWORD default_directories = 0;
};

DllSearchSettings CurrentDllSearchSettings();
// Forgets both, for tests.
void ResetDllSearchSettings();

}  // namespace winapi
