/*
 * Checks GlobalMemoryStatusEx against the real system and against made-up sysconf answers. The
 * replacement is process-wide, so the fixture removes it after each test.
 */
#include "platform/kernel32/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kernel32 {
namespace {

class MemoryTest : public ::testing::Test {
 protected:
  // The null pointer becomes an empty function, which brings back the system's sysconf.
  void TearDown() override { SetSysconfForTesting(nullptr); }
};

TEST_F(MemoryTest, TheSystemsOwnMemory) {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  // The total can be compared exactly, but available memory changes between calls and is only
  // checked against its bounds.
  EXPECT_EQ(status.ullTotalPhys, static_cast<DWORDLONG>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);

  MEMORYSTATUSEX unsized;
  EXPECT_FALSE(GlobalMemoryStatusEx(&unsized)) << "dwLength must be set";
  EXPECT_FALSE(GlobalMemoryStatusEx(nullptr));
}

TEST_F(MemoryTest, AReplacedSysconf) {
  struct Case {
    long pages, avail, page_size;
    bool ok;
    DWORDLONG total;
    DWORD load;
  };
  // In the first case 65536 × 4096 = 268435456 bytes, and 16384 free pages are a quarter of that,
  // so the load is 75. No free pages is a valid answer and gives 100.
  const Case cases[] = {
      {65536, 16384, 4096, true, 268435456, 75},
      {131072, 0, 4096, true, 536870912, 100},
      {-1, 10, 4096, false, 0, 0},
      {100, 10, -1, false, 0, 0},
      {0x7fffffffffffffff, 1, 4096, false, 0, 0},  // more bytes than 64 bits hold
  };
  for (const Case& c : cases) {
    // The lambda holds c by reference, so it may be called only while cases exists.
    SetSysconfForTesting([&](int name) {
      if (name == _SC_PHYS_PAGES) return c.pages;
      if (name == _SC_AVPHYS_PAGES) return c.avail;
      if (name == _SC_PAGESIZE) return c.page_size;
      return -1L;
    });
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    ASSERT_EQ(GlobalMemoryStatusEx(&status) != 0, c.ok) << c.pages;
    if (!c.ok) continue;
    EXPECT_EQ(status.ullTotalPhys, c.total);
    EXPECT_EQ(status.dwMemoryLoad, c.load);
  }
}

}  // namespace
}  // namespace kernel32
