/*
 * Checks the size flag in three steps: text to count, count to text, and both through a real flag
 * set. The first two run tables of cases against a fresh flag over a local variable, so no case
 * depends on the one before. The last shows that the flag set takes its default text from the flag
 * and wraps the flag's errors in its own message.
 */
#include "libtarn/config/flag_size.h"

#include <gtest/gtest.h>

#include <limits>

namespace libtarn {
namespace {

TEST(SizeFlagTest, Set) {
  struct Case {
    std::string_view text;
    int64_t want;      // when no error
    std::string error;  // empty for none
  };
  const std::string syntax = ", supported syntax is 0-9+(k|m|g|t)[i]";
  // Suffixes are compared whole, so "10MiB" fails although it begins with a known one. A sign, a
  // space or a bare suffix at the front leaves no digits, hence the empty text in those errors.
  // The last two rows straddle the limit: 8388608 * 2^40 is 2^63, one too many, while 8388607 *
  // 2^40 is 2^63 - 2^40 and fits.
  const Case cases[] = {
      {"10Mi", 10 * 1024 * 1024, ""},
      {"1G", 1000000000, ""},
      {"5", 5, ""},
      {"0", 0, ""},
      {"3ki", 3072, ""},
      {"2TI", int64_t{2} << 40, ""},
      {"7t", 7000000000000, ""},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), ""},
      {"10MiB", 0, "Invalid syntax: \"10MiB\"" + syntax},
      {"10MB", 0, "Invalid syntax: \"10MB\"" + syntax},
      {"1.5m", 0, "Invalid syntax: \"1.5m\"" + syntax},
      {"5 k", 0, "Invalid syntax: \"5 k\"" + syntax},
      {"-1k", 0, "invalid number: \"\""},
      {"k", 0, "invalid number: \"\""},
      {"", 0, "invalid number: \"\""},
      {" 5", 0, "invalid number: \"\""},
      {"99999999999999999999", 0, "value out of range: \"99999999999999999999\""},
      {"9223372036854775807k", 0, "Size \"9223372036854775807k\" is more than 9223372036854775807 bytes"},
      {"8388608ti", 0, "Size \"8388608ti\" is more than 9223372036854775807 bytes"},
      {"8388607ti", std::numeric_limits<int64_t>::max() - (int64_t{1} << 40) + 1, ""},
  };
  for (const Case& c : cases) {
    // No accepted text can give a negative count, so -7 still standing proves that Set wrote
    // nothing.
    int64_t v = -7;
    SizeFlag f(&v);
    base::Error err = f.Set(c.text);
    EXPECT_EQ(err.Message(), c.error) << c.text;
    EXPECT_EQ(v, c.error.empty() ? c.want : -7) << c.text << ": a refused text leaves the count";
  }
}

TEST(SizeFlagTest, String) {
  struct Case {
    int64_t v;
    std::string want;
  };
  // 1024000 divides by both 1000 and 1024, and the decimal form wins. 5 * 2^50 stops after four
  // divisions at 5 * 1024, hence "5120ti". 1536 is one and a half times 1024, so it stays bare.
  const Case cases[] = {
      {134217728, "128mi"}, {1000, "1k"},   {1024, "1ki"},       {100, "100"},
      {0, "0t"},            {1024000, "1024k"}, {int64_t{5} << 50, "5120ti"}, {1000000000000000, "1000t"},
      {-2000, "-2k"},       {3072, "3ki"},  {1536, "1536"},
  };
  for (const Case& c : cases) {
    int64_t v = c.v;
    SizeFlag f(&v);
    EXPECT_EQ(f.String(), c.want) << c.v;
    EXPECT_EQ(f.Get(), c.v);
  }
  EXPECT_EQ(SizeFlag(nullptr).String(), "0");
}

TEST(SizeFlagTest, ThroughAFlagSet) {
  flag::FlagSet flags("test");
  // Set before registration, because the flag set reads the default text from the variable's
  // value.
  int64_t size = 134217728;
  flags.Var(std::make_shared<SizeFlag>(&size), "log-file-max-size", "Maximum size of a log file before rotation");
  EXPECT_EQ(flags.Lookup("log-file-max-size")->def_value, "128mi");
  ASSERT_FALSE(flags.Parse({"-log-file-max-size=10Mi"}));
  EXPECT_EQ(size, 10 << 20);
  EXPECT_EQ(flags.Parse({"-log-file-max-size", "1.5m"}).Message(),
            "invalid value \"1.5m\" for flag -log-file-max-size: Invalid syntax: \"1.5m\", supported syntax is "
            "0-9+(k|m|g|t)[i]");
}

}  // namespace
}  // namespace libtarn
