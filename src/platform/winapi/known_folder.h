// Windows known folders, served from the XDG base directories of these
// machines:
//   FOLDERID_RoamingAppData  XDG_CONFIG_HOME, else $HOME/.config
//   FOLDERID_LocalAppData    XDG_DATA_HOME,   else $HOME/.local/share
//   FOLDERID_InternetCache   XDG_CACHE_HOME,  else $HOME/.cache
// A variable counts only when it holds an absolute path, as the XDG rules say.
// Both calls are also exported by the built-in "shell32.dll" and "ole32.dll"
// (see module.h).
#pragma once

#include <cstdint>

#include "platform/winapi/types.h"

namespace winapi {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend bool operator==(const GUID&, const GUID&) = default;
};
using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;
using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): the folder has no path here.
inline constexpr HRESULT E_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002);

// {3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}
inline constexpr KNOWNFOLDERID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
// {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
// {352481E8-33BE-4251-BA85-6007CAEDCF9D}
inline constexpr KNOWNFOLDERID FOLDERID_InternetCache = {
    0x352481E8, 0x33BE, 0x4251, {0xBA, 0x85, 0x60, 0x07, 0xCA, 0xED, 0xCF, 0x9D}};

// On S_OK, *path is a zero-terminated UTF-16 path that the caller frees with
// CoTaskMemFree. On failure *path is null: E_INVALIDARG for a null `path` or an
// unknown folder, E_FILE_NOT_FOUND when neither the variable nor HOME gives an
// absolute path. `flags` and `token` are not used.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD flags, HANDLE token, LPWSTR* path);

// Frees memory that SHGetKnownFolderPath handed out; null is allowed.
void CoTaskMemFree(void* memory);

}  // namespace winapi
