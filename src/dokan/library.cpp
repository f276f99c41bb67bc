#include "dokan/library.h"

#include <string_view>

#include "platform/winapi/last_error.h"
#include "platform/winapi/module.h"

namespace dokan {
namespace {

void* SystemLoad(const char16_t* name, uint32_t flags) {
  return winapi::LoadLibraryExW(name, nullptr, flags);
}
void* SystemFind(void* module, const char* name) {
  return reinterpret_cast<void*>(winapi::GetProcAddress(module, name));
}
uint32_t SystemLastError() { return winapi::GetLastError(); }

const ModuleCalls kSystemCalls = {SystemLoad, SystemFind, SystemLastError};
const ModuleCalls* g_calls = &kSystemCalls;
EntryPoints g_entry_points;

bool IsAbsolute(std::u16string_view path) {
  if (!path.empty() && (path[0] == u'/' || path[0] == u'\\')) return true;
  return path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

bool HasSeparator(std::u16string_view path) {
  return path.find_first_of(u"/\\") != std::u16string_view::npos;
}

template <typename F>
bool Resolve(void* module, const char* name, F& slot) {
  void* found = g_calls->GetProcAddress(module, name);
  if (found == nullptr) return false;
  slot = reinterpret_cast<F>(found);
  return true;
}

}  // namespace

uint32_t tarnLibdokanLoadLibrary(const char16_t* path) {
  void* module = nullptr;
  if (path != nullptr) {
    const std::u16string_view p(path);
    // A relative path would depend on the current directory: refuse it.
    if (HasSeparator(p) && !IsAbsolute(p)) return winapi::ERROR_INVALID_PARAMETER;
    module = g_calls->LoadLibraryExW(path, HasSeparator(p) ? 0 : winapi::LOAD_LIBRARY_SEARCH_SYSTEM32);
  } else {
    module = g_calls->LoadLibraryExW(u"DOKAN1.DLL", winapi::LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (module == nullptr) return g_calls->GetLastError();
  if (!Resolve(module, "DokanRemoveMountPoint", g_entry_points.DokanRemoveMountPoint) ||
      !Resolve(module, "DokanOpenRequestorToken", g_entry_points.DokanOpenRequestorToken) ||
      !Resolve(module, "DokanMain", g_entry_points.DokanMain)) {
    return g_calls->GetLastError();
  }
  return 0;
}

int32_t tarnLibdokan_RemoveMountPoint(const char16_t* mount_point) {
  if (g_entry_points.DokanRemoveMountPoint == nullptr) return 0;
  return g_entry_points.DokanRemoveMountPoint(mount_point);
}

void* tarnLibdokan_OpenRequestorToken(DOKAN_FILE_INFO* file_info) {
  if (g_entry_points.DokanOpenRequestorToken == nullptr) return winapi::INVALID_HANDLE_VALUE;
  return g_entry_points.DokanOpenRequestorToken(file_info);
}

const EntryPoints& LoadedEntryPoints() { return g_entry_points; }

void SetModuleCallsForTesting(const ModuleCalls* calls) {
  g_calls = calls != nullptr ? calls : &kSystemCalls;
}

void SetEntryPointsForTesting(const EntryPoints& entry_points) { g_entry_points = entry_points; }

}  // namespace dokan
