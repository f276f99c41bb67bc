/*
 * Checks folder name parsing from the outside in: a table of whole names with their exact results
 * or error texts, then the error types, the bare split and the reordering for one user. The main
 * table runs each failing name through CheckTlfHandleOffline as well, so the two entry points
 * can't drift apart. The inputs are plain text, and no test needs a session or a server.
 */
#include "libtarn/tlfhandle/tlf_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

using Names = std::vector<std::string>;

// One name with its outcome. A non-empty err makes it a failure case, and the lists and suffix are
// then not compared.
struct SplitCase {
  tlf::Type type;
  std::string name;
  // On success.
  Names writers, readers;
  std::string suffix;
  // On failure: the exact text.
  std::string err;
};

TEST(TlfNameTest, SplitAndNormalize) {
  const tlf::Type priv = tlf::Type::Private, pub = tlf::Type::Public, team = tlf::Type::SingleTeam;
  // The groups are names already canonical, names that normalising would change, and names
  // refused. Some messages quote the whole name and others only the element at fault: "alice,,bob"
  // fails on its empty middle element, hence the two blanks in that text. "bob,alice" is accepted
  // because order alone is no change.
  const std::vector<SplitCase> cases = {
      {priv, "bob,alice", {"alice", "bob"}, {}, "", ""},
      {priv, "alice#bob,carol", {"alice"}, {"bob", "carol"}, "", ""},
      {priv, "alice,bob@twitter", {"alice", "bob@twitter"}, {}, "", ""},
      {priv, "alice+bob@twitter", {"alice+bob@twitter"}, {}, "", ""},
      {priv, "alice (conflicted copy 2017-01-02)", {"alice"}, {}, "(conflicted copy 2017-01-02)", ""},
      {team, "acme", {"acme"}, {}, "", ""},
      {priv, "Alice,bob", {}, {}, "", "TLF name Alice,bob isn't canonical: try alice,bob instead"},
      {pub, "Alice", {}, {}, "", "TLF name Alice isn't canonical: try alice instead"},
      {priv, "alice,Bob@Twitter", {}, {}, "", "TLF name alice,Bob@Twitter isn't canonical: try alice,bob@twitter instead"},
      {priv, "alice,twitter:bob", {}, {}, "", "TLF name alice,twitter:bob isn't canonical: try alice,bob@twitter instead"},
      {priv, "alice (Conflicted Copy 2017-01-02)", {}, {}, "",
       "TLF name alice (Conflicted Copy 2017-01-02) isn't canonical: try alice (conflicted copy 2017-01-02) instead"},
      {priv, "alice#bob#carol", {}, {}, "", "TLF name alice#bob#carol is in an incorrect format"},
      {pub, "alice#bob", {}, {}, "", "alice#bob doesn't exist"},
      {team, "acme#bob", {}, {}, "", "acme#bob doesn't exist"},
      {team, "t1,t2", {}, {}, "", "t1,t2 doesn't exist"},
      {team, "alice@twitter", {}, {}, "", "No social assertions allowed for team TLF: alice@twitter"},
      {priv, "a", {}, {}, "", "TLF name a is in an incorrect format"},
      {priv, "alice@oxbeam", {}, {}, "", "alice@oxbeam is not a Oxbeam user"},
      {priv, "alice,,bob", {}, {}, "", "TLF name  is in an incorrect format"},
      {priv, "alice,bob@nowhere", {}, {}, "", "TLF name bob@nowhere is in an incorrect format"},
  };
  for (const SplitCase& c : cases) {
    auto got = splitAndNormalizeTLFName(c.name, c.type);
    if (!c.err.empty()) {
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
      EXPECT_EQ(CheckTlfHandleOffline(base::Context::Background(), c.name, c.type).Message(), c.err);
      // A failed result has no value to compare, so the checks below are for successes.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->writers, c.writers) << c.name;
    EXPECT_EQ(got->readers, c.readers) << c.name;
    EXPECT_EQ(got->extensionSuffix, c.suffix) << c.name;
  }
}

// The table compares messages only; here the types are checked, since callers may branch on them
// and on the fields of TlfNameNotCanonical.
TEST(TlfNameTest, ErrorsAreTyped) {
  auto notCanonical = splitAndNormalizeTLFName("Alice,bob", tlf::Type::Private);
  const auto* e = base::errorAs<TlfNameNotCanonical>(notCanonical.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Name, "Alice,bob");
  EXPECT_EQ(e->NameToTry, "alice,bob");
  EXPECT_TRUE(base::isType<BadTLFNameError>(splitTLFName("a#b#c").error()));
  // The table shows that "a" alone is a malformed name. Getting NoSuchNameError here proves that
  // the ban on readers in public folders is applied before the elements are examined.
  EXPECT_TRUE(base::isType<NoSuchNameError>(splitAndNormalizeTLFName("a#b", tlf::Type::Public).error()));
  EXPECT_TRUE(base::isType<NoSuchUserError>(normalizeAssertionOrName("alice@oxbeam", tlf::Type::Private).error()));
}

TEST(TlfNameTest, Split) {
  // Only the first blank separates, so the second one stays inside the suffix. No element is
  // checked either, which is why one-letter names pass.
  auto got = splitTLFName("b,a#c (x) (y)");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->writers, (Names{"b", "a"})) << "splitting does not sort";
  EXPECT_EQ(got->readers, Names{"c"});
  EXPECT_EQ(got->extensionSuffix, "(x) (y)");
  auto noReaders = splitTLFName("alice");
  ASSERT_TRUE(noReaders.ok());
  EXPECT_TRUE(noReaders->readers.empty());
}

TEST(TlfNameTest, PreferredFormat) {
  // Doubles as the expected value wherever nothing should move: alice is already first, dave is
  // only a reader, eve is absent and "" is no user.
  const std::string name = "alice,bob,carol#dave (conflicted copy 2017-01-02)";
  struct Case {
    const char* user;
    std::string want;
  };
  const Case cases[] = {
      {"bob", "bob,alice,carol#dave (conflicted copy 2017-01-02)"},
      {"carol", "carol,alice,bob#dave (conflicted copy 2017-01-02)"},
      {"alice", name},
      {"dave", name},
      {"eve", name},
      {"", name},
  };
  for (const Case& c : cases) {
    auto got = FavoriteNameToPreferredTLFNameFormatAs(libob::NewNormalizedUsername(c.user), name);
    ASSERT_TRUE(got.ok()) << c.user;
    EXPECT_EQ(*got, c.want) << c.user;
  }
  // "a" would fail the full check, so this passes only because reordering does not validate
  // elements.
  EXPECT_EQ(*FavoriteNameToPreferredTLFNameFormatAs(libob::NewNormalizedUsername("b"), "a,b"), "b,a");
  // The split still runs for a real user name, so a second "#" is reported rather than passed
  // through.
  EXPECT_TRUE(base::isType<BadTLFNameError>(
      FavoriteNameToPreferredTLFNameFormatAs(libob::NewNormalizedUsername("b"), "a#b#c").error()));
}

}  // namespace
}  // namespace libtarn
