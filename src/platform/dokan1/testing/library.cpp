/*
 * Loads the built Dokan library through the winapi layer and looks up its three entry points by
 * name, stopping at the first that is missing. The outcome is kept for the rest of the process.
 */
#include "platform/dokan1/testing/library.h"

#include "base/format.h"
#include "platform/winapi/last_error.h"
#include "platform/winapi/module.h"
#include "platform/winapi/utf16.h"

#ifndef TARN_DOKAN1_LIBRARY
#error "TARN_DOKAN1_LIBRARY must name the built library"
#endif

namespace dokan1::testing {
namespace {

template <typename F>
base::Error Resolve(winapi::HMODULE module, const char* name, F* out) {
  *out = reinterpret_cast<F>(winapi::GetProcAddress(module, name));
  if (*out == nullptr) return base::Errorf("%s not found (error %d)", name, winapi::GetLastError());
  return {};
}

base::Result<Library> Load() {
  TARN_ASSIGN_OR_RETURN(std::u16string path, winapi::Utf16FromUtf8(LibraryPath()));
  winapi::HMODULE module = winapi::LoadLibraryExW(path.c_str(), nullptr, 0);
  if (module == nullptr) {
    return base::Errorf("loading %s failed (error %d)", LibraryPath(), winapi::GetLastError());
  }
  // The module handle is dropped on return and nothing here unloads the library, so the pointers
  // outlive this call.
  Library library;
  TARN_RETURN_IF_ERROR(Resolve(module, "DokanMain", &library.main));
  TARN_RETURN_IF_ERROR(Resolve(module, "DokanRemoveMountPoint", &library.remove_mount_point));
  TARN_RETURN_IF_ERROR(Resolve(module, "DokanOpenRequestorToken", &library.open_requestor_token));
  return library;
}

}  // namespace

std::string LibraryPath() { return TARN_DOKAN1_LIBRARY; }

base::Result<Library> LoadLibrary() {
  // A local static is initialised once even when threads race to it. A failed load is kept as
  // well, so later calls repeat the same error without another try.
  static const base::Result<Library> library = Load();
  return library;
}

}  // namespace dokan1::testing
