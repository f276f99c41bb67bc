// Who makes a request, and who owns a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/dokan1/testing/mount_fixture.h"
#include "platform/winapi/sid.h"
#include "platform/winapi/token.h"

namespace dokan1 {
namespace {

using ::testing::Contains;
using ::testing::Not;
using testing::MountedFs;
using testing::MountFixture;

constexpr uint32_t kOtherUid = 12345;

std::vector<uint8_t> ProcessUserSid() {
  winapi::HANDLE token = nullptr;
  if (!winapi::OpenProcessToken(winapi::GetCurrentProcess(), winapi::TOKEN_QUERY, &token)) {
    return {};
  }
  std::vector<uint8_t> sid = winapi::TokenSid(token, winapi::TokenUser);
  winapi::CloseHandle(token);
  return sid;
}

// Why commands cannot be run as another user here, if they cannot.
std::optional<std::string> NoOtherUser() {
  if (geteuid() != 0) return "running as another user needs root";
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) return "setpriv is not installed";
  return std::nullopt;
}

// Runs a shell command as kOtherUid; its exit status.
int RunAsOtherUser(const std::string& command) {
  const std::string id = std::to_string(kOtherUid);
  const std::string line = "timeout 30 setpriv --reuid=" + id + " --regid=" + id +
                           " --clear-groups -- sh -c '" + command + "' 2>/dev/null";
  return std::system(line.c_str());
}

class OtherUserTest : public MountFixture {
 protected:
  MountedFs::Settings MountSettings() override { return {.options = 0}; }
};

TEST_F(OtherUserTest, RequesterTokenNamesTheOtherUser) {
  if (auto reason = NoOtherUser()) GTEST_SKIP() << *reason;
  std::ofstream(Path("hello")) << "hello";
  ASSERT_EQ(
      RunAsOtherUser("cat " + Path("hello") + " >/dev/null && echo x > " + Path("theirs")), 0);

  const std::vector<uint8_t> other = winapi::UnixUserSid(kOtherUid);
  const std::vector<uint8_t> own = ProcessUserSid();
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own, other);
  EXPECT_THAT(fs_->requester_sids(), Contains(other));
  EXPECT_THAT(fs_->requester_sids(), Contains(own));

  // The file the other user made is theirs, by its security descriptor.
  struct stat st;
  ASSERT_EQ(stat(Path("theirs").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUid);
  EXPECT_EQ(st.st_gid, kOtherUid);
  ASSERT_EQ(stat(Path("hello").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(OtherUserTest, AnotherUsersLookReachesTheProgramRightAfterTheOwners) {
  if (auto reason = NoOtherUser()) GTEST_SKIP() << *reason;
  std::ofstream(Path("hello")) << "hello";
  struct stat st;
  ASSERT_EQ(stat(Path("hello").c_str(), &st), 0);
  // Nothing the kernel keeps from the owner's look answers the other user's:
  // the program sees that user ask, and decides.
  ASSERT_EQ(RunAsOtherUser("stat " + Path("hello") + " >/dev/null"), 0);
  EXPECT_THAT(fs_->requester_sids(), Contains(winapi::UnixUserSid(kOtherUid)));
}

class CurrentSessionTest : public MountFixture {};

TEST_F(CurrentSessionTest, OtherUsersAreKeptOut) {
  if (auto reason = NoOtherUser()) GTEST_SKIP() << *reason;
  std::ofstream(Path("hello")) << "hello";
  EXPECT_NE(RunAsOtherUser("cat " + Path("hello") + " >/dev/null"), 0);
  EXPECT_THAT(fs_->requester_sids(), Not(Contains(winapi::UnixUserSid(kOtherUid))));
}

TEST_F(CurrentSessionTest, OwnerComesFromTheSecurityDescriptor) {
  fs_->AddFileWithOwner(u"unix", winapi::UnixUserSid(4242));
  // A Windows SID with every sub-authority: its descriptor needs more than the
  // library's first buffer.
  std::vector<uint8_t> windows = {1, 15, 0, 0, 0, 0, 0, 5};
  for (int i = 0; i < 15; ++i) windows.insert(windows.end(), {static_cast<uint8_t>(i), 0, 0, 0});
  fs_->AddFileWithOwner(u"windows", windows);

  struct stat st;
  ASSERT_EQ(stat(Path("unix").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, getegid());  // no group given

  const size_t asked_before = fs_->security_buffer_lengths().size();
  ASSERT_EQ(stat(Path("windows").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());  // no Linux user: the mounting user's
  const std::vector<uint32_t> lengths = fs_->security_buffer_lengths();
  const std::vector<uint32_t> asked(lengths.begin() + asked_before, lengths.end());
  // Answered with "buffer overflow" and the length needed, it is asked again.
  EXPECT_THAT(asked, ::testing::ElementsAre(64, 20 + 68));
}

}  // namespace
}  // namespace dokan1
