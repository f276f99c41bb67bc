/*
 * Checks that the search settings are recorded, that the built-in kernel32.dll exports the two
 * setters, and how system error codes turn into text.
 */
#include "platform/winapi/dll_directory.h"

#include <gtest/gtest.h>

#include "platform/winapi/last_error.h"
#include "platform/winapi/module.h"
#include "platform/winapi/system_error.h"

namespace winapi {
namespace {

TEST(DllDirectoryTest, CallsAreRecorded) {
  // The record is shared by the whole process, so the test clears it first and again at the end.
  ResetDllSearchSettings();
  EXPECT_EQ(CurrentDllSearchSettings().dll_directory, std::nullopt);
  EXPECT_EQ(CurrentDllSearchSettings().default_directories, 0u);

  EXPECT_TRUE(SetDllDirectoryW(u""));
  EXPECT_EQ(CurrentDllSearchSettings().dll_directory, "");
  EXPECT_TRUE(SetDllDirectoryW(nullptr));
  EXPECT_EQ(CurrentDllSearchSettings().dll_directory, std::nullopt);

  EXPECT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
  EXPECT_EQ(CurrentDllSearchSettings().default_directories, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // No flags, a single unknown bit, and a valid flag mixed with an unknown one.
  for (DWORD bad : {0u, 0x1u, 0x800u | 0x10000u}) {
    // Cleared each time, so a code left by the previous round cannot satisfy the check.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetDefaultDllDirectories(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The refused calls did not disturb the value accepted earlier.
  EXPECT_EQ(CurrentDllSearchSettings().default_directories, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ResetDllSearchSettings();
}

TEST(DllDirectoryTest, ExportedByKernel32) {
  HMODULE kernel32 = LoadLibraryExW(u"kernel32.dll", nullptr, 0);
  ASSERT_NE(kernel32, nullptr);
  // Comparing addresses proves that a lookup by name leads to the same function, and so to the
  // same record.
  EXPECT_EQ(GetProcAddress(kernel32, "SetDllDirectoryW"), reinterpret_cast<FARPROC>(&SetDllDirectoryW));
  EXPECT_EQ(GetProcAddress(kernel32, "SetDefaultDllDirectories"),
            reinterpret_cast<FARPROC>(&SetDefaultDllDirectories));
}

TEST(SystemErrorTest, Texts) {
  EXPECT_EQ(SystemError(ERROR_MOD_NOT_FOUND).Message(), "The specified module could not be found.");
  // A code without a known text falls back to a message with its number.
  EXPECT_EQ(SystemError(4242).Message(), "Winapi error #4242");
  SetLastError(ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(LastSystemError().Message(), "The specified procedure could not be found.");
}

}  // namespace
}  // namespace winapi
