/*
 * Checks the text form and the parser against fixed tables, then against each other. Every table
 * row carries its input into the failure output, so a broken case can be found without a debugger.
 * Bytes of the micro sign are written as escapes, which keeps the expected text independent of the
 * source encoding.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

// The last two rows pin both ends of int64_t, whose magnitudes differ by one nanosecond; the 100h
// row shows that hours are not split into days and that lower zero units are kept.
TEST(DurationTest, TextForm) {
  struct {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration(0), "0s"},
      {Duration(1), "1ns"},
      {Duration(1100), "1.1\xC2\xB5s"},
      {kMillisecond * 350, "350ms"},
      {Duration(2200 * 1000), "2.2ms"},
      {kSecond * 90, "1m30s"},
      {kMillisecond * 6750, "6.75s"},
      {kHour + kMinute * 2 + kMillisecond * 3500, "1h2m3.5s"},
      {kMinute + kMillisecond * 2500, "1m2.5s"},
      {-kSecond, "-1s"},
      {kHour * 100, "100h0m0s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
      {Duration::Max(), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.d.String(), c.want) << c.d.Nanoseconds();
}

// "1.s" and ".5s" pass because digits are needed on only one side of the dot.
TEST(DurationTest, ParseAcceptsUnitSequences) {
  struct {
    const char* text;
    Duration want;
  } cases[] = {
      {"0", Duration(0)},
      {"5s", kSecond * 5},
      {"-1.5h", -(kHour + kMinute * 30)},
      {"+2h45m", kHour * 2 + kMinute * 45},
      {"300ms", kMillisecond * 300},
      {"1us", kMicrosecond},
      {"1\xC2\xB5s", kMicrosecond},
      {"10ns", Duration(10)},
      {".5s", kMillisecond * 500},
      {"1.s", kSecond},
      {"1h2m3.5s", kHour + kMinute * 2 + kMillisecond * 3500},
      {"9223372036854775807ns", Duration::Max()},
  };
  for (const auto& c : cases) {
    Result<Duration> got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The two oversized numbers fail at different steps: 99999999999999999999h in the digit loop,
// 9223372036854775808ns only at the per-unit limit, since the loop still admits 2^63.
TEST(DurationTest, ParseRejectsBadText) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"3", "time: missing unit in duration \"3\""},
      {"3x", "time: unknown unit \"x\" in duration \"3x\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"99999999999999999999h", "time: invalid duration \"99999999999999999999h\""},
      {"s5", "time: invalid duration \"s5\""},
  };
  for (const auto& c : cases) {
    Result<Duration> got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// 3600000000007 becomes "1h0m0.000000007s"; parsing gives fraction 7 at scale 1e9, which times one
// second is exactly 7 ns again.
TEST(DurationTest, RoundTripsThroughText) {
  for (int64_t ns : {int64_t{1}, int64_t{999}, int64_t{1001}, int64_t{123456789}, int64_t{3600} * 1000000000 + 7}) {
    Result<Duration> back = ParseDuration(Duration(ns).String());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->Nanoseconds(), ns);
  }
}

}  // namespace
}  // namespace base
