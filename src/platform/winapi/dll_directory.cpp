/*
 * Keeps both library search settings in one process-wide record behind a mutex. The setters check
 * their input before taking the lock, so a refused call leaves the record as it was. Readers get a
 * copy.
 */
#include "platform/winapi/dll_directory.h"

#include <mutex>

#include "platform/winapi/last_error.h"
#include "platform/winapi/module.h"
#include "platform/winapi/utf16.h"

namespace winapi {
namespace {

struct Recorded {
  std::mutex mu;
  DllSearchSettings settings;
};

Recorded& State() {
  // Never deleted, so the record can still be used while static objects are destroyed at exit.
  static auto* state = new Recorded;
  return *state;
}

constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                               LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

}  // namespace

BOOL SetDllDirectoryW(LPCWSTR path) {
  // Stays nullopt for a null path, which is how the record tells null from an empty directory
  // name.
  std::optional<std::string> directory;
  if (path != nullptr) {
    base::Result<std::string> text = Utf8FromUtf16(Utf16View(path));
    if (!text.ok()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    directory = *text;
  }
  std::lock_guard lock(State().mu);
  State().settings.dll_directory = std::move(directory);
  return 1;
}

BOOL SetDefaultDllDirectories(DWORD directory_flags) {
  // One unknown bit refuses the whole value: 0x10800 contains the valid 0x800, but 0x10000 is
  // outside the mask.
  if (directory_flags == 0 || (directory_flags & ~kSearchFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(State().mu);
  State().settings.default_directories = directory_flags;
  return 1;
}

DllSearchSettings CurrentDllSearchSettings() {
  // The returned copy is made before the lock is released, so both settings belong to the same
  // moment.
  std::lock_guard lock(State().mu);
  return State().settings;
}

void ResetDllSearchSettings() {
  std::lock_guard lock(State().mu);
  State().settings = {};
}

}  // namespace winapi
