// Modes read back as what the program keeps: all nine permission bits where
// it keeps access lists, the write bits alone (as the read-only attribute)
// where it keeps none. A change that cannot be kept is not refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/testing/command.h"
#include "platform/dokan1/testing/mount_fixture.h"

namespace dokan1 {
namespace {

// A failed stat gives 01000000, a bit outside the 07777 mask, so the result can't equal any mode a
// test expects, not even 0000.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

class ModesTest : public testing::MountFixture {};

TEST_F(ModesTest, EveryPermissionBitIsKept) {
  const std::string file = Path("file");
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  for (const std::string& path : {file, Path("dir")}) {
    // Modes without owner write, such as 0444 and 0000, don't block the next round: chmod depends
    // on owning the file, and stat on searching the parent folder.
    for (mode_t mode : {0755, 0700, 0600, 0640, 0604, 0751, 0444, 0111, 0000, 0777}) {
      ASSERT_EQ(chmod(path.c_str(), mode), 0) << std::oct << mode;
      EXPECT_EQ(ModeOf(path), mode) << path << " " << std::oct << mode;
    }
  }
  // Set-id and sticky bits have no Windows counterpart: accepted, not kept.
  EXPECT_EQ(chmod(file.c_str(), 04755), 0);
  // The loop left the file at 0777, so 0755 shows that the permission bits were applied while
  // 04000 was dropped; ModeOf would still show that bit.
  EXPECT_EQ(ModeOf(file), 0755u);
}

TEST_F(ModesTest, NewFilesHaveTheModeTheyWereMadeWith) {
  // The process's umask would strip bits from the modes asked for: under 077, 0750 would arrive as
  // 0700.
  const mode_t old_mask = umask(0);
  const int fd = open(Path("run").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0750);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(mkdir(Path("private").c_str(), 0700), 0);
  EXPECT_EQ(mknod(Path("node").c_str(), S_IFREG | 0604, 0), 0);
  umask(old_mask);
  EXPECT_EQ(ModeOf(Path("run")), 0750u);
  EXPECT_EQ(ModeOf(Path("private")), 0700u);
  EXPECT_EQ(ModeOf(Path("node")), 0604u);
}

TEST_F(ModesTest, AChangeOfOwnerKeepsTheMode) {
  const std::string file = Path("owned");
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  // Differs from the 0644 of creation, so a chown that fell back to the first mode would show.
  ASSERT_EQ(chmod(file.c_str(), 0750), 0);
  ASSERT_EQ(chown(file.c_str(), 4321, 8765), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(ModesTest, ACopiedProgramRuns) {
  const base::testing::CommandResult r = base::testing::RunCommand(
      "cp -a /bin/true " + Path("true") + " && " + Path("true") + " && cp /bin/echo " +
      Path("echo") + " && " + Path("echo") + " ran 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  // The true program prints nothing, so the one line expected comes from the copied echo.
  EXPECT_EQ(r.output, "ran\n");
}

class NoAccessListsTest : public testing::MountFixture {
 protected:
  testing::MemFs::Settings FsSettings() override { return {.keep_access_lists = false}; }
};

TEST_F(NoAccessListsTest, OnlyTheWriteBitsAreKept) {
  const std::string file = Path("file");
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  struct Case {
    mode_t set;
    mode_t read_back;
  };
  // One write bit decides the result: 0600 has it and reads back as 0644, while 0555 has none and
  // gives 0444. The last case makes a read-only file writable again.
  const Case cases[] = {{0755, 0644}, {0600, 0644}, {0444, 0444}, {0555, 0444}, {0644, 0644}};
  for (const Case& c : cases) {
    EXPECT_EQ(chmod(file.c_str(), c.set), 0) << std::oct << c.set;
    EXPECT_EQ(ModeOf(file), c.read_back) << std::oct << c.set;
  }
}

}  // namespace
}  // namespace dokan1
