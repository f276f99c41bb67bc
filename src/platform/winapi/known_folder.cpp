#include "platform/winapi/known_folder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/winapi/utf16.h"

namespace winapi {
namespace {

struct FolderMapping {
  const KNOWNFOLDERID* id;
  const char* variable;
  const char* below_home;
};

constexpr FolderMapping kFolders[] = {
    {&FOLDERID_RoamingAppData, "XDG_CONFIG_HOME", "/.config"},
    {&FOLDERID_LocalAppData, "XDG_DATA_HOME", "/.local/share"},
    {&FOLDERID_InternetCache, "XDG_CACHE_HOME", "/.cache"},
};

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string FolderPath(const FolderMapping& folder) {
  if (const char* value = std::getenv(folder.variable); IsAbsolute(value)) return value;
  if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return std::string(home) + folder.below_home;
  return {};
}

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD flags, HANDLE token, LPWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  const FolderMapping* folder = nullptr;
  for (const FolderMapping& f : kFolders) {
    if (*f.id == rfid) folder = &f;
  }
  if (folder == nullptr) return E_INVALIDARG;
  const std::string text = FolderPath(*folder);
  if (text.empty()) return E_FILE_NOT_FOUND;
  base::Result<std::u16string> wide = Utf16FromUtf8(text);
  if (!wide.ok()) return E_FILE_NOT_FOUND;
  auto* buffer = static_cast<char16_t*>(std::malloc((wide->size() + 1) * sizeof(char16_t)));
  if (buffer == nullptr) return E_FILE_NOT_FOUND;
  std::memcpy(buffer, wide->data(), wide->size() * sizeof(char16_t));
  buffer[wide->size()] = 0;
  *path = buffer;
  return S_OK;
}

void CoTaskMemFree(void* memory) { std::free(memory); }

}  // namespace winapi
