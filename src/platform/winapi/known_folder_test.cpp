#include "platform/winapi/known_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/winapi/module.h"
#include "platform/winapi/utf16.h"

namespace winapi {
namespace {

// Sets or clears one variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::optional<std::string> Folder(const KNOWNFOLDERID& id) {
  LPWSTR path = reinterpret_cast<LPWSTR>(1);
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::string> result;
  if (hr == S_OK) {
    result = Utf8FromUtf16(Utf16View(path)).value();
  } else {
    EXPECT_EQ(path, nullptr);
  }
  CoTaskMemFree(path);
  return result;
}

TEST(KnownFolderTest, FoldersFollowTheXdgVariablesAndTheirFallbacks) {
  ScopedEnv home("HOME", "/home/ann");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    ScopedEnv data("XDG_DATA_HOME", "/data");
    ScopedEnv cache("XDG_CACHE_HOME", "/cache");
    EXPECT_EQ(Folder(FOLDERID_RoamingAppData), "/cfg");
    EXPECT_EQ(Folder(FOLDERID_LocalAppData), "/data");
    EXPECT_EQ(Folder(FOLDERID_InternetCache), "/cache");
  }
  {
    // Unset, empty or relative values fall back to the folders below HOME.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", "");
    ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(Folder(FOLDERID_RoamingAppData), "/home/ann/.config");
    EXPECT_EQ(Folder(FOLDERID_LocalAppData), "/home/ann/.local/share");
    EXPECT_EQ(Folder(FOLDERID_InternetCache), "/home/ann/.cache");
  }
}

TEST(KnownFolderTest, Failures) {
  ScopedEnv home("HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(Folder(FOLDERID_LocalAppData), std::nullopt);

  LPWSTR path = nullptr;
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), E_FILE_NOT_FOUND);
  const KNOWNFOLDERID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(SHGetKnownFolderPath(unknown, 0, nullptr, &path), E_INVALIDARG);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, nullptr), E_INVALIDARG);
  CoTaskMemFree(nullptr);
}

TEST(KnownFolderTest, ReachableThroughTheSystemLibraries) {
  HMODULE shell32 = LoadLibraryExW(u"Shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE ole32 = LoadLibraryExW(u"Ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(shell32, nullptr);
  ASSERT_NE(ole32, nullptr);
  EXPECT_EQ(GetProcAddress(shell32, "SHGetKnownFolderPath"), reinterpret_cast<FARPROC>(&SHGetKnownFolderPath));
  EXPECT_EQ(GetProcAddress(ole32, "CoTaskMemFree"), reinterpret_cast<FARPROC>(&CoTaskMemFree));
}

}  // namespace
}  // namespace winapi
