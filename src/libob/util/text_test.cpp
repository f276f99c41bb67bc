/*
 * Tests the text helpers, the parsing of feature flags and the path functions. Most checks compare
 * with literal results; hostnames and cleaned paths run through tables whose input is printed on
 * failure. The path cases are written with backslashes and converted first, so one table serves
 * either separator.
 */
#include "libob/util/text.h"

#include <gtest/gtest.h>

#include "libob/util/feature_flags.h"

namespace libob {
namespace {

TEST(TextTest, Names) {
  EXPECT_TRUE(Cicmp("Ann", "aNN"));
  EXPECT_TRUE(Cicmp("ÄNNE", "änne"));
  EXPECT_FALSE(Cicmp("Ann", "Anne"));
  EXPECT_EQ(NameTrim("  Ann_Lee \t"), "annlee");
  EXPECT_TRUE(NameCmp("  Ann_Lee  ", "ann-lee"));
  // The apostrophe and the plus sign are dropped and the case is folded, leaving "obrienx" on both
  // sides.
  EXPECT_TRUE(NameCmp("o'brien+x", "OBRIENX"));
  EXPECT_FALSE(NameCmp("ann.lee", "annlee"));
}

TEST(TextTest, WhitespaceNormalize) {
  EXPECT_EQ(WhitespaceNormalize("   two\twords\n"), "two words");
  EXPECT_EQ(WhitespaceNormalize("a  b   c"), "a b c");
  EXPECT_EQ(WhitespaceNormalize(""), "");
  // White space alone leaves only empty pieces, which are skipped, so not even a single space
  // remains.
  EXPECT_EQ(WhitespaceNormalize(" \n "), "");
}

TEST(TextTest, IsValidHostname) {
  struct Case {
    const char* host;
    bool valid;
  };
  // "a.b" fails only for its one-letter last label, and "a_b.io" for the underscore. "1.22" passes
  // because digits are enough, even in the last label.
  const Case cases[] = {
      {"oxbeam.io", true}, {"localhost", false},   {"a.b", false},     {"-a.io", false},
      {"a-.io", false},    {"Api9.Ox-Beam.IO", true}, {"a..io", false}, {"x.y.z9", true},
      {"", false},         {"a_b.io", false},     {"a.io.", false},   {".io", false},
      {"1.22", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidHostname(c.host), c.valid) << c.host;
  EXPECT_TRUE(IsValidHostname(std::string(100000, 'a') + ".io"));  // no recursion per character
}

TEST(TextTest, ErrorsAndBytes) {
  const base::Error a = base::NewError("a");
  const base::Error b = base::NewError("b");
  // Both the leading empty error and the later b must be passed over in favour of a.
  EXPECT_EQ(PickFirstError({base::Error(), a, b}), a);
  EXPECT_FALSE(PickFirstError({base::Error(), base::Error()}));
  FirstErrorPicker picker;
  picker.Push(base::Error());
  picker.Push(b);
  picker.Push(a);
  // The picker got an empty error, then b, then a; b stays because it was the first real one.
  EXPECT_EQ(picker.Error(), b);

  const uint8_t x[] = {1, 2, 3};
  const uint8_t y[] = {1, 2};
  EXPECT_TRUE(FastByteArrayEq(x, x));
  // y is the beginning of x, so only the length tells them apart.
  EXPECT_FALSE(FastByteArrayEq(x, y));
  EXPECT_EQ(PosixLineEndings("a\r\nb\r"), "a\nb");

  std::array<uint8_t, 32> full{};
  // Setting the last byte makes a copy that stops short show up.
  full[31] = 7;
  EXPECT_EQ(MakeByte32(full), full);
  auto soft = MakeByte32Soft(y);
  EXPECT_FALSE(soft.ok());
  EXPECT_EQ(soft.error().Message(), "MakeByte expected len 32 but got 2 slice");
  EXPECT_EQ(*soft, (std::array<uint8_t, 32>{}));
  // The death check runs the call in a child process, so the test itself goes on after the fatal
  // error.
  EXPECT_DEATH(MakeByte32(y), "MakeByte expected len 32 but got 2 slice");
}

TEST(FeatureFlagsTest, Parsing) {
  FeatureFlags flags = StringToFeatureFlags("  admin, , beta ");
  // Each piece between commas is trimmed, and the blank middle one is kept as an empty flag.
  EXPECT_EQ(flags.flags(), (std::vector<Feature>{"admin", "", "beta"}));
  EXPECT_TRUE(flags.Admin());
  EXPECT_TRUE(StringToFeatureFlags("  ").Empty());
  // A flag has to match as a whole; starting with "admin" is not enough.
  EXPECT_FALSE(StringToFeatureFlags("administrator").Admin());
}

}  // namespace
}  // namespace libob

#include "libob/util/filepath.h"

namespace libob {
namespace {

// A path written with backslashes, in the separator of this platform.
std::string P(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = kPathSeparator;
  }
  return path;
}

TEST(FilepathTest, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In "a\..\..\b" the first ".." cancels "a" and the second has nothing left to cancel, so it
  // stays. After a leading separator such a ".." disappears instead, as in "\..\a".
  const Case cases[] = {
      {"", "."},         {"a\\\\b\\", "a\\b"}, {"\\a\\.\\b", "\\a\\b"}, {"a\\..\\..\\b", "..\\b"},
      {"\\..\\a", "\\a"}, {"\\", "\\"},         {".", "."},             {"a\\b\\..", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(FilepathClean(P(c.in)), P(c.out)) << c.in;
  // The empty element adds no separator of its own.
  EXPECT_EQ(FilepathJoin({P("E:\\profiles\\ann"), "", "Oxbeam"}), P("E:\\profiles\\ann\\Oxbeam"));
  EXPECT_EQ(FilepathJoin({"", ""}), "");
  // The closing separator is ignored, so the last real name is returned rather than an empty one.
  EXPECT_EQ(FilepathBase(P("\\a\\Oxbeam\\")), "Oxbeam");
  EXPECT_EQ(FilepathBase("x"), "x");
}

}  // namespace
}  // namespace libob
