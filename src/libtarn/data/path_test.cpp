/*
 * Tests paths and the canonical path builders together, since CanonicalPathString joins the two.
 * FolderID and PathOf build the inputs: the first picks the folder's type through the end of its
 * ID, the second numbers the node pointers by position. Tables hold most cases, and the derivation
 * test compares whole paths to show that the source stays untouched.
 */
#include "libtarn/data/path.h"

#include <gtest/gtest.h>

#include <string>

#include "libtarn/data/canonical_path.h"
#include "libtarn/data/testing/values.h"

namespace libtarn {
namespace {

using testing::PointerTo;

// The suffix decides the type: in the cases below "16" gives a private folder, "17" a public one
// and "26" a team.
tlf::ID FolderID(std::string_view suffix) { return *tlf::ParseID(std::string("00112233445566778899aabbccddee") + std::string(suffix)); }

// Node pointers are PointerTo(1), PointerTo(2) and so on in order, so a test can rebuild the
// pointer it expects from a node's position.
path PathOf(const tlf::ID& id, std::vector<std::string> names) {
  path p{FolderBranch{id, ""}, {}};
  uint8_t seed = 1;
  for (std::string& n : names) p.nodes.push_back(pathNode{PointerTo(seed++), std::move(n)});
  return p;
}

TEST(CanonicalPathTest, Builders) {
  // Empty components vanish, so {"u1,u2", "", "x/y"} yields no double slash, and a slash inside a
  // component stays as it is.
  const struct {
    std::string got, want;
  } cases[] = {
      {BuildCanonicalPath(PathType::Oxbeam, {}), "/oxbeam"},
      {BuildCanonicalPath(PathType::Private, {"u1,u2", "", "x/y"}), "/oxbeam/private/u1,u2/x/y"},
      {BuildCanonicalPath(PathType::Public, {"", ""}), "/oxbeam/public"},
      {buildCanonicalPathForTlfType(tlf::Type::SingleTeam, {"t1"}), "/oxbeam/team/t1"},
      {buildCanonicalPathForTlfName(tlf::Type::Private, "alice,bob"), "/oxbeam/private/alice,bob"},
      {buildCanonicalPathForTlf(FolderID("17"), {"u1", "docs"}), "/oxbeam/public/u1/docs"},
      {PathOf(FolderID("17"), {"u1", "docs"}).CanonicalPathString(), "/oxbeam/public/u1/docs"},
      {PathOf(FolderID("26"), {"t1"}).CanonicalPathString(), "/oxbeam/team/t1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CanonicalPathDeathTest, UnknownFolderType) {
  EXPECT_DEATH((void)buildCanonicalPathForTlfType(tlf::Type::Unknown, {"x"}), "Unknown tlf path type: 0");
  // The number in the message tells an unexpected value from Unknown, which prints 0. The empty
  // component list shows that the type is checked even with nothing to join.
  EXPECT_DEATH((void)buildCanonicalPathForTlfType(tlf::Type{7}, {}), "Unknown tlf path type: 7");
}

TEST(PathTest, Checks) {
  path zero_root = PathOf(FolderID("16"), {"u1", "a"});
  zero_root.nodes[0] = pathNode{BlockPointer{}, "u1"};
  path bad_leaf = PathOf(FolderID("16"), {"u1", "a"});
  // This ID is not empty but is malformed, a different failure from the zero pointer above.
  bad_leaf.nodes[1].ID = testing::BlockIDOfLength(32);
  path bad_middle = PathOf(FolderID("16"), {"u1", "a", "b"});
  bad_middle.nodes[1].ID = testing::BlockIDOfLength(32);
  // The leaf and middle rows differ only in valid_parent: hasValidParent skips the last node, so a
  // bad leaf still has a valid parent, while a bad middle node spoils both.
  const struct {
    std::string name;
    path p;
    bool valid, for_notification, valid_parent;
  } cases[] = {
      {"no nodes", path{}, false, false, false},
      {"zero root pointer", zero_root, false, false, false},
      {"invalid leaf ID", bad_leaf, false, false, true},
      {"invalid middle ID", bad_middle, false, false, false},
      {"one node", PathOf(FolderID("16"), {"u1"}), true, true, false},
      {"three nodes", PathOf(FolderID("16"), {"u1", "a", "b"}), true, true, true},
      {"first name begins with <", PathOf(FolderID("16"), {"<unlinked>", "a"}), true, false, true},
      {"empty first name", PathOf(FolderID("16"), {"", "a"}), true, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.p.isValid(), c.valid) << c.name;
    EXPECT_EQ(c.p.isValidForNotification(), c.for_notification) << c.name;
    EXPECT_EQ(c.p.hasValidParent(), c.valid_parent) << c.name;
  }
}

TEST(PathTest, DerivedPathsLeaveTheOriginal) {
  const path p = PathOf(FolderID("16"), {"u1", "docs", "a.txt"});
  const path before = p;
  const path child = p.ChildPath("b", PointerTo(9));
  // No pointer is given, so the new tail is zero and this path would fail isValid.
  const path again = p.ChildPathNoPtr("c");
  EXPECT_EQ(p, before);
  ASSERT_EQ(child.nodes.size(), 4u);
  ASSERT_EQ(again.nodes.size(), 4u);
  EXPECT_EQ(child.tailName(), "b");
  EXPECT_EQ(child.tailPointer(), PointerTo(9));
  EXPECT_EQ(child.tailRef(), PointerTo(9).Ref());
  EXPECT_EQ(again.tailName(), "c");
  EXPECT_TRUE(again.tailPointer().IsZero());
  EXPECT_EQ(static_cast<const FolderBranch&>(child), static_cast<const FolderBranch&>(p));
  // Taking the parent undoes ChildPath exactly; the comparison covers folder, branch, names and
  // pointers.
  EXPECT_EQ(child.parentPath(), p);
  EXPECT_TRUE(PathOf(FolderID("16"), {"u1"}).parentPath().nodes.empty());
}

TEST(PathTest, TextForms) {
  const path p = PathOf(FolderID("16"), {"u1", "docs", "a.txt"});
  EXPECT_EQ(p.String(), "u1/docs/a.txt");
  path branched = p;
  branched.Branch = "b1";
  // The branch shows up here but not in String, which prints names only.
  EXPECT_EQ(branched.DebugString(), "00112233445566778899aabbccddee16(branch=b1):u1(ptr=" + PointerTo(1).String() +
                                        ")/docs(ptr=" + PointerTo(2).String() + ")/a.txt(ptr=" +
                                        PointerTo(3).String() + ")");
  EXPECT_EQ(path{}.String(), "");
}

// Names that another device's directory block may hold but that would lead a
// path out of its folder are escaped; ordinary names print as they are.
TEST(PathTest, NamesThatCouldLeaveTheFolderAreEscaped) {
  // "100%" stays as it is because a percent sign is not escaped. "/.." needs only its slash
  // replaced, since the result is one component that is no longer "..". The NUL row passes an
  // explicit length of 3, as a plain literal would end at "a".
  const struct {
    std::string name, want;
  } cases[] = {
      {"plain name", "plain name"}, {"100%", "100%"},     {".hidden", ".hidden"}, {"...", "..."},
      {".", "%2E"},                 {"..", "%2E%2E"},     {"a/b", "a%2Fb"},       {"a\\b", "a%5Cb"},
      {std::string("a\0b", 3), "a%00b"}, {"/..", "%2F.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapePathName(c.name), c.want) << c.name;
    // The name sits below "alice", so an unescaped ".." would have pointed at the folder's parent.
    const path p = PathOf(FolderID("16"), {"alice", c.name});
    EXPECT_EQ(p.String(), "alice/" + c.want) << c.name;
    EXPECT_EQ(p.CanonicalPathString(), "/oxbeam/private/alice/" + c.want) << c.name;
  }
}

}  // namespace
}  // namespace libtarn
