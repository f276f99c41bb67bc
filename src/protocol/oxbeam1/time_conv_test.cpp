#include "protocol/oxbeam1/time_conv.h"

#include <gtest/gtest.h>

#include <limits>

namespace oxbeam1 {
namespace {

TEST(TimeConvTest, ZeroIsTheZeroPointInTime) {
  EXPECT_TRUE(ToTime(0).IsZero());
  EXPECT_TRUE(IsZero(0));
  EXPECT_EQ(UnixSeconds(0), -62135596800);
  EXPECT_EQ(ToTime(0).Unix(), UnixSeconds(0));
}

TEST(TimeConvTest, MillisecondsFromTheEpoch) {
  struct Case {
    Time t;
    int64_t seconds, millis, micros;
  };
  const Case cases[] = {
      {1, 0, 1, 1000},
      {-1, -1, -1, -1000},
      {999, 0, 999, 999000},
      {1000, 1, 1000, 1000000},
      {-1000, -1, -1000, -1000000},
      {-1001, -2, -1001, -1001000},
      {1500000000123, 1500000000, 1500000000123, 1500000000123000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(UnixSeconds(c.t), c.seconds);
    EXPECT_EQ(UnixMilliseconds(c.t), c.millis);
    EXPECT_EQ(UnixMicroseconds(c.t), c.micros);
    EXPECT_EQ(ToTime(c.t).UnixMilli(), c.t);
    EXPECT_FALSE(IsZero(c.t));
  }
}

TEST(TimeConvTest, PointInTimeIsLocalAndOneMillisecondAfterTheEpoch) {
  base::Time t = ToTime(1);
  EXPECT_EQ(t.zone(), base::Time::Zone::kLocal);
  EXPECT_EQ(t.Unix(), 0);
  EXPECT_EQ(t.Nanosecond(), 1000000);
}

TEST(TimeConvTest, MicrosecondsSaturateInsteadOfOverflowing) {
  EXPECT_EQ(UnixMicroseconds(std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(UnixMicroseconds(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min());
}

TEST(TimeConvTest, Order) {
  EXPECT_TRUE(After(2, 1));
  EXPECT_FALSE(After(1, 1));
  EXPECT_TRUE(Before(-5, 0));
  EXPECT_FALSE(Before(3, 3));
}

TEST(TimeConvTest, DurationCutsTheFractionTowardZero) {
  struct Case {
    DurationSec d;
    base::Duration want;
  };
  const Case cases[] = {
      {0, base::Duration()},
      {1.9, base::kSecond},
      {-1.9, -base::kSecond},
      {0.999, base::Duration()},
      {90, base::kSecond * 90},
      {std::numeric_limits<double>::quiet_NaN(), base::Duration()},
      {1e300, base::Duration::Max()},
      {-1e300, base::Duration(std::numeric_limits<int64_t>::min())},
      {std::numeric_limits<double>::infinity(), base::Duration::Max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(ToDuration(c.d), c.want);
  }
}

}  // namespace
}  // namespace oxbeam1
