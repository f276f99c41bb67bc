// Whatever a program's callback does (throw, answer a status no one knows,
// run out of room), the library answers that one request with an error, says
// so, and goes on serving.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "base/testing/command.h"
#include "platform/dokan1/testing/mount_fixture.h"
#include "platform/dokan1/testing/outcome.h"

namespace dokan1 {
namespace {

using ::testing::HasSubstr;
using testing::MemFs;
using testing::Outcome;

class FailuresTest : public testing::MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(Path("plain")) << "still here";
  }

  // The mount still serves: a plain file reads back.
  void ExpectServing(const std::string& after) {
    std::ifstream in(Path("plain"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "still here") << "after " << after;
  }
};

TEST_F(FailuresTest, ACallbackThatFailsFailsOnlyItsRequest) {
  fs_->AddFaultyFile(u"throws", MemFs::Fault::kThrows);
  fs_->AddFaultyFile(u"odd", MemFs::Fault::kUnknownStatus);
  fs_->AddFaultyFile(u"unopenable", MemFs::Fault::kThrowsOnCreate);
  struct Step {
    const char* what;
    std::function<long(const std::string&)> call;
  };
  const Step steps[] = {
      {"chmod", [](const std::string& p) { return long{chmod(p.c_str(), 0600)}; }},
      {"truncate", [](const std::string& p) { return long{truncate(p.c_str(), 1)}; }},
      {"rename", [](const std::string& p) { return long{rename(p.c_str(), (p + "2").c_str())}; }},
      {"unlink", [](const std::string& p) { return long{unlink(p.c_str())}; }},
      {"read", [](const std::string& p) {
         const int fd = open(p.c_str(), O_RDONLY);
         if (fd < 0) return long{fd};
         char buffer[4];
         const long result = read(fd, buffer, sizeof(buffer));
         close(fd);
         return result;
       }},
      {"write", [](const std::string& p) {
         const int fd = open(p.c_str(), O_WRONLY);
         if (fd < 0) return long{fd};
         const long result = write(fd, "x", 1);
         close(fd);
         return result;
       }},
  };
  struct stat st;
  // Every failure is logged; TheLogSaysWhatWentWrong reads the log.
  ::testing::internal::CaptureStderr();
  for (const char* name : {"throws", "odd", "unopenable"}) {
    // What only tells of the file answers, except where opening it fails.
    const bool opens = std::string(name) != "unopenable";
    EXPECT_EQ(Outcome(stat(Path(name).c_str(), &st)), opens ? "ok 0" : "errno EIO") << name;
    for (const Step& step : steps) {
      EXPECT_EQ(Outcome(step.call(Path(name))), "errno EIO") << step.what << " " << name;
      ExpectServing(std::string(step.what) + " " + name);
    }
  }
  (void)::testing::internal::GetCapturedStderr();
  Unmount();
  // Every handle opened was closed once, even where Cleanup and CloseFile threw.
  const MemFs::Counts counts = fs_->counts();
  EXPECT_EQ(counts.cleanups, counts.creates);
  EXPECT_EQ(counts.closes, counts.creates);
}

TEST_F(FailuresTest, TheLogSaysWhatWentWrong) {
  fs_->AddFaultyFile(u"throws", MemFs::Fault::kThrows);
  fs_->AddFaultyFile(u"odd", MemFs::Fault::kUnknownStatus);
  fs_->AddFaultyFile(u"unopenable", MemFs::Fault::kThrowsOnCreate);
  struct stat st;
  ::testing::internal::CaptureStderr();
  truncate(Path("throws").c_str(), 0);
  truncate(Path("odd").c_str(), 0);
  stat(Path("unopenable").c_str(), &st);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("SetEndOfFile \\throws threw: a file that fails on purpose"));
  EXPECT_THAT(log, HasSubstr("SetEndOfFile \\odd answered the unknown status 0xc0de0042"));
  EXPECT_THAT(log, HasSubstr("ZwCreateFile \\unopenable threw something that is no exception"));
}

// A removal the program could not make at Cleanup fails the unlink, which
// answered 0 would leave the name to every later lookup and listing.
TEST_F(FailuresTest, ARemovalThatTheProgramKeptFails) {
  fs_->AddFaultyFile(u"kept", MemFs::Fault::kKeptAtRemoval);
  EXPECT_EQ(Outcome(unlink(Path("kept").c_str())), "errno EIO");
  struct stat st;
  EXPECT_EQ(Outcome(stat(Path("kept").c_str(), &st)), "ok 0");
  EXPECT_EQ(Outcome(unlink(Path("plain").c_str())), "ok 0");
  EXPECT_EQ(Outcome(stat(Path("plain").c_str(), &st)), "errno ENOENT");
}

TEST_F(FailuresTest, GrowingPastTheFreeSpaceFailsAndKeepsNothing) {
  struct statvfs before;
  ASSERT_EQ(statvfs(mount_->path().c_str(), &before), 0);
  const base::testing::CommandResult huge =
      base::testing::RunCommand("truncate -s 999999999999999 " + Path("plain") + " 2>&1");
  EXPECT_NE(huge.status, 0);
  EXPECT_THAT(huge.output, HasSubstr("No space left on device"));
  ExpectServing("the huge truncate");
  struct Case {
    const char* what;
    long result;
  };
  const int fd = open(Path("big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const Case cases[] = {
      {"truncate to a gigabyte", ftruncate(fd, off_t{1} << 30)},
      {"write far out", pwrite(fd, "x", 1, off_t{1} << 40)},
  };
  close(fd);
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.result), "errno ENOSPC") << c.what;
  // The space the program reports free is what it was: nothing was kept.
  struct statvfs after;
  ASSERT_EQ(statvfs(mount_->path().c_str(), &after), 0);
  EXPECT_EQ(after.f_bavail, before.f_bavail);
  ExpectServing("the failed writes");
}

}  // namespace
}  // namespace dokan1
