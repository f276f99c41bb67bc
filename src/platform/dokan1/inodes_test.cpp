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

// Where the program's file index says that two names reach one file (another
// letter case, where the program matches names without case), programs see
// one inode number for both; the kernel's numbers stay one per name. A
// program that gives no index has its names told apart by their letters.
TEST(InodesTest, EveryNameOfOneFileShowsItsInodeNumber) {
  Inodes inodes;
  const uint64_t a = inodes.Remember(u"\\a", 7);
  const uint64_t upper = inodes.Remember(u"\\A", 7);
  EXPECT_NE(upper, a);
  EXPECT_EQ(inodes.Path(upper), u"\\A");
  EXPECT_EQ(inodes.InodeNumber(a), a);
  EXPECT_EQ(inodes.InodeNumber(upper), a);
  EXPECT_EQ(inodes.Remember(u"\\A", 7), upper);
  EXPECT_EQ(inodes.Remember(u"\\A"), upper) << "a lookup without the index";
  const uint64_t b = inodes.Remember(u"\\b", 8);
  EXPECT_EQ(inodes.InodeNumber(b), b);
  const uint64_t c = inodes.Remember(u"\\c");
  EXPECT_NE(inodes.InodeNumber(inodes.Remember(u"\\C")), inodes.InodeNumber(c)) << "no index, no match";
  EXPECT_EQ(inodes.InodeNumber(Inodes::kRoot), Inodes::kRoot);

  // A removal ends the file under every name: a new file of the same index
  // (a program may tell files apart by where they are) shows a new number,
  // under the other name too.
  inodes.Forget(a, 1);
  inodes.Removed(u"\\a");
  EXPECT_EQ(inodes.InodeNumber(upper), a) << "the kernel's number keeps what it showed";
  const uint64_t again = inodes.Remember(u"\\a", 7);
  EXPECT_EQ(inodes.InodeNumber(again), again);
  EXPECT_EQ(inodes.Stated(upper, 7), a) << "a stat makes no number of the new file";
  const uint64_t upper_again = inodes.Remember(u"\\A", 7);
  EXPECT_NE(upper_again, upper);
  EXPECT_EQ(inodes.InodeNumber(upper_again), again);
}

// A known name that the program says reaches another file now (replaced from
// elsewhere) takes a new number, which shows no inode number of the old file.
TEST(InodesTest, ANameThatReachesAnotherFileTakesAnotherNumber) {
  Inodes inodes;
  const uint64_t a = inodes.Remember(u"\\a", 7);
  const uint64_t upper = inodes.Remember(u"\\A", 7);
  const uint64_t other = inodes.Remember(u"\\a", 9);
  EXPECT_NE(other, a);
  EXPECT_EQ(inodes.Path(a), std::nullopt);
  EXPECT_EQ(inodes.InodeNumber(other), other);
  // The old file's other name reaches the new file too now.
  const uint64_t upper_now = inodes.Remember(u"\\A", 9);
  EXPECT_NE(upper_now, upper);
  EXPECT_EQ(inodes.InodeNumber(upper_now), other);
  EXPECT_EQ(inodes.Path(upper), std::nullopt);
  EXPECT_NE(inodes.InodeNumber(inodes.Remember(u"\\y", 7)), a) << "7 names no file any more";
}

// A rename keeps the inode number, and the indexes of what moved (and of
// what it replaced) stand for nothing until the program gives them again: a
// program may give a file at a place the index of whatever was there before.
TEST(InodesTest, ARenameKeepsTheInodeNumberAndForgetsWhatIndexesStoodFor) {
  struct Case {
    const char* name;
    std::u16string from, to;
    bool directory;
    std::u16string other_name;  // of the moved file, at its new place
    bool forgotten[3];          // indexes 1 (\d), 2 (\d\old), 3 (\d\f)
  };
  const Case cases[] = {
      {"a file", u"\\d\\f", u"\\d\\g", false, u"\\d\\G", {false, false, true}},
      {"a file over another", u"\\d\\f", u"\\d\\old", false, u"\\d\\OLD", {false, true, true}},
      {"their directory", u"\\d", u"\\e", true, u"\\E", {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inodes inodes;
    const uint64_t dir = inodes.Remember(u"\\d", 1);
    inodes.Remember(u"\\D", 1);
    const uint64_t old = inodes.Remember(u"\\d\\old", 2);
    const uint64_t file = inodes.Remember(u"\\d\\f", 3);
    ASSERT_EQ(inodes.InodeNumber(inodes.Remember(u"\\D\\f", 3)), file);
    const uint64_t moved = c.directory ? dir : file;
    inodes.Moved(c.from, c.to, c.directory);
    EXPECT_EQ(inodes.InodeNumber(moved), moved);
    // The indexes of the old places are the program's to give to other files.
    const uint64_t before[3] = {dir, old, file};
    for (uint64_t index = 1; index <= 3; ++index) {
      const uint64_t elsewhere = inodes.Remember(u"\\new" + std::u16string(1, static_cast<char16_t>(u'0' + index)), index);
      EXPECT_EQ(inodes.InodeNumber(elsewhere) != before[index - 1], c.forgotten[index - 1]) << index;
    }
    // At its new place the moved file learns an index again (at a stat, the
    // kernel's first question after a rename), under the inode number it
    // kept, and another name there shows that number.
    EXPECT_EQ(inodes.Stated(moved, 30), moved);
    EXPECT_EQ(inodes.Remember(c.to, 30), moved);
    EXPECT_EQ(inodes.InodeNumber(inodes.Remember(c.other_name, 30)), moved);
    if (c.directory) {
      EXPECT_EQ(inodes.InodeNumber(inodes.Remember(u"\\e\\f", 31)), file) << "below it";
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
