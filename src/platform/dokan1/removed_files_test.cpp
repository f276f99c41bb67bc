// A file whose name is removed while it is open still answers through the
// handle it was opened with, as on tmpfs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/dokan1/testing/mount_fixture.h"
#include "platform/dokan1/testing/outcome.h"
#include "platform/dokan1/testing/tmpfs_directory.h"

namespace dokan1 {
namespace {

using testing::Outcome;

// A modification time set by the work itself reads as "now": the two runs
// compared may fall on either side of a second, and time() reads a coarser
// clock than the file's, so the file's second may be one ahead of it.
std::string MtimeOf(const struct stat& st) {
  const time_t now = time(nullptr);
  if (st.st_mtim.tv_sec > now - 60 && st.st_mtim.tv_sec <= now + 1) return "now";
  return std::to_string(st.st_mtim.tv_sec);
}

// What fstat says that matters here.
std::string Described(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "fstat " + Outcome(-1);
  return "fstat size " + std::to_string(st.st_size) + " links " + std::to_string(st.st_nlink) +
         " mode " + std::to_string(st.st_mode & 07777) + " mtime " + MtimeOf(st);
}

// Opens a file, removes its name and works on the descriptor.
std::vector<std::string> WorkOnARemovedFile(const std::string& root) {
  std::vector<std::string> lines;
  const std::string path = root + "/gone";
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
  lines.push_back("open " + Outcome(fd < 0 ? -1 : 0));
  lines.push_back("write " + Outcome(write(fd, "hello", 5)));
  const int reader = open(path.c_str(), O_RDONLY);
  lines.push_back("open to read " + Outcome(reader < 0 ? -1 : 0));
  lines.push_back("unlink " + Outcome(unlink(path.c_str())));
  lines.push_back(Described(fd));
  lines.push_back("fchmod " + Outcome(fchmod(fd, 0600)));
  lines.push_back(Described(fd));
  const timespec times[2] = {{1600000000, 0}, {1700000000, 0}};
  lines.push_back("futimens " + Outcome(futimens(fd, times)));
  lines.push_back(Described(fd));
  lines.push_back("ftruncate " + Outcome(ftruncate(fd, 3)));
  lines.push_back("pwrite " + Outcome(pwrite(fd, "XY", 2, 1)));
  char buffer[16] = {};
  lines.push_back("pread " + Outcome(pread(reader, buffer, sizeof(buffer), 0)) + " " + buffer);
  // The reader's handle serves as well once the writer's is closed.
  close(fd);
  lines.push_back(Described(reader));
  lines.push_back("fchmod through the reader " + Outcome(fchmod(reader, 0640)));
  lines.push_back(Described(reader));
  close(reader);
  lines.push_back("stat the name " + Outcome(access(path.c_str(), F_OK)));
  return lines;
}

class RemovedFilesTest : public testing::MountFixture {};

TEST_F(RemovedFilesTest, AnOpenFileWhoseNameIsGoneAnswersAsOnTmpfs) {
  const auto tmpfs = testing::TmpfsDirectory::Make();
  ASSERT_NE(tmpfs, nullptr) << "no tmpfs to compare with";
  const std::vector<std::string> expected = WorkOnARemovedFile(tmpfs->path());
  const std::vector<std::string> actual = WorkOnARemovedFile(mount_->path());
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]);

  Unmount();
  const testing::MemFs::Counts counts = fs_->counts();
  EXPECT_EQ(counts.cleanups, counts.creates);
  EXPECT_EQ(counts.closes, counts.creates);
  EXPECT_TRUE(fs_->violations().empty());
}

}  // namespace
}  // namespace dokan1
