/*
 * These tests fix how Time relates to Unix time, to civil fields and to its binary form. They lean
 * on the edges: instants before 1970, the unset time, a leap day, and offsets the binary form
 * cannot hold.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace base {
namespace {

TEST(TimeTest, ZeroAndUnix) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Unix(), -62135596800);
  Time t = Time::FromUnix(1257894000, 5);
  EXPECT_FALSE(t.IsZero());
  EXPECT_EQ(t.Unix(), 1257894000);
  EXPECT_EQ(t.Nanosecond(), 5);
  EXPECT_EQ(Time::FromUnixMilli(-1).UnixMilli(), -1);
  EXPECT_EQ(Time::FromUnixNano(-1).Unix(), -1);
  // Nanoseconds stay within 0..999999999, so one nanosecond before the epoch is second -1 plus
  // 999999999.
  EXPECT_EQ(Time::FromUnixNano(-1).Nanosecond(), 999999999);
  EXPECT_EQ(t.String(), "2009-11-10T23:00:00.000000005Z");
  EXPECT_EQ((t + kSecond * 2) - t, kSecond * 2);
  EXPECT_EQ(t.InFixedZone(3600), t) << "comparison is by instant";
}

TEST(TimeTest, CivilFields) {
  CivilTime c = Time::FromUnix(951782400).Civil();  // 2000-02-29 00:00:00 UTC
  EXPECT_EQ(c.year, 2000);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 29);
  EXPECT_EQ(c.weekday, 2);
  // 31 days of January and 29 of February make 60, as yearday counts from 1.
  EXPECT_EQ(c.yearday, 60);
  // One second before the epoch is 23:59:59 UTC on 1969-12-31, hence 18:59:59 five hours behind, a
  // Wednesday.
  CivilTime before = Time::FromUnix(-1).InFixedZone(-5 * 3600).Civil();
  EXPECT_EQ(before.year, 1969);
  EXPECT_EQ(before.hour, 18);
  EXPECT_EQ(before.second, 59);
  EXPECT_EQ(before.weekday, 3);
}

TEST(TimeTest, BinaryFormOfTheEpoch) {
  Result<Bytes> b = Time::FromUnix(0).MarshalBinary();
  ASSERT_TRUE(b.ok());
  // 0E 77 91 F7 00 is 62135596800, the seconds from year 1 to 1970; the closing FF FF is -1, the
  // mark for UTC.
  EXPECT_EQ(Format("% X", *b), "01 00 00 00 0E 77 91 F7 00 00 00 00 00 FF FF");
}

TEST(TimeTest, BinaryRoundTripKeepsZone) {
  for (Time t : {Time::FromUnix(1257894000, 123456789), Time::FromUnix(-5, 1).InFixedZone(-7 * 3600),
                 Time::FromUnix(1600000000).InFixedZone(5 * 3600 + 30 * 60), Time()}) {
    Result<Bytes> b = t.MarshalBinary();
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b->size(), 15u);
    Result<Time> back = Time::UnmarshalBinary(*b);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(*back, t);
    // Equality ignores the zone, so the offset needs its own check.
    EXPECT_EQ(back->ZoneOffset(), t.ZoneOffset());
  }
}

TEST(TimeTest, BinaryErrors) {
  EXPECT_EQ(Time::FromUnix(0).InFixedZone(30).MarshalBinary().error().Message(),
            "Time.MarshalBinary: zone offset has fractional minute");
  // -60 seconds is -1 minute, which would read back as UTC. The 40000 minutes below do not fit in
  // two signed bytes.
  EXPECT_EQ(Time::FromUnix(0).InFixedZone(-60).MarshalBinary().error().Message(),
            "Time.MarshalBinary: unexpected zone offset");
  EXPECT_EQ(Time::FromUnix(0).InFixedZone(40000 * 60).MarshalBinary().error().Message(),
            "Time.MarshalBinary: unexpected zone offset");
  Bytes fifteen(15, 0);
  fifteen[0] = 1;
  // Offset bytes of zero mean a zone at zero minutes, distinct from the UTC mark, and are
  // accepted.
  EXPECT_TRUE(Time::UnmarshalBinary(fifteen).ok());
  EXPECT_EQ(Time::UnmarshalBinary(Bytes()).error().Message(), "Time.UnmarshalBinary: no data");
  Bytes wrong_version = fifteen;
  wrong_version[0] = 2;
  EXPECT_EQ(Time::UnmarshalBinary(wrong_version).error().Message(), "Time.UnmarshalBinary: unsupported version");
  Bytes short_form(fifteen.begin(), fifteen.begin() + 14);
  EXPECT_EQ(Time::UnmarshalBinary(short_form).error().Message(), "Time.UnmarshalBinary: invalid length");
}

}  // namespace
}  // namespace base
