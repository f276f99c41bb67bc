/*
 * Tables for reading boolean settings and for the version text, with the near misses that must
 * count as true, such as "False" and "n o".
 */
#include <gtest/gtest.h>

#include "libtarn/util/bool_for_string.h"
#include "libtarn/util/version.h"

namespace libtarn {
namespace {

TEST(BoolForStringTest, Table) {
  struct Case {
    std::string_view in;
    bool want;
  };
  const Case cases[] = {
      {"", false},     {"   ", false}, {"0", false},     {"false", false}, {"no", false},   {" no ", false},
      {"\tfalse\n", false}, {"1", true},  {"yes", true},    {"False", true},  {"NO", true},    {"true", true},
      {"n o", true},   {"00", true},   {"x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(BoolForString(c.in), c.want) << "\"" << c.in << "\"";
}

TEST(VersionStringTest, Table) {
  // Holds only in a build whose TARN_PRERELEASE_BUILD is this text after the hyphen; the two calls
  // below pass their own and don't depend on it.
  EXPECT_EQ(VersionString(), "1.0.2-20170815140827+1a2d07f");
  EXPECT_EQ(VersionString(""), "1.0.2");
  EXPECT_EQ(VersionString("rc1"), "1.0.2-rc1");
}

}  // namespace
}  // namespace libtarn
