/*
 * Tests the service-info record and the narrowing of the library search path. The record is
 * compared as exact text and then written over a real file in a temporary folder. The search-path
 * tests run the real lookup once and then pass in lookups that fail at a chosen point, to see
 * which error comes back and how much has already taken effect. Those settings belong to the whole
 * process, so each of these tests resets them at its start and end.
 */
#include <gtest/gtest.h>

#include "libob/startup/safer_dll.h"
#include "libob/startup/service_info.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"
#include "platform/winapi/dll_directory.h"
#include "platform/winapi/last_error.h"

namespace libob {
namespace {

using testing::Mode;
using testing::ReadFile;
using testing::RecordingLogger;
using testing::TempDir;

TEST(ServiceInfoTest, KeysInFieldOrder) {
  EXPECT_EQ(NewServiceInfo("1.0.2", "", "L", 42).ToJSON(),
            "{\n  \"version\": \"1.0.2\",\n  \"label\": \"L\",\n  \"pid\": 42\n}");
  EXPECT_EQ(NewServiceInfo("1.0.2", "", "", 0).ToJSON(), "{\n  \"version\": \"1.0.2\"\n}");
  EXPECT_EQ(NewServiceInfo("1.0.2", "20240101120000+a1b2c3", "", 7).Version, "1.0.2-20240101120000+a1b2c3");
  EXPECT_EQ(NewServiceInfo("", "", "", 0).ToJSON(), "{}");
  EXPECT_EQ(NewServiceInfo("1", "", "a\"<b>", 0).ToJSON(), "{\n  \"version\": \"1\",\n  \"label\": \"a\\\"\\u003cb\\u003e\"\n}");
}

TEST(ServiceInfoTest, WriteFileReplacesTheFile) {
  TempDir dir;
  RecordingLogger log;
  const std::string path = dir / "tarn.info";
  // The old content shows that an existing file is replaced, not added to.
  testing::WriteFile(path, "old");
  ASSERT_FALSE(NewServiceInfo("1.0.2", "", "L", 42).WriteFile(path, log));
  EXPECT_EQ(ReadFile(path), "{\n  \"version\": \"1.0.2\",\n  \"label\": \"L\",\n  \"pid\": 42\n}");
  EXPECT_EQ(Mode(path), 0644);
  // The target is the sole name left, so the temporary file is gone after a successful save.
  EXPECT_EQ(testing::Names(dir.path()), std::vector<std::string>{"tarn.info"});
  // The parent folder does not exist, and the save reports that as an error instead of creating
  // it.
  EXPECT_TRUE(NewServiceInfo("1", "", "", 0).WriteFile(dir / "missing/tarn.info", log));
}

TEST(SaferDLLLoadingTest, NarrowsTheSearchPath) {
  winapi::ResetDllSearchSettings();
  EXPECT_FALSE(SaferDLLLoading());
  EXPECT_EQ(winapi::CurrentDllSearchSettings().dll_directory, "");
  EXPECT_EQ(winapi::CurrentDllSearchSettings().default_directories, 0x800u);
  winapi::ResetDllSearchSettings();
}

TEST(SaferDLLLoadingTest, WithoutSetDefaultDllDirectories) {
  winapi::ResetDllSearchSettings();
  // Gives null without setting the error, as a lookup may, and the real procedure for the other
  // name.
  auto old_windows = [](const char* library, const char* name, base::Error& err) -> Proc {
    if (std::string_view(name) == "SetDefaultDllDirectories") return nullptr;
    return reinterpret_cast<Proc>(&winapi::SetDllDirectoryW);
  };
  base::Error err = SaferDLLLoadingWith(old_windows);
  EXPECT_EQ(err.Message(), "SetDefaultDllDirectories not found - please install KB2533623 for safer DLL loading");
  EXPECT_EQ(winapi::CurrentDllSearchSettings().dll_directory, "");  // already removed
  winapi::ResetDllSearchSettings();
}

TEST(SaferDLLLoadingTest, Failures) {
  winapi::ResetDllSearchSettings();
  auto no_kernel32 = [](const char*, const char*, base::Error& err) -> Proc {
    err = base::NewError("The specified module could not be found.");
    return nullptr;
  };
  // The lookup's own error comes back unchanged, not the "not found" text used when there is none.
  EXPECT_EQ(SaferDLLLoadingWith(no_kernel32).Message(), "The specified module could not be found.");
  // nullopt means never set, unlike the "" that a completed first step leaves behind.
  EXPECT_EQ(winapi::CurrentDllSearchSettings().dll_directory, std::nullopt);

  // Static, so that the lookup below can name it without capturing it; a plain function pointer is
  // needed for the cast to Proc.
  static winapi::BOOL (*refuse)(winapi::DWORD) = [](winapi::DWORD) -> winapi::BOOL {
    // Sets the last error before returning 0, as a failing system call does, since the caller
    // builds its error from it.
    winapi::SetLastError(winapi::ERROR_ACCESS_DENIED);
    return 0;
  };
  auto refusing = [](const char*, const char* name, base::Error&) -> Proc {
    if (std::string_view(name) == "SetDefaultDllDirectories") return reinterpret_cast<Proc>(refuse);
    return reinterpret_cast<Proc>(&winapi::SetDllDirectoryW);
  };
  EXPECT_EQ(SaferDLLLoadingWith(refusing).Message(), "Access is denied.");
  winapi::ResetDllSearchSettings();
}

}  // namespace
}  // namespace libob
