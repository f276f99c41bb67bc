#include "platform/winapi/module.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/winapi/last_error.h"
#include "platform/winapi/sid.h"

namespace winapi {
namespace {

TEST(ModuleTest, BuiltInSystemLibrariesResolveTheirFunctions) {
  HMODULE advapi = LoadLibraryExW(u"ADVAPI32.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(advapi, nullptr);
  EXPECT_EQ(LoadLibraryExW(u"advapi32.dll", nullptr, 0), advapi);  // the same module again
  auto equal_sid = reinterpret_cast<BOOL (*)(PSID, PSID)>(GetProcAddress(advapi, "EqualSid"));
  ASSERT_NE(equal_sid, nullptr);
  auto a = UnixUserSid(1);
  EXPECT_TRUE(equal_sid(a.data(), a.data()));

  EXPECT_EQ(GetProcAddress(advapi, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(advapi, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int not_a_module = 0;
  EXPECT_EQ(GetProcAddress(&not_a_module, "EqualSid"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ModuleTest, NewFolderNameThroughLoadString) {
  HMODULE user32 = LoadLibraryExW(u"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE shell32 = LoadLibraryExW(u"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(user32, nullptr);
  ASSERT_NE(shell32, nullptr);
  auto load_string =
      reinterpret_cast<int (*)(HMODULE, UINT, LPWSTR, int)>(GetProcAddress(user32, "LoadStringW"));
  ASSERT_NE(load_string, nullptr);

  // A buffer length of 0 hands back a read-only pointer to the text.
  const char16_t* text = nullptr;
  EXPECT_EQ(load_string(shell32, 16888, reinterpret_cast<LPWSTR>(&text), 0), 10);
  EXPECT_EQ(std::u16string(text), u"New folder");

  char16_t buffer[5];
  EXPECT_EQ(load_string(shell32, 16888, buffer, 5), 4);
  EXPECT_EQ(std::u16string(buffer), u"New ");

  EXPECT_EQ(load_string(shell32, 1, buffer, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(load_string(user32, 16888, buffer, 5), 0);
}

TEST(ModuleTest, LoadFailures) {
  struct Case {
    const char16_t* name;
    DWORD flags;
    DWORD error;
  };
  const Case cases[] = {
      {nullptr, 0, ERROR_INVALID_PARAMETER},
      {u"", 0, ERROR_INVALID_PARAMETER},
      {u"\xd800.dll", 0, ERROR_INVALID_PARAMETER},
      // Bare names are only system libraries, never searched for elsewhere.
      {u"libc.so.6", LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_MOD_NOT_FOUND},
      {u"nosuchlibrary.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_MOD_NOT_FOUND},
      {u"C:\\WINDOWS\\SYSTEM32\\DOKAN1.DLL", 0, ERROR_MOD_NOT_FOUND},
      {u"/no/such/library.so", 0, ERROR_MOD_NOT_FOUND},
      {u"/tmp", 0, ERROR_MOD_NOT_FOUND},
      {u"/proc/self/status", 0, ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryExW(c.name, nullptr, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
}  // namespace winapi
