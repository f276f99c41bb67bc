// Names longer than the volume's longest are refused everywhere, as on tmpfs,
// so that nothing is made that cannot be listed and removed again.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/testing/command.h"
#include "platform/dokan1/testing/mount_fixture.h"
#include "platform/dokan1/testing/outcome.h"
#include "platform/dokan1/testing/tmpfs_directory.h"

namespace dokan1 {
namespace {

using testing::Outcome;

// A name of exactly `bytes` bytes: three-byte characters (U+20AC) as far as
// they go when `wide`, then ASCII.
std::string NameOf(size_t bytes, bool wide) {
  std::string name;
  while (wide && name.size() + 3 <= bytes) name += "\xe2\x82\xac";
  name.append(bytes - name.size(), 'n');
  return name;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {"cannot list " + dir};
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Every call that takes a name, with `name` in a directory of its own.
std::vector<std::string> UseName(const std::string& root, const std::string& name) {
  std::vector<std::string> lines;
  auto note = [&](const std::string& step, long result) {
    lines.push_back(step + ": " + Outcome(result));
  };
  const std::string dir = root + "/d";
  const std::string path = dir + "/" + name;
  const std::string other = dir + "/short";
  mkdir(dir.c_str(), 0755);
  close(open(other.c_str(), O_CREAT | O_WRONLY, 0644));
  struct stat st;
  note("stat", stat(path.c_str(), &st));
  note("unlink", unlink(path.c_str()));
  note("rmdir", rmdir(path.c_str()));
  note("truncate", truncate(path.c_str(), 0));
  note("chmod", chmod(path.c_str(), 0600));
  note("chown", chown(path.c_str(), 0, 0));
  note("rename from", rename(path.c_str(), (dir + "/x").c_str()));
  note("rename to", rename(other.c_str(), path.c_str()));
  note("rename back", rename(path.c_str(), other.c_str()));
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
  note("create", fd < 0 ? -1 : 0);
  if (fd >= 0) close(fd);
  note("stat the new file", stat(path.c_str(), &st));
  note("unlink the new file", unlink(path.c_str()));
  note("mkdir", mkdir(path.c_str(), 0755));
  note("rmdir the new directory", rmdir(path.c_str()));
  // tmpfs makes second names and links, the program neither; what counts
  // here is whether the name is refused first.
  const bool link_refused = link(other.c_str(), path.c_str()) != 0 && errno == ENAMETOOLONG;
  lines.push_back(std::string("link: ") + (link_refused ? "name too long" : "name taken"));
  const bool symlink_refused = symlink("short", path.c_str()) != 0 && errno == ENAMETOOLONG;
  lines.push_back(std::string("symlink: ") + (symlink_refused ? "name too long" : "name taken"));
  unlink(path.c_str());
  // Whatever was made can be listed and removed again.
  const std::vector<std::string> left = Names(dir);
  lines.push_back("entries left: " + std::to_string(left.size()));
  unlink(other.c_str());
  note("rmdir the directory", rmdir(dir.c_str()));
  return lines;
}

class LongestNameTest : public testing::MountFixture {
 protected:
  // A program that names no limit: the limit is Linux's, as on tmpfs.
  testing::MemFs::Settings FsSettings() override { return {.max_component_length = 0}; }
};

TEST_F(LongestNameTest, NamesOfEveryLengthAnswerAsOnTmpfs) {
  const auto tmpfs = testing::TmpfsDirectory::Make();
  ASSERT_NE(tmpfs, nullptr) << "no tmpfs to compare with";
  for (size_t bytes : {1, 254, 255, 256, 259, 260, 1000}) {
    for (bool wide : {false, true}) {
      const std::string name = NameOf(bytes, wide);
      const std::vector<std::string> expected = UseName(tmpfs->path(), name);
      const std::vector<std::string> actual = UseName(mount_->path(), name);
      EXPECT_EQ(actual, expected) << bytes << " bytes, " << (wide ? "three-byte" : "ASCII");
    }
  }
  struct statvfs st;
  ASSERT_EQ(statvfs(mount_->path().c_str(), &st), 0);
  EXPECT_EQ(st.f_namemax, 255u);
}

TEST_F(LongestNameTest, AFolderOfTheLongestNamesIsRemovedWhole) {
  const std::string m = mount_->path();
  const std::string script = "mkdir " + m + "/full && cd " + m + "/full && echo x > " +
                             NameOf(255, false) + " && echo x > " + NameOf(255, true) +
                             " && mkdir " + NameOf(254, false) + " " + NameOf(253, true) +
                             " && echo y > " + NameOf(253, true) + "/" + NameOf(255, false) +
                             " && ls | wc -l && cd / && rm -rf " + m + "/full && ls -A " + m;
  const base::testing::CommandResult r = base::testing::RunCommand("sh -ec '" + script + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "4\n");
}

class VolumeNameLimitTest : public testing::MountFixture {};  // the test file system: 200

TEST_F(VolumeNameLimitTest, TheProgramsLimitHolds) {
  struct statvfs st;
  ASSERT_EQ(statvfs(mount_->path().c_str(), &st), 0);
  ASSERT_EQ(st.f_namemax, 200u);
  struct Case {
    std::string name;
    int err;  // 0: made
  };
  const Case cases[] = {
      {NameOf(200, false), 0},
      {NameOf(201, false), ENAMETOOLONG},
      {NameOf(200, true), 0},  // 66 characters in 200 bytes
      {NameOf(202, true), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    errno = 0;
    const int fd = open(Path(c.name).c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.err) << c.name.size();
    if (fd >= 0) close(fd);
    struct stat unused;
    EXPECT_EQ(stat(Path(c.name).c_str(), &unused) == 0 ? 0 : errno, c.err) << c.name.size();
    unlink(Path(c.name).c_str());
  }
  EXPECT_THAT(Names(mount_->path()), ::testing::UnorderedElementsAre(".", ".."));
}

}  // namespace
}  // namespace dokan1
