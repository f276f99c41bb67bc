#include "platform/dokan1/inodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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
  EXPECT_EQ(inodes.Remember(u"\\a"), a);  // a forgotten name keeps its number
  inodes.Forget(a, 1);
  inodes.Removed(u"\\a");
  EXPECT_EQ(inodes.Path(a), std::nullopt);
  EXPECT_NE(inodes.Remember(u"\\a"), a);  // numbers are never given to another file
  inodes.Forget(Inodes::kRoot, 100);
  EXPECT_EQ(inodes.Path(Inodes::kRoot), u"\\");
}

// A program compares a file's number before and after a rename; the kernel
// may forget the file in between, and the number stays all the same.
TEST(InodesTest, ForgottenNamesKeepTheirNumbersThroughRenames) {
  struct Case {
    const char* name;
    std::u16string file;
    std::u16string from, to;  // the rename; the directory's when they differ from the file's
    bool directory;
    std::u16string after;
  };
  const Case cases[] = {
      {"in its directory", u"\\d\\f", u"\\d\\f", u"\\d\\g", false, u"\\d\\g"},
      {"to another directory", u"\\d\\f", u"\\d\\f", u"\\e\\f", false, u"\\e\\f"},
      {"over another file", u"\\d\\f", u"\\d\\f", u"\\d\\old", false, u"\\d\\old"},
      {"with its directory", u"\\d\\f", u"\\d", u"\\e", true, u"\\e\\f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool forgotten_before : {false, true}) {
      Inodes inodes;
      const uint64_t old = inodes.Remember(u"\\d\\old");
      const uint64_t ino = inodes.Remember(c.file);
      if (forgotten_before) inodes.Forget(ino, 1);
      inodes.Moved(c.from, c.to, c.directory);
      if (!forgotten_before) inodes.Forget(ino, 1);
      EXPECT_EQ(inodes.Remember(c.after), ino) << forgotten_before;
      EXPECT_NE(inodes.Remember(c.file), ino) << "the old name is another file's";
      if (c.after == u"\\d\\old") {
        EXPECT_EQ(inodes.Path(old), std::nullopt) << "replaced";
      }
    }
  }
}

TEST(InodesTest, OnlyTheLatestForgottenNamesKeepTheirNumbers) {
  Inodes inodes(2);
  std::vector<uint64_t> numbers;
  for (const char16_t* name : {u"\\a", u"\\b", u"\\c"}) {
    numbers.push_back(inodes.Remember(name));
    inodes.Forget(numbers.back(), 1);
  }
  EXPECT_EQ(inodes.Remember(u"\\c"), numbers[2]);
  EXPECT_EQ(inodes.Remember(u"\\b"), numbers[1]);
  EXPECT_NE(inodes.Remember(u"\\a"), numbers[0]) << "crowded out";
  EXPECT_EQ(inodes.Path(numbers[0]), std::nullopt);
  // Numbers in use again take no place among the forgotten.
  const uint64_t d = inodes.Remember(u"\\d");
  const uint64_t e = inodes.Remember(u"\\e");
  inodes.Forget(d, 1);
  inodes.Forget(e, 1);
  EXPECT_EQ(inodes.Remember(u"\\d"), d);
  EXPECT_EQ(inodes.Remember(u"\\e"), e);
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
