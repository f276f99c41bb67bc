/*
 * Runs one table through Dir and Base, including a trailing slash, which they treat differently:
 * for "a/b/" Dir gives "a/b" and Base "b".
 */
#include "ioutil/path.h"

#include <gtest/gtest.h>

namespace ioutil {
namespace {

TEST(PathTest, DirAndBase) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  };
  for (const Case& c : {Case{"a/b/c", "a/b", "c"}, Case{"c", ".", "c"}, Case{"/c", "/", "c"}, Case{"/", "/", "/"},
                        Case{"", ".", "."}, Case{"a/b/", "a/b", "b"}}) {
    EXPECT_EQ(Dir(c.path), c.dir) << c.path;
    EXPECT_EQ(Base(c.path), c.base) << c.path;
  }
}

}  // namespace
}  // namespace ioutil
