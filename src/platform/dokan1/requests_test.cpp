// What a kernel request asks of the program: each of the two things it tells
// of a file (the information, the security descriptor) is read once, and again
// only after a callback that may have changed it; the security descriptor
// holds for the later requests on the same handle too, until a change of
// security anywhere. The calls go through open descriptors, so that no lookup
// of the name joins in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/dokan1/testing/mount_fixture.h"

namespace dokan1 {
namespace {

class RequestsTest : public testing::MountFixture {};

TEST_F(RequestsTest, EachChangeReadsWhatItNeedsOnce) {
  struct Case {
    const char* what;
    std::function<int(int fd)> change;
    int information_reads;
    int security_reads;  // the create's answer holds until a change of security
  };
  const timespec times[2] = {{1000, 0}, {2000, 0}};
  const Case cases[] = {
      {"chmod", [](int fd) { return fchmod(fd, 0751); }, 1, 1},
      {"utimens", [&](int fd) { return futimens(fd, times); }, 1, 0},
      {"chmod to the mode it has", [](int fd) { return fchmod(fd, 0751); }, 1, 0},
  };
  const int fd = open(Path("file").c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    const testing::MemFs::Counts before = fs_->counts();
    ASSERT_EQ(c.change(fd), 0) << c.what;
    const testing::MemFs::Counts after = fs_->counts();
    EXPECT_EQ(after.information_reads - before.information_reads, c.information_reads) << c.what;
    EXPECT_EQ(after.security_reads - before.security_reads, c.security_reads) << c.what;
  }
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 2000);
}

// What a handle kept of its file's security gives way to a change of it
// made through another descriptor: the next request on the first answers
// with the new owner and mode.
TEST_F(RequestsTest, AHandleSeesChangesOfSecurityMadeElsewhere) {
  struct Case {
    const char* what;
    std::function<int(int other)> change;
    mode_t mode;
    uid_t uid;
  };
  const Case cases[] = {
      {"chmod", [](int other) { return fchmod(other, 0640); }, 0640, getuid()},
      {"chown", [](int other) { return fchown(other, 4321, 8765); }, 0640, 4321},
  };
  const timespec times[2] = {{1000, 0}, {2000, 0}};
  const std::string file = Path("held");
  const int fd = open(file.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    ASSERT_EQ(futimens(fd, times), 0) << c.what;  // the handle keeps what it read
    const int other = open(file.c_str(), O_RDONLY);
    ASSERT_GE(other, 0) << c.what;
    ASSERT_EQ(c.change(other), 0) << c.what;
    close(other);
    ASSERT_EQ(futimens(fd, times), 0) << c.what;  // answers with what it reads
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(st.st_uid, c.uid) << c.what;
  }
  close(fd);
}

TEST_F(RequestsTest, ACreateGivingItsModeReadsTheInformationOnce) {
  const mode_t old_mask = umask(0);
  // The first descriptor with an access list outgrows the buffer a mount
  // starts with, and is asked for again; the second create sees it as usual.
  close(open(Path("first").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0604));
  const testing::MemFs::Counts before = fs_->counts();
  const int fd = open(Path("new").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0604);
  const testing::MemFs::Counts after = fs_->counts();
  umask(old_mask);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(after.information_reads - before.information_reads, 1);
  EXPECT_EQ(after.security_reads - before.security_reads, 2);
}

}  // namespace
}  // namespace dokan1
