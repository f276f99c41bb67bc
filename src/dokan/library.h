// Loading the Dokan library at run time and its process-wide entry points.
//
// Only absolute paths are loaded: an explicit path must be absolute, and
// without one "DOKAN1.DLL" is taken from the system directory. The entry points
// are written by the loader and read without a lock; loading happens before
// the first use on each path, and the library is never released.
#pragma once

#include <cstdint>

#include "platform/dokan1/dokan.h"

namespace dokan {

struct EntryPoints {
  DokanRemoveMountPointFunction DokanRemoveMountPoint = nullptr;
  DokanOpenRequestorTokenFunction DokanOpenRequestorToken = nullptr;
  DokanMainFunction DokanMain = nullptr;
};

// How the loader reaches the system; tests swap in a recording fake.
struct ModuleCalls {
  void* (*LoadLibraryExW)(const char16_t* name, uint32_t flags);
  void* (*GetProcAddress)(void* module, const char* name);
  uint32_t (*GetLastError)();
};

// 0 on success, else a Windows error code. `path` may be null.
uint32_t tarnLibdokanLoadLibrary(const char16_t* path);

// Non-zero on success; 0 when it failed or the library was never loaded.
int32_t tarnLibdokan_RemoveMountPoint(const char16_t* mount_point);

// A token handle, or the invalid handle value when it failed or the library
// was never loaded.
void* tarnLibdokan_OpenRequestorToken(DOKAN_FILE_INFO* file_info);

const EntryPoints& LoadedEntryPoints();

// Test seams: the calls the loader makes (null restores the system's), and
// the entry points themselves.
void SetModuleCallsForTesting(const ModuleCalls* calls);
void SetEntryPointsForTesting(const EntryPoints& entry_points);

}  // namespace dokan
