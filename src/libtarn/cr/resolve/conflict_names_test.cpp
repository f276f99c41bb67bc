/*
 * Checks how names are split, how a conflict name is put together, and how a counter is chosen
 * when a directory already holds the name. The cases are plain strings and an in-memory DirBlock,
 * with no config or service.
 */
#include "libtarn/cr/resolve/conflict_names.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "libtarn/blocks/block_types.h"

namespace libtarn {
namespace {

TEST(ConflictNamesTest, SplitExtension) {
  struct Case {
    std::string name, base, ext;
  };
  // The backward scan stops at a space or separator before it reaches a dot, so "report.final
  // version" and "x.y/z" have no extension, while the space in "my file.txt" lies before the dot
  // and does no harm. A trailing dot counts as an extension of its own.
  const Case cases[] = {
      {"a.b.c", "a.b", ".c"},
      {"foo.tar.gz", "foo", ".tar.gz"},
      {"x.tar.gz", "x", ".tar.gz"},
      {".tar.gz", ".tar.gz", ""},
      {".bashrc", ".bashrc", ""},
      {"a.", "a", "."},
      {"my file.txt", "my file", ".txt"},
      {"report.final version", "report.final version", ""},
      {"dir/.profile", "dir/.profile", ""},
      {"dir\\.profile", "dir\\.profile", ""},
      {"x.y/z", "x.y/z", ""},
      {"a", "a", ""},
      {"", "", ""},
      {"Makefile", "Makefile", ""},
      {"notes.txt", "notes", ".txt"},
      {"a.tar", "a", ".tar"},
  };
  for (const Case& c : cases) {
    auto [base, ext] = splitExtension(c.name);
    EXPECT_EQ(base, c.base) << c.name;
    EXPECT_EQ(ext, c.ext) << c.name;
  }
}

TEST(ConflictNamesTest, ConflictNameFormat) {
  // Noon UTC keeps the date the same in every zone the tests may run in.
  const base::Time t = base::Time::FromUnix(1502798400);  // 2017-08-15 12:00:00 UTC
  EXPECT_EQ(ConflictRenameHelper(t, "u1", "pc1", "notes.txt"), "notes.conflicted (u1's pc1 copy 2017-08-15).txt");
  EXPECT_EQ(ConflictRenameHelper(t, "u2", "", "Makefile"), "Makefile.conflicted (u2's unknown copy 2017-08-15)");
  // The double extension must follow the closing bracket as a whole.
  EXPECT_EQ(ConflictRenameHelper(t, "u1", "pc1", "a.tar.gz"), "a.conflicted (u1's pc1 copy 2017-08-15).tar.gz");
}

TEST(ConflictNamesTest, UniquifyName) {
  DirBlock dir;
  EXPECT_EQ(*uniquifyName(dir, "a.txt"), "a.txt");
  // Indexing the map is enough to insert a default entry; just the names matter here.
  dir.Children["a.txt"];
  dir.Children["a (1).txt"];
  EXPECT_EQ(*uniquifyName(dir, "a.txt"), "a (2).txt");
  EXPECT_EQ(*uniquifyName(dir, "b"), "b");
  dir.Children["b"];
  EXPECT_EQ(*uniquifyName(dir, "b"), "b (1)");

  // With "a (1).txt" from above, this takes all 100 candidates, so the next call has to fail.
  for (int n = 2; n <= 100; ++n) dir.Children[base::Format("a (%d).txt", n)];
  base::Result<std::string> full = uniquifyName(dir, "a.txt");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().Message(), "Couldn't find a unique name for a.txt");
}

}  // namespace
}  // namespace libtarn
