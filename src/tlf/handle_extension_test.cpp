/*
 * Pins down the text form of folder extensions and the rules for making, sorting and splitting
 * them. Most cases build the expected value with Ext, which goes through NewHandleExtension, and
 * compare it with what ParseHandleExtensionSuffix returns, so maker, printer and parser check one
 * another. Failures are compared by message text, and the two shared error values also by
 * equality.
 */
#include "tlf/handle_extension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.h"

namespace tlf {
namespace {

constexpr int64_t kMay4 = 1493856000;  // 2017-05-04 00:00:00 UTC
constexpr int64_t kDay = 86400;

// The date should be a UTC midnight. The hour added to it makes NewHandleExtension cut the time of
// day off, so a maker that stored the time unchanged would fail the comparisons.
HandleExtension Ext(HandleExtensionType type, uint16_t number, std::string_view user, int64_t date = kMay4) {
  base::Result<HandleExtension> ext =
      NewHandleExtension(type, number, libob::NewNormalizedUsername(user), base::Time::FromUnix(date + 3600));
  EXPECT_TRUE(ext.ok());
  return *ext;
}

TEST(HandleExtensionTest, TextRoundTrips) {
  struct Case {
    HandleExtension ext;
    std::string text;
  };
  // The numbers cover both sides of the printing rule, 1 without a number and 2 with one, and
  // 65535, the largest value a uint16_t holds.
  const std::vector<Case> cases = {
      {Ext(HandleExtensionConflict, 1, ""), "(conflicted copy 2017-05-04)"},
      {Ext(HandleExtensionConflict, 2, ""), "(conflicted copy 2017-05-04 #2)"},
      {Ext(HandleExtensionConflict, 3, ""), "(conflicted copy 2017-05-04 #3)"},
      {Ext(HandleExtensionFinalized, 1, "u1"), "(files before u1 account reset 2017-05-04)"},
      {Ext(HandleExtensionFinalized, 1, ""), "(files before account reset 2017-05-04)"},
      {Ext(HandleExtensionFinalized, 65535, "u_2", kMay4 + kDay), "(files before u_2 account reset 2017-05-05 #65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.ext.Date % kDay, 0);
    EXPECT_EQ(c.ext.String(), c.text);
    // The blank in front matches what Suffix writes before each extension, so the last check can
    // compare the whole string.
    base::Result<HandleExtensionList> parsed = ParseHandleExtensionSuffix(" " + c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    ASSERT_EQ(parsed->size(), 1u);
    // Compares all fields, so the user name has to survive the trip as well as the date and
    // number.
    EXPECT_EQ(parsed->front(), c.ext);
    EXPECT_EQ(Suffix(*parsed), " " + c.text);
  }
}

TEST(HandleExtensionTest, TwoExtensionsInOneSuffix) {
  const std::string suffix = " (conflicted copy 2017-05-04 #2) (files before u2 account reset 2017-05-05)";
  base::Result<HandleExtensionList> parsed = ParseHandleExtensionSuffix(suffix);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0], Ext(HandleExtensionConflict, 2, ""));
  // The parser keeps the order of the text and does not sort; here the conflict extension simply
  // comes first.
  EXPECT_EQ((*parsed)[1], Ext(HandleExtensionFinalized, 1, "u2", kMay4 + kDay));
  EXPECT_EQ(Suffix(*parsed), suffix);

  // The last word before "account reset" names the user.
  parsed = ParseHandleExtensionSuffix("alice (files before x y bob account reset 2017-05-04)");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->front().Username.String(), "bob");
  // A third extension is never looked at.
  parsed = ParseHandleExtensionSuffix(suffix + " (nonsense)(conflicted copy 2017-05-04)");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->size(), 2u);
}

TEST(HandleExtensionTest, FailingSuffixes) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string invalid = "Invalid TLF handle extension string";
  // The cases fail at different stages. A short month, a capital letter or the year 1999 does not
  // match the pattern, so nothing is found. Month 13 and February 30 match but are refused by the
  // date parser. The numbers 0 and 1 are read and then refused, while 70000 is refused during
  // reading. Two extensions of one type fail even if their names or dates differ.
  const std::vector<Case> cases = {
      {"", invalid},
      {"no extension at all", invalid},
      {" (conflicted copy 2017-5-4)", invalid},
      {" (Conflicted copy 2017-05-04)", invalid},
      {" (files before Alice account reset 2017-05-04)", invalid},
      {" (conflicted copy 1999-05-04)", invalid},
      {" (conflicted copy 2017-05-04 #1)", "Invalid TLF handle extension number"},
      {" (conflicted copy 2017-05-04 #0)", "Invalid TLF handle extension number"},
      {" (conflicted copy 2017-05-04) (conflicted copy 2017-05-05 #2)", invalid},
      {" (files before account reset 2017-05-04) (files before u account reset 2017-05-04)", invalid},
      {" (conflicted copy 2017-13-04)", "month out of range"},
      {" (conflicted copy 2017-02-30)", "day out of range"},
      {" (conflicted copy 2017-05-04 #70000)", "Extension number \"70000\" out of range"},
      {" (conflicted copy 2017-05-04 #99999999999999999999999)",
       "Extension number \"99999999999999999999999\" out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<HandleExtensionList> parsed = ParseHandleExtensionSuffix(c.text);
    ASSERT_FALSE(parsed.ok());
    // Looks for a part of the message only, so the date parser may put more text around its
    // reason.
    EXPECT_NE(parsed.error().Message().find(c.message), std::string::npos) << parsed.error().Message();
  }
  EXPECT_EQ(ParseHandleExtensionSuffix("").error(), errHandleExtensionInvalidString());
  EXPECT_EQ(ParseHandleExtensionSuffix(" (conflicted copy 2017-05-04 #1)").error(), errHandleExtensionInvalidNumber());
}

// The opening words start a finalized extension that never reaches "account reset", so a
// backtracking matcher could retry the long run of words many times. RE2 works in time linear in
// the input, and the search must still go on to the conflict extension at the end.
TEST(HandleExtensionTest, LongInputsAreFast) {
  std::string text = "(files before ";
  for (int i = 0; i < 100000; ++i) text += "ab ";
  base::Result<HandleExtensionList> parsed = ParseHandleExtensionSuffix(text + "(conflicted copy 2017-05-04 #7)");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->front().Number, 7);
}

TEST(HandleExtensionTest, NewExtensionTakesTheUTCDay) {
  EXPECT_EQ(NewHandleExtension(HandleExtensionConflict, 0, {}, base::Time::FromUnix(kMay4)).error(),
            errHandleExtensionInvalidNumber());
  // One second before the next midnight, 23:59:59 UTC, still belongs to May 4; the fixed zone must
  // not move the day.
  const HandleExtension late =
      *NewHandleExtension(HandleExtensionConflict, 1, {}, base::Time::FromUnix(kMay4 + kDay - 1).InFixedZone(-7200));
  EXPECT_EQ(late.Date, kMay4);
  // One second before 1970 must round down to the midnight at -86400 and not up to 0.
  const HandleExtension early = *NewHandleExtension(HandleExtensionConflict, 1, {}, base::Time::FromUnix(-1));
  EXPECT_EQ(early.Date, -kDay);
  EXPECT_EQ(early.String(), "(conflicted copy 1969-12-31)");
}

TEST(HandleExtensionTest, TypeTexts) {
  const auto u = libob::NewNormalizedUsername("u1");
  EXPECT_EQ(String(HandleExtensionConflict, u), "conflicted copy");
  EXPECT_EQ(String(HandleExtensionFinalized, u), "files before u1 account reset");
  EXPECT_EQ(String(HandleExtensionFinalized, {}), "files before account reset");
  EXPECT_EQ(String(HandleExtensionUnknown, u), "<unknown extension type>");
  // The enum has a fixed underlying type, so 9 is a valid value without a name, and String must
  // answer it through its default branch.
  EXPECT_EQ(String(HandleExtensionType{9}, u), "<unknown extension type>");
}

TEST(HandleExtensionTest, SortAndSplat) {
  // Types are mixed on purpose: Splat has to find the last of each without sorted input, giving
  // conflict number 3 and finalized user "b".
  HandleExtensionList list = {Ext(HandleExtensionFinalized, 1, "a"), Ext(HandleExtensionConflict, 2, ""),
                              Ext(HandleExtensionFinalized, 1, "b"), Ext(HandleExtensionConflict, 3, "")};
  auto [conflict, finalized] = Splat(list);
  ASSERT_TRUE(conflict && finalized);
  EXPECT_EQ(conflict->Number, 3) << "the last of each type";
  EXPECT_EQ(finalized->Username.String(), "b");
  // Sorting gives conflict 2, conflict 3, then the finalized "a" and "b".
  Sort(list);
  EXPECT_EQ(list[0].Type, HandleExtensionConflict);
  EXPECT_EQ(list[1].Type, HandleExtensionConflict);
  EXPECT_EQ(list[2].Type, HandleExtensionFinalized);
  auto [none1, none2] = Splat({});
  EXPECT_FALSE(none1 || none2);
  EXPECT_EQ(Suffix({}), "");
}

TEST(HandleExtensionTest, MismatchMessage) {
  const HandleExtension expected = Ext(HandleExtensionConflict, 2, "");
  EXPECT_EQ(HandleExtensionMismatchError(expected, Ext(HandleExtensionFinalized, 1, "u")).Message(),
            "Folder handle extension mismatch, expected: (conflicted copy 2017-05-04 #2), actual: (files before u "
            "account reset 2017-05-04)");
  // With no actual extension the message prints "<nil>" in its place.
  EXPECT_EQ(HandleExtensionMismatchError(expected, std::nullopt).Message(),
            "Folder handle extension mismatch, expected: (conflicted copy 2017-05-04 #2), actual: <nil>");
}

}  // namespace
}  // namespace tlf
