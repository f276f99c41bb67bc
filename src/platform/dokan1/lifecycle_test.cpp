// Mounting, serving and ending a mount; the failures of DokanMain.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "base/testing/command.h"
#include "platform/dokan1/testing/dead_mount.h"
#include "platform/dokan1/testing/mount_fixture.h"
#include "platform/winapi/types.h"
#include "platform/winapi/utf16.h"

#ifndef TARN_DOKAN1_PROBE
#error "TARN_DOKAN1_PROBE must name the probe program"
#endif

namespace dokan1 {
namespace {

using ::testing::IsEmpty;
using testing::FinishesInTime;
using testing::IsMountPoint;
using testing::kMountTimeout;
using testing::Library;
using testing::MemFs;
using testing::MountFixture;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// DokanMain's result for these options, or -100 when it did not return in
// time (the mount it then made is removed).
int MainResult(const Library& library, DOKAN_OPTIONS* options, DOKAN_OPERATIONS* operations) {
  auto result = std::make_shared<std::atomic<int>>(-100);
  const bool returned = FinishesInTime([=] { result->store(library.main(options, operations)); }, [&] {
    if (options != nullptr) library.remove_mount_point(options->MountPoint);
  });
  return returned ? result->load() : -100;
}

class LifecycleTest : public MountFixture {};

TEST_F(LifecycleTest, MountedOnceAndEndedFromAnotherThread) {
  EXPECT_EQ(fs_->counts().mounted, 1);
  EXPECT_TRUE(IsMountPoint(mount_->path()));
  struct stat st;
  ASSERT_EQ(stat(mount_->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  auto removed = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(FinishesInTime([removed, mount = mount_.get()] {
    removed->store(mount->RemoveMountPoint());
  }));
  EXPECT_TRUE(removed->load());
  EXPECT_EQ(mount_->WaitForReturn(), DOKAN_SUCCESS);
  EXPECT_FALSE(IsMountPoint(mount_->path()));
  EXPECT_EQ(fs_->counts().mounted, 1);
  EXPECT_EQ(fs_->counts().unmounted, 1);
  // Nothing of ours is mounted there any more.
  EXPECT_FALSE(mount_->RemoveMountPoint());
}

TEST_F(LifecycleTest, RemovedByAnotherSpellingOfItsPath) {
  EXPECT_FALSE(library_.remove_mount_point(nullptr));
  EXPECT_FALSE(library_.remove_mount_point(u"relative"));
  EXPECT_FALSE(library_.remove_mount_point(u"/tmp"));
  const std::u16string path =
      winapi::Utf16FromUtf8("/" + mount_->path() + "/./sub/..//").value();
  auto removed = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(FinishesInTime([removed, remove = library_.remove_mount_point, path] {
    removed->store(remove(path.c_str()) != 0);
  }));
  EXPECT_TRUE(removed->load());
  EXPECT_EQ(mount_->WaitForReturn(), DOKAN_SUCCESS);
}

TEST_F(LifecycleTest, UnmountFromOutsideEndsDokanMain) {
  const std::string command = "timeout 30 fusermount3 -u " + mount_->path();
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(mount_->WaitForReturn(), DOKAN_SUCCESS);
  EXPECT_FALSE(IsMountPoint(mount_->path()));
}

// Removing a mount point that is none of ours detaches only the remains of a
// mount of this library whose server died (every request answered ENOTCONN),
// so that a restart recovers after a crash; a live mount of anyone else, or
// the dead mount of another file system, stays.
TEST(RemoveMountPointTest, DetachesOnlyTheRemainsOfOurDeadServer) {
  auto library = testing::LoadLibrary();
  ASSERT_TRUE(library.ok()) << library.error().Message();
  if (auto reason = testing::MountedFs::MachineCannotMount()) GTEST_SKIP() << *reason;
  if (geteuid() != 0) GTEST_SKIP() << "making a FUSE mount without a server needs root";
  enum What { kDeadFuse, kTmpfs, kPlainDirectory };
  struct Case {
    const char* name;
    What what;
    const char* fuse_name;  // the dead mount's source and subtype
    bool through_link;      // named through a symbolic link to its folder
    bool removed;
  } cases[] = {
      {"a dead mount of ours goes", kDeadFuse, "dokan1", false, true},
      {"a dead mount of ours named through a link goes", kDeadFuse, "dokan1", true, true},
      {"a dead FUSE mount of another server stays", kDeadFuse, "dead", false, false},
      {"a live mount of someone else stays", kTmpfs, "", false, false},
      {"a plain directory has nothing to remove", kPlainDirectory, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/dokan1-dead-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string parent = tmpl;
    const std::string dir = parent + "/point";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(symlink(parent.c_str(), (parent + "-link").c_str()), 0);
    if (c.what == kDeadFuse) {
      ASSERT_TRUE(testing::MountDeadFuse(dir, c.fuse_name));
      struct stat st;
      ASSERT_NE(stat(dir.c_str(), &st), 0);
      ASSERT_EQ(errno, ENOTCONN);
    }
    if (c.what == kTmpfs) {
      ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m"), 0);
    }
    const std::string named = c.through_link ? parent + "-link/point" : dir;
    const std::u16string path = winapi::Utf16FromUtf8(named).value();
    EXPECT_EQ(library->remove_mount_point(path.c_str()) != 0, c.removed);
    EXPECT_EQ(IsMountPoint(dir), c.what != kPlainDirectory && !c.removed);
    EXPECT_EQ(library->remove_mount_point(path.c_str()), 0) << "nothing is left to remove";
    if (IsMountPoint(dir)) umount2(dir.c_str(), MNT_DETACH);
    unlink((parent + "-link").c_str());
    rmdir(dir.c_str());
    rmdir(parent.c_str());
  }
}

TEST_F(LifecycleTest, FilesStillOpenAreClosedWhenTheMountEnds) {
  const int fd = open(Path("kept").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  Unmount();
  close(fd);
  const MemFs::Counts counts = fs_->counts();
  EXPECT_GT(counts.creates, 0);
  EXPECT_EQ(counts.cleanups, counts.creates);
  EXPECT_EQ(counts.closes, counts.creates);
  EXPECT_THAT(fs_->violations(), IsEmpty());
}

TEST_F(LifecycleTest, CallbacksRunOnSeveralThreads) {
  fs_->AddRendezvousFile(u"one", 2);
  fs_->AddRendezvousFile(u"two", 2);
  std::string first, second;
  std::thread a([&] { first = ReadAll(Path("one")); });
  std::thread b([&] { second = ReadAll(Path("two")); });
  a.join();  // each read gives up after 10 s
  b.join();
  EXPECT_EQ(first, "met");
  EXPECT_EQ(second, "met");
  EXPECT_GE(fs_->callback_thread_count(), 2u);
}

TEST_F(LifecycleTest, ASecondMountAtTheSamePointIsRefused) {
  MemFs other(library_);
  DOKAN_OPERATIONS operations = other.operations();
  const std::u16string path = winapi::Utf16FromUtf8(mount_->path()).value();
  DOKAN_OPTIONS options = {};
  options.Version = DOKAN_VERSION;
  options.GlobalContext = other.global_context();
  options.MountPoint = path.c_str();
  EXPECT_EQ(MainResult(library_, &options, &operations), DOKAN_MOUNT_POINT_ERROR);
  EXPECT_EQ(other.counts().mounted, 0);
  // The first mount still serves.
  EXPECT_EQ(fs_->counts().mounted, 1);
  struct stat st;
  EXPECT_EQ(stat(Path("").c_str(), &st), 0);
}

TEST_F(LifecycleTest, NoRequesterOutsideACallback) {
  DOKAN_FILE_INFO info = {};
  EXPECT_EQ(library_.open_requestor_token(&info), winapi::INVALID_HANDLE_VALUE);
  EXPECT_EQ(library_.open_requestor_token(nullptr), winapi::INVALID_HANDLE_VALUE);
}

class DebugLogTest : public MountFixture {
 protected:
  testing::MountedFs::Settings MountSettings() override {
    return {.options = DOKAN_OPTION_DEBUG | DOKAN_OPTION_CURRENT_SESSION};
  }
};

TEST_F(DebugLogTest, EveryCallbackIsLogged) {
  struct stat st;
  ::testing::internal::CaptureStderr();
  EXPECT_NE(stat(Path("missing").c_str(), &st), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::HasSubstr("dokan1: ZwCreateFile \\missing -> 0xc0000034\n"));
}

class MountFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto library = testing::LoadLibrary();
    ASSERT_TRUE(library.ok()) << library.error().Message();
    library_ = *library;
    char pattern[] = "/tmp/dokan1-failure-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    unlink((dir_ + "/file").c_str());
    rmdir(dir_.c_str());
  }

  Library library_;
  std::string dir_;
};

TEST_F(MountFailureTest, BadArgumentsFailAtOnce) {
  MemFs fs(library_);
  DOKAN_OPERATIONS operations = fs.operations();
  std::ofstream(dir_ + "/file") << "not a directory";
  struct Case {
    const char* what;
    uint16_t version;
    std::u16string mount_point;
    bool null_mount_point;
    int code;
  };
  const std::u16string dir = winapi::Utf16FromUtf8(dir_).value();
  const Case cases[] = {
      {"wrong version", 99, dir, false, DOKAN_VERSION_ERROR},
      {"no version", 0, dir, false, DOKAN_VERSION_ERROR},
      {"no mount point", DOKAN_VERSION, u"", true, DOKAN_DRIVE_LETTER_ERROR},
      {"empty mount point", DOKAN_VERSION, u"", false, DOKAN_DRIVE_LETTER_ERROR},
      {"relative mount point", DOKAN_VERSION, u"tmp/x", false, DOKAN_DRIVE_LETTER_ERROR},
      {"drive letter", DOKAN_VERSION, u"M:\\", false, DOKAN_DRIVE_LETTER_ERROR},
      {"unpaired surrogate", DOKAN_VERSION, u"/tmp/\xd800", false, DOKAN_DRIVE_LETTER_ERROR},
      {"no such directory", DOKAN_VERSION, dir + u"/missing", false, DOKAN_MOUNT_POINT_ERROR},
      {"a regular file", DOKAN_VERSION, dir + u"/file", false, DOKAN_MOUNT_POINT_ERROR},
  };
  for (const Case& c : cases) {
    DOKAN_OPTIONS options = {};
    options.Version = c.version;
    options.GlobalContext = fs.global_context();
    options.MountPoint = c.null_mount_point ? nullptr : c.mount_point.c_str();
    EXPECT_EQ(MainResult(library_, &options, &operations), c.code) << c.what;
  }
  DOKAN_OPTIONS options = {};
  options.Version = DOKAN_VERSION;
  options.MountPoint = dir.c_str();
  EXPECT_EQ(MainResult(library_, nullptr, &operations), DOKAN_ERROR);
  EXPECT_EQ(MainResult(library_, &options, nullptr), DOKAN_ERROR);
  EXPECT_EQ(fs.counts().mounted, 0);
  EXPECT_EQ(fs.counts().creates, 0);
}

TEST_F(MountFailureTest, AMountPointInUseIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m"), 0);
  MemFs fs(library_);
  DOKAN_OPERATIONS operations = fs.operations();
  const std::u16string dir = winapi::Utf16FromUtf8(dir_).value();
  DOKAN_OPTIONS options = {};
  options.Version = DOKAN_VERSION;
  options.GlobalContext = fs.global_context();
  options.MountPoint = dir.c_str();
  EXPECT_EQ(MainResult(library_, &options, &operations), DOKAN_MOUNT_POINT_ERROR);
  EXPECT_EQ(umount2(dir_.c_str(), MNT_DETACH), 0);
}

// The probe's DokanMain result in a mount namespace of its own, after `setup`
// (a shell command) has changed that namespace's /dev; none when no such
// namespace can be made here.
std::optional<std::string> ProbeIn(const std::string& setup) {
  if (geteuid() != 0 || std::system("unshare --mount true 2>/dev/null") != 0) return std::nullopt;
  const std::string command = "timeout 60 unshare --mount --propagation private sh -c '" + setup +
                              " && exec " TARN_DOKAN1_PROBE "' 2>&1";
  return base::testing::RunCommand(command).output;
}

TEST(MountEnvironmentTest, NoFuseDevice) {
  auto output = ProbeIn("mount -t tmpfs none /dev");
  if (!output) GTEST_SKIP() << "needs root and unshare to hide /dev/fuse";
  EXPECT_THAT(*output, ::testing::HasSubstr("result=-3")) << *output;
}

TEST(MountEnvironmentTest, KernelRefusesTheMount) {
  // A character device that is not the FUSE device: the kernel mount fails.
  auto output = ProbeIn("mount -t tmpfs none /dev && mknod /dev/fuse c 1 3");
  if (!output) GTEST_SKIP() << "needs root and unshare to replace /dev/fuse";
  EXPECT_THAT(*output, ::testing::HasSubstr("result=-5")) << *output;
}

}  // namespace
}  // namespace dokan1
