#include "platform/kernel32/disk_free_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <string>

#include "platform/winapi/last_error.h"

namespace kernel32 {
namespace {

TEST(GetDiskFreeSpaceExW, MatchesStatvfsAndFailsOnMissingPaths) {
  std::string tmp = ::testing::TempDir();
  std::u16string wide(tmp.begin(), tmp.end());  // the temporary folder's name is ASCII
  ULARGE_INTEGER free = 0, total = 0, totalFree = 0;
  ASSERT_TRUE(GetDiskFreeSpaceExW(wide.c_str(), &free, &total, &totalFree));
  struct statvfs st {};
  ASSERT_EQ(::statvfs(tmp.c_str(), &st), 0);
  // The volume's shape is fixed; its free space moves a little as other
  // tests write, far less than a wrong unit or count would move it.
  EXPECT_EQ(total, uint64_t(st.f_blocks) * st.f_frsize);
  const double want = double(st.f_bavail) * double(st.f_frsize);
  EXPECT_NEAR(double(free), want, 64.0 * 1024 * 1024);
  EXPECT_LE(free, totalFree);
  EXPECT_EQ(free % st.f_frsize, 0u);

  // Only the counts asked for are filled.
  ULARGE_INTEGER onlyFree = 0;
  EXPECT_TRUE(GetDiskFreeSpaceExW(wide.c_str(), &onlyFree, nullptr, nullptr));

  struct Case {
    std::u16string path;
    wintypes::DWORD want;
  };
  const Case cases[] = {
      {u"/no/such/folder/anywhere", winapi::ERROR_PATH_NOT_FOUND},
      {std::u16string(1, char16_t(0xD800)), winapi::ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    winapi::SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceExW(c.path.c_str(), &free, nullptr, nullptr));
    EXPECT_EQ(winapi::GetLastError(), c.want);
  }
  EXPECT_FALSE(GetDiskFreeSpaceExW(nullptr, &free, nullptr, nullptr));
}

}  // namespace
}  // namespace kernel32
