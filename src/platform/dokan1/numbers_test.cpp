// Inode numbers through the mount: every name that reaches one file gives its
// number, where the program matches names without case as Windows file
// systems do; a rename keeps it; two files never share one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/dokan1/testing/mount_fixture.h"
#include "platform/dokan1/testing/outcome.h"

namespace dokan1 {
namespace {

using testing::MemFs;
using testing::Outcome;

class NumbersTest : public testing::MountFixture {
 protected:
  // The number of `relative`, or 0 (and a failure) when stat fails.
  ino_t Number(const std::string& relative) {
    struct stat st;
    if (stat(Path(relative).c_str(), &st) != 0) {
      ADD_FAILURE() << "stat " << relative << ": " << Outcome(-1);
      return 0;
    }
    return st.st_ino;
  }
  std::string Read(const std::string& relative) {
    std::ifstream in(Path(relative));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // An open always asks the program: a name the kernel still holds from
  // before a rename through another name gives what the program says of it.
  std::string OpenOutcome(const std::string& relative) {
    const int fd = open(Path(relative).c_str(), O_RDONLY);
    const std::string outcome = Outcome(fd < 0 ? -1 : 0);
    if (fd >= 0) close(fd);
    return outcome;
  }
};

class WithoutCaseTest : public NumbersTest {
 protected:
  MemFs::Settings FsSettings() override {
    MemFs::Settings settings;
    settings.ignore_case = true;
    return settings;
  }
};

TEST_F(WithoutCaseTest, EveryNameOfAFileGivesItsNumber) {
  ASSERT_EQ(mkdir(Path("Dir").c_str(), 0755), 0);
  std::ofstream(Path("Dir/File")) << "content";
  std::ofstream(Path("Other")) << "other";
  const ino_t dir = Number("Dir");
  const ino_t file = Number("Dir/File");
  struct Case {
    const char* name;
    ino_t number;
  };
  const Case cases[] = {
      {"dir", dir},           {"DIR", dir},           {"Dir", dir},
      {"dir/file", file},     {"DIR/FILE", file},     {"Dir/file", file},
      {"dIr/FiLe", file},     {"Dir/File", file},
  };
  // Twice: the second time the kernel has a name of its own for each.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) EXPECT_EQ(Number(c.name), c.number) << c.name << " " << round;
  }
  EXPECT_NE(Number("OTHER"), file);
  EXPECT_NE(Number("other"), dir);
  EXPECT_EQ(Read("DIR/FILE"), "content");

  // A rename through one name keeps the file's number under every name of
  // its new place; the names it had reach nothing.
  ASSERT_EQ(rename(Path("dir/FILE").c_str(), Path("DIR/Moved").c_str()), 0);
  EXPECT_EQ(Number("DIR/Moved"), file);
  EXPECT_EQ(Number("dir/moved"), file);
  EXPECT_EQ(Number("Dir/MOVED"), file);
  for (const char* gone : {"dir/file", "DIR/FILE", "Dir/file", "dIr/FiLe", "dir/FILE", "Dir/File"}) {
    EXPECT_EQ(OpenOutcome(gone), "errno ENOENT") << gone;
  }
  EXPECT_EQ(Read("dir/MOVED"), "content");
  // A removal through one name removes it under all of them.
  ASSERT_EQ(unlink(Path("DIR/MOVED").c_str()), 0);
  for (const char* gone : {"dir/moved", "Dir/Moved", "DIR/MOVED", "Dir/MOVED"}) {
    EXPECT_EQ(OpenOutcome(gone), "errno ENOENT") << gone;
  }
  // A new file of the same name is another file, under every name (that the
  // kernel has not kept from before: what it keeps shows for a second).
  std::ofstream(Path("DiR/MoVeD")) << "new";
  EXPECT_NE(Number("DiR/MoVeD"), file);
  EXPECT_EQ(Number("dIR/mOVED"), Number("DiR/MoVeD"));
}

// Where the program matches names exactly, names that differ only in case are
// two files with two numbers.
TEST_F(NumbersTest, NamesOfOtherCaseAreOtherFiles) {
  std::ofstream(Path("name")) << "lower";
  std::ofstream(Path("NAME")) << "upper";
  EXPECT_NE(Number("name"), Number("NAME"));
  EXPECT_EQ(Read("name"), "lower");
  EXPECT_EQ(Read("NAME"), "upper");
  const ino_t lower = Number("name");
  ASSERT_EQ(rename(Path("NAME").c_str(), Path("name").c_str()), 0);
  EXPECT_NE(Number("name"), lower) << "replaced";
  EXPECT_EQ(Read("name"), "upper");
}

}  // namespace
}  // namespace dokan1
