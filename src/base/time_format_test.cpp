/*
 * These tests pin down the layout language in both directions: exact output for each layout, texts
 * that parse back to the same second and offset, and the wording of errors. Most cases use one
 * sample instant with a negative offset and a fraction that starts with zeros, where sign and
 * padding mistakes would show.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// 2017-08-15 14:08:27.004211 at seven hours behind UTC.
Time Sample() { return Time::FromUnix(1502831307, 4211000).InFixedZone(-7 * 3600); }

TEST(TimeFormatTest, Directives) {
  struct Case {
    Time t;
    std::string_view layout;
    std::string_view want;
  } cases[] = {
      {Sample(), "%Y-%m-%dT%H:%M:%S%.6f%:Z", "2017-08-15T14:08:27.004211-07:00"},
      {Sample(), "%Y%m%dT%H%M%S%Z", "20170815T140827-0700"},
      {Sample(), "%z %:z", "-0700 -07:00"},
      {Sample(), "%.3F", ".004"},
      {Sample(), "%.2F", ""},
      {Sample(), "%.9F", ".004211"},
      {Sample().UTC(), "%H%Z %:Z %z", "21Z Z +0000"},
      {Time::FromUnix(0).InFixedZone(5 * 3600 + 30 * 60), "%Y/%m/%d %H:%M %:z", "1970/01/01 05:30 +05:30"},
      {Sample(), "100%% %q %", "100% %q %"},
  };
  // The last case holds an unknown directive and a lone '%' at the end; both come out unchanged.
  for (const Case& c : cases) EXPECT_EQ(FormatTime(c.t, c.layout), c.want) << c.layout;
}

TEST(TimeFormatTest, ParseRoundTrips) {
  for (std::string_view layout : {std::string_view("%Y%m%dT%H%M%S%Z"), std::string_view("%Y-%m-%dT%H:%M:%S%.6f%:Z"), kRFC3339Nano}) {
    Result<Time> t = ParseTime(layout, FormatTime(Sample(), layout));
    ASSERT_TRUE(t.ok()) << t.error().Message();
    // The first layout has no fraction, so only whole seconds are compared.
    EXPECT_EQ(t->Unix(), Sample().Unix()) << layout;
    EXPECT_EQ(t->ZoneOffset(), -7 * 3600);
  }
  Result<Time> utc = ParseTime("%Y%m%dT%H%M%S%Z", "20170815T210827Z");
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ(utc->Unix(), 1502831307);
  // A parsed Z must give the UTC zone itself, not a fixed zone with offset zero.
  EXPECT_EQ(utc->zone(), Time::Zone::kUTC);
}

TEST(TimeFormatTest, ParseWithoutZoneIsLocal) {
  Result<Time> t = ParseTime("%Y%m%dT%H%M%S", "20170815T140827");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_EQ(t->zone(), Time::Zone::kLocal);
  // The civil fields are checked rather than the Unix second, which would depend on the zone of
  // the machine running the test.
  CivilTime c = t->Civil();
  EXPECT_EQ(c.hour, 14);
  EXPECT_EQ(c.day, 15);
}

TEST(TimeFormatTest, ParseErrors) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"2017081T140827Z", "parsing time \"2017081T140827Z\" as \"%Y%m%dT%H%M%S%Z\": cannot parse \"1T140827Z\" as \"%d\""},
      {"20170815T140827", "cannot parse \"\" as \"%Z\""},
      {"20170815T140827Zx", "extra text: \"x\""},
      {"20171315T140827Z", "month out of range"},
      {"20170230T140827Z", "day out of range"},
      {"20170815T250827Z", "time of day out of range"},
      {"20170815T140827+2500", "cannot parse \"+2500\" as \"%Z\""},
  };
  for (const Case& c : cases) {
    Result<Time> t = ParseTime("%Y%m%dT%H%M%S%Z", c.text);
    ASSERT_FALSE(t.ok()) << c.text;
    // `want` need only be part of the message; the first case also covers the prefix with text and
    // layout. There "2017" and "08" are read, and the day fails on "1T", so the quote starts at
    // that "1".
    EXPECT_NE(t.error().Message().find(c.want), std::string::npos) << t.error().Message();
  }
}

}  // namespace
}  // namespace base
