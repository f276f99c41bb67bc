#include "platform/dokan1/inodes.h"

#include <gtest/gtest.h>

#include <memory>

namespace dokan1 {
namespace {

std::shared_ptr<OpenFile> Opened(const std::u16string& path, uint32_t access, uint32_t uid) {
  return std::make_shared<OpenFile>(path, access, uid);
}

TEST(InodesTest, ANumberLivesAsLongAsTheKernelsLookups) {
  Inodes inodes;
  EXPECT_EQ(inodes.Path(Inodes::kRoot), u"\\");
  const uint64_t a = inodes.Remember(u"\\a");
  EXPECT_NE(a, Inodes::kRoot);
  EXPECT_EQ(inodes.Remember(u"\\a"), a);  // the same file, the same number
  EXPECT_NE(inodes.Remember(u"\\b"), a);
  inodes.Forget(a, 1);
  EXPECT_EQ(inodes.Path(a), u"\\a");  // one lookup left
  inodes.Forget(a, 1);
  EXPECT_EQ(inodes.Path(a), std::nullopt);
  EXPECT_NE(inodes.Remember(u"\\a"), a);  // numbers are never used twice
  inodes.Forget(Inodes::kRoot, 100);
  EXPECT_EQ(inodes.Path(Inodes::kRoot), u"\\");
}

TEST(InodesTest, ARemovedNameLeavesItsOpenFiles) {
  Inodes inodes;
  const uint64_t a = inodes.Remember(u"\\a");
  auto file = Opened(u"\\a", FILE_GENERIC_READ, 1000);
  inodes.AddOpen(a, file);
  inodes.Removed(u"\\a");
  EXPECT_EQ(inodes.Path(a), std::nullopt);
  EXPECT_EQ(file->path(), u"\\a");  // the program knows the handle by it
  EXPECT_NE(inodes.Remember(u"\\a"), a);  // a new file of the same name
  inodes.Forget(a, 1);
  EXPECT_EQ(inodes.Borrow(a, 1000, 0), file);  // kept while open
  inodes.RemoveOpen(a, file.get());
  EXPECT_EQ(inodes.Borrow(a, 1000, 0), nullptr);
}

TEST(InodesTest, RenamesMoveNamesAndOpenFiles) {
  Inodes inodes;
  const uint64_t dir = inodes.Remember(u"\\d");
  const uint64_t inner = inodes.Remember(u"\\d\\x");
  const uint64_t sibling = inodes.Remember(u"\\dx");
  const uint64_t target = inodes.Remember(u"\\e");
  const uint64_t below_target = inodes.Remember(u"\\e\\stale");
  auto open_inner = Opened(u"\\d\\x", FILE_GENERIC_READ, 1);
  inodes.AddOpen(inner, open_inner);

  inodes.Moved(u"\\d", u"\\e", true);
  EXPECT_EQ(inodes.Path(dir), u"\\e");
  EXPECT_EQ(inodes.Path(inner), u"\\e\\x");
  EXPECT_EQ(inodes.Path(sibling), u"\\dx");  // a longer name, not below
  EXPECT_EQ(inodes.Path(target), std::nullopt);  // replaced
  EXPECT_EQ(inodes.Path(below_target), std::nullopt);
  EXPECT_EQ(open_inner->path(), u"\\e\\x");
  EXPECT_EQ(inodes.Remember(u"\\e\\x"), inner);

  // A file moves alone, over whatever had its new name.
  const uint64_t other = inodes.Remember(u"\\f");
  inodes.Moved(u"\\e\\x", u"\\f", false);
  EXPECT_EQ(inodes.Path(inner), u"\\f");
  EXPECT_EQ(inodes.Path(other), std::nullopt);
  EXPECT_EQ(inodes.Path(dir), u"\\e");
}

TEST(InodesTest, BorrowingTakesTheOpenersOwnHandleWithTheRights) {
  Inodes inodes;
  const uint64_t a = inodes.Remember(u"\\a");
  auto reader = Opened(u"\\a", FILE_GENERIC_READ, 1000);
  auto writer = Opened(u"\\a", FILE_GENERIC_WRITE, 1000);
  auto theirs = Opened(u"\\a", FILE_ALL_ACCESS, 2000);
  for (const auto& f : {reader, writer, theirs}) inodes.AddOpen(a, f);
  struct Case {
    uint32_t uid;
    uint32_t rights;
    std::shared_ptr<OpenFile> expected;
  };
  const Case named[] = {
      {1000, 0, reader},
      {1000, FILE_WRITE_DATA, writer},
      {1000, WRITE_OWNER, nullptr},  // opened by path instead
      {2000, WRITE_OWNER, theirs},
      {3000, 0, nullptr},  // never another user's handle
  };
  for (const Case& c : named) EXPECT_EQ(inodes.Borrow(a, c.uid, c.rights), c.expected) << c.uid;
  // Once the name is gone, a handle of the user's own is the only way in.
  inodes.Removed(u"\\a");
  EXPECT_EQ(inodes.Borrow(a, 1000, WRITE_OWNER), reader);
  EXPECT_EQ(inodes.Borrow(a, 3000, 0), nullptr);
  // A file that is closed is never lent.
  inodes.RemoveOpen(a, reader.get());
  EXPECT_EQ(inodes.Borrow(a, 1000, 0), writer);
}

TEST(InodesTest, CachedPagesStayOnlyWhileTheContentIsTheSame) {
  Inodes inodes;
  const uint64_t a = inodes.Remember(u"\\a");
  EXPECT_FALSE(inodes.SameContent(a, {10, 100}));  // nothing cached yet
  EXPECT_TRUE(inodes.SameContent(a, {10, 100}));
  EXPECT_FALSE(inodes.SameContent(a, {10, 101}));  // written since
  EXPECT_FALSE(inodes.SameContent(a, {11, 101}));
  EXPECT_TRUE(inodes.SameContent(a, {11, 101}));
  EXPECT_FALSE(inodes.SameContent(12345, {11, 101}));  // no such number
}

}  // namespace
}  // namespace dokan1
