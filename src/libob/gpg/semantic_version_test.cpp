/*
 * Checks which version texts are accepted, that accepted ones are written back unchanged, and that
 * the order holds between neighbours in a sorted list.
 */
#include "libob/gpg/semantic_version.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(SemanticVersionTest, Parse) {
  struct Case {
    const char* text;
    const char* want;  // the version written back; null: refused
  };
  // The refused texts cover a wrong count of parts, a leading zero, non-digits, empty parts, a
  // dash with nothing after it, and a number of twenty nines, which does not fit 64 bits.
  const Case cases[] = {
      {"2.2.40", "2.2.40"},   {"0.0.0", "0.0.0"},       {"1.2.3-beta.1+build.7", "1.2.3-beta.1+build.7"},
      {"1.2.3+b", "1.2.3+b"}, {"2.2", nullptr},         {"2.2.40.1", nullptr},
      {"02.2.4", nullptr},    {"2.x.4", nullptr},       {"2..4", nullptr},
      {"", nullptr},          {"1.2.3-", nullptr},      {"99999999999999999999.0.0", nullptr},
      {"-1.2.3", nullptr},    {"1.2.3 ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<SemanticVersion> v = SemanticVersion::Parse(c.text);
    // Stops the test at the first wrong verdict, so the value is read only when there is one.
    ASSERT_EQ(v.ok(), c.want != nullptr);
    if (v.ok()) {
      EXPECT_EQ(v->String(), c.want);
    }
  }
}

TEST(SemanticVersionTest, Order) {
  // Each is below the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2", "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",            "1.2.0",        "1.10.0",
                             "2.0.0"};
  // Notable pairs are "alpha.1" below "alpha.beta" (number before text), "beta.2" below "beta.11"
  // and 1.2.0 below 1.10.0 (by value, not as text), and "rc.1" below the plain release.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(ascending[i]);
    const SemanticVersion a = SemanticVersion::Parse(ascending[i]).value();
    const SemanticVersion b = SemanticVersion::Parse(ascending[i + 1]).value();
    EXPECT_LT(a, b);
    EXPECT_GT(b, a);
  }
  // The build does not count.
  EXPECT_EQ(SemanticVersion::Parse("1.0.0+a").value(), SemanticVersion::Parse("1.0.0+b").value());
}

}  // namespace
}  // namespace libob
