// Listings longer than one of the kernel's reads come whole, each entry once,
// and a rewind lists anew.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/dokan1/testing/mount_fixture.h"

namespace dokan1 {
namespace {

std::vector<std::string> ReadNames(DIR* d) {
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  return names;
}

class ListingTest : public testing::MountFixture {};

TEST_F(ListingTest, ALongListingComesWholeAndARewindListsAnew) {
  std::set<std::string> made = {".", ".."};
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "entry-with-a-name-of-some-length-" + std::to_string(i);
    close(open(Path(name).c_str(), O_CREAT | O_WRONLY, 0644));
    made.insert(name);
  }
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  made.insert("sub");
  DIR* d = opendir(mount_->path().c_str());
  ASSERT_NE(d, nullptr);
  const std::vector<std::string> first = ReadNames(d);
  EXPECT_EQ(first.size(), made.size());  // each once
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()), made);

  close(open(Path("late").c_str(), O_CREAT | O_WRONLY, 0644));
  rewinddir(d);
  const std::vector<std::string> second = ReadNames(d);
  closedir(d);
  EXPECT_EQ(second.size(), made.size() + 1);
  EXPECT_THAT(second, ::testing::Contains("late"));
}

}  // namespace
}  // namespace dokan1
