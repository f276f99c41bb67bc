// The library is found the ways a program looks for it.
#include "platform/dokan1/testing/library.h"

#include <gtest/gtest.h>

#include "platform/winapi/last_error.h"
#include "platform/winapi/module.h"

namespace dokan1 {
namespace {

TEST(LibraryTest, LoadsByAbsolutePathAndByItsWindowsName) {
  auto loaded = testing::LoadLibrary();
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_EQ(testing::LibraryPath().front(), '/');

  // Without a path the program asks the system directory for "DOKAN1.DLL".
  winapi::HMODULE module =
      winapi::LoadLibraryExW(u"DOKAN1.DLL", nullptr, winapi::LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(module, nullptr) << winapi::GetLastError();
  EXPECT_EQ(reinterpret_cast<DokanMainFunction>(winapi::GetProcAddress(module, "DokanMain")),
            loaded->main);
  for (const char* name : {"DokanRemoveMountPoint", "DokanOpenRequestorToken"}) {
    EXPECT_NE(winapi::GetProcAddress(module, name), nullptr) << name;
  }
  EXPECT_EQ(winapi::GetProcAddress(module, "NoSuchFunction"), nullptr);
}

}  // namespace
}  // namespace dokan1
