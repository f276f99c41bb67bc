/*
 * Checks known instants in both directions, then the ends of the range.
 */
#include "platform/winapi/filetime.h"

#include <gtest/gtest.h>

namespace winapi {
namespace {

TEST(FileTimeTest, CountsTicksSince1601) {
  struct Case {
    int64_t unix_seconds;
    int64_t nanos;
    uint64_t filetime;
  };
  // One second and 500 ns after the Unix epoch is 11644473601 × 10000000 + 5 ticks.
  const Case cases[] = {
      {0, 0, 116444736000000000ull},
      {1, 500, 116444736010000005ull},
      {-11644473600, 0, 0},                      // 1601-01-01 itself
      {1700000000, 123456789, 133444736001234567ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTimeFromTime(base::Time::FromUnix(c.unix_seconds, c.nanos)), c.filetime);
    // 0 does not convert back to 1601 but to the Unix epoch, so that case is checked one way only.
    if (c.filetime != 0) {
      const base::Time t = TimeFromFileTime(c.filetime);
      EXPECT_EQ(t.Unix(), c.unix_seconds);
      // The round trip keeps whole ticks: 123456789 ns comes back as 123456700.
      EXPECT_EQ(t.Nanosecond(), c.nanos / 100 * 100);
    }
  }
}

TEST(FileTimeTest, EdgesOfTheRange) {
  EXPECT_EQ(FileTimeFromTime(base::Time()), 0u);  // year 1 is before 1601
  EXPECT_EQ(FileTimeFromTime(base::Time::FromUnix(-11644473601)), 0u);
  EXPECT_EQ(TimeFromFileTime(0), base::Time::FromUnix(0));
  // The largest FILETIME is far in the future, not an overflow.
  EXPECT_GT(TimeFromFileTime(~uint64_t{0}).Unix(), 1700000000);
}

}  // namespace
}  // namespace winapi
