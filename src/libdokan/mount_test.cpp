// Real mounts of the drive through the Dokan library over FUSE. Skipped, with
// the reason, where the machine cannot mount FUSE file systems at all.
#include "dokan/mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/context.h"
#include "libdokan/testing/test_drive.h"
#include "libob/username/normalized_username.h"
#include "libtarn/errors/errors.h"
#include "platform/dokan1/testing/library.h"
#include "platform/dokan1/testing/mounted_fs.h"
#include "platform/dokan1/testing/outcome.h"
#include "tarnblock/bserver_errors.h"
#include "tarnhash/errors.h"

namespace libdokan {
namespace {

class DriveMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = dokan1::testing::MountedFs::MachineCannotMount()) GTEST_SKIP() << *reason;
    char tmpl[] = "/tmp/tarn-drive-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(drive_.Start(drive_.Parts()).ok());
  }
  void TearDown() override {
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  dokan::Config Config(const std::string& path, dokan::MountFlag flags = 0x80) {
    return dokan::Config{path, drive_.fs, flags, dokan1::testing::LibraryPath()};
  }

  testing::TestDrive drive_;
  std::string dir_;
};

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {"opendir failed"};
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DriveMountTest, RootListsTheThreeFoldersAndReportsFreeSpace) {
  base::Result<dokan::MountHandle> handle = dokan::Mount(Config(dir_));
  ASSERT_TRUE(handle.ok()) << handle.error().Message();
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"private", "public", "team"}));
  struct statvfs sv;
  ASSERT_EQ(statvfs(dir_.c_str(), &sv), 0);
  EXPECT_EQ(static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize, uint64_t{1} << 30);
  EXPECT_EQ(static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize, (uint64_t{1} << 30) - (1 << 20));
  EXPECT_LT(open((dir_ + "/nothing").c_str(), O_RDONLY), 0);
  ASSERT_TRUE(handle->Close().ok());
  EXPECT_TRUE(handle->BlockTillDone().ok());
}

TEST_F(DriveMountTest, MissingMountPointFailsAndAnotherAttemptMounts) {
  base::Result<dokan::MountHandle> bad = dokan::Mount(Config(dir_ + "/missing"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "Dokan failed: code=-6 \"Mount point error\"");
  base::Result<dokan::MountHandle> good = dokan::Mount(Config(dir_));
  ASSERT_TRUE(good.ok()) << good.error().Message();
  ASSERT_TRUE(good->Close().ok());
  EXPECT_TRUE(good->BlockTillDone().ok());
  EXPECT_EQ(dokan::Unmount(dir_).Message(), "DokanRemoveMountPoint failed!");
}

// What `look` gives in a child process that runs as `uid`; "cannot change
// user" when that is not allowed here.
std::string AsUser(uid_t uid, const std::function<std::string()>& look) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string out =
        setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0 ? "cannot change user" : look();
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

// The names another user sees at `dir`.
std::vector<std::string> ListAs(uid_t uid, const std::string& dir) {
  const std::string text = AsUser(uid, [&dir] {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return std::string("opendir failed\n");
    std::string out;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out += n + "\n";
    }
    closedir(d);
    return out;
  });
  std::vector<std::string> names;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    names.push_back(text.substr(start, end - start));
  }
  return names;
}

TEST_F(DriveMountTest, AnotherUserSeesOnlyTheExplanation) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // Without the current-session flag every user may reach the mount.
  base::Result<dokan::MountHandle> handle = dokan::Mount(Config(dir_, 0));
  ASSERT_TRUE(handle.ok()) << handle.error().Message();
  EXPECT_EQ(ListAs(65534, dir_),
            (std::vector<std::string>{"tarn.access.denied.for.other.windows.users.txt"}));
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"private", "public", "team"}));
  ASSERT_TRUE(handle->Close().ok());
  EXPECT_TRUE(handle->BlockTillDone().ok());
}

TEST_F(DriveMountTest, AnotherUserIsCheckedRightAfterTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  base::Result<dokan::MountHandle> handle = dokan::Mount(Config(dir_, 0));
  ASSERT_TRUE(handle.ok()) << handle.error().Message();
  const std::string file = dir_ + "/private/alice/f";
  std::ofstream(file) << "data";
  // The owner's look tells the kernel the file's name and attributes; the
  // other user's, at once after, still reaches the drive and is refused.
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 4);
  EXPECT_EQ(AsUser(65534,
                   [&file] {
                     struct stat theirs;
                     return dokan1::testing::Outcome(stat(file.c_str(), &theirs));
                   }),
            "errno EACCES");
  ASSERT_TRUE(handle->Close().ok());
  EXPECT_TRUE(handle->BlockTillDone().ok());
}

// Runs `script` with sh in `dir`; its output, or "exit N" and the output.
std::string Shell(const std::string& dir, const std::string& script) {
  const std::string command = "cd '" + dir + "' && ( " + script + " ) 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out = "exit " + std::to_string(WEXITSTATUS(status)) + ": " + out;
  return out;
}

// One shell step in a folder and the output it must give.
struct Step {
  const char* script;
  const char* want;
};

void RunSteps(const std::string& dir, std::initializer_list<Step> steps) {
  for (const Step& s : steps) EXPECT_EQ(Shell(dir, s.script), s.want) << s.script;
}

TEST_F(DriveMountTest, ProgramsWorkInsideAFolder) {
  base::Result<dokan::MountHandle> handle = dokan::Mount(Config(dir_));
  ASSERT_TRUE(handle.ok()) << handle.error().Message();
  RunSteps(dir_ + "/private/alice", {
      {"mkdir -p d1/d2 && ls", "d1\n"},
      {"echo hello > d1/d2/a.txt && cat d1/d2/a.txt", "hello\n"},
      {"echo more >> d1/d2/a.txt && cat d1/d2/a.txt", "hello\nmore\n"},
      {"mv d1/d2/a.txt d1/b.txt && ls d1 && cat d1/b.txt", "b.txt\nd2\nhello\nmore\n"},
      {"mv d1/b.txt d1/d2/ && ls d1/d2", "b.txt\n"},
      {"touch t && truncate -s 3 t && wc -c < t", "3\n"},
      {"rm t && ls", "d1\n"},
      {"rm -r d1 && ls -A | wc -l", "0\n"},
      {"cat nothing", "exit 1: cat: nothing: No such file or directory\n"},
  });
  EXPECT_EQ(drive_.ops->At("alice", "d1"), nullptr);
  EXPECT_NE(drive_.ops->Root("alice"), nullptr);
  ASSERT_TRUE(handle->Close().ok());
  EXPECT_TRUE(handle->BlockTillDone().ok());
}

// Links that other devices made are followed by the drive itself: programs
// see their targets. Targets outside the folder are refused, a loop ends, and
// no link can be made here: the drive has none of its own.
TEST_F(DriveMountTest, LinksInAFolderAreFollowed) {
  using libtarn::EntryType;
  auto root = drive_.ops->MakeFolder("alice", tlf::Type::Private);
  auto d = drive_.ops->Add(root, "d", EntryType::Dir);
  drive_.ops->Add(d, "target.txt", EntryType::File, "T");
  auto a = drive_.ops->Add(root, "a", EntryType::Dir);
  drive_.ops->Add(a, "up", EntryType::Sym, "../d");
  drive_.ops->Add(a, "file", EntryType::Sym, "../d/target.txt");
  drive_.ops->Add(a, "abs", EntryType::Sym, "/x");
  drive_.ops->Add(a, "above", EntryType::Sym, "../../x");
  drive_.ops->Add(root, "loop1", EntryType::Sym, "loop2");
  drive_.ops->Add(root, "loop2", EntryType::Sym, "loop1");
  base::Result<dokan::MountHandle> handle = dokan::Mount(Config(dir_));
  ASSERT_TRUE(handle.ok()) << handle.error().Message();
  const std::string home = dir_ + "/private/alice";
  RunSteps(home, {
      {"cat a/file", "T"},
      {"ls a/up", "target.txt\n"},
      {"cat a/up/target.txt", "T"},
      {"test -d a/up && test -f a/file && echo types", "types\n"},
      {"stat a/abs >/dev/null 2>&1 || echo refused", "refused\n"},
      {"stat a/above >/dev/null 2>&1 || echo refused", "refused\n"},
      {"stat loop1 >/dev/null 2>&1 || echo ended", "ended\n"},
      {"ln -s d l 2>/dev/null || echo no link; ls", "no link\na\nd\nloop1\nloop2\n"},
  });
  struct stat st;
  errno = 0;
  EXPECT_NE(stat((home + "/a/abs").c_str(), &st), 0);
  EXPECT_EQ(errno, EOPNOTSUPP);
  errno = 0;
  EXPECT_NE(stat((home + "/loop1").c_str(), &st), 0);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(handle->Close().ok());
  EXPECT_TRUE(handle->BlockTillDone().ok());
}

// Opens `path`, runs `use` on the descriptor and closes it: what `use` gave,
// with its errno.
long WithFile(const std::string& path, int flags, const std::function<long(int)>& use) {
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return fd;
  const long result = use(fd);
  const int saved = errno;
  close(fd);
  errno = saved;
  return result;
}

// What a program sees when the file system fails: the errno that says what
// went wrong, and access denied only where the user may not.
TEST_F(DriveMountTest, FailuresReachProgramsWithTheirErrno) {
  base::Result<dokan::MountHandle> handle = dokan::Mount(Config(dir_));
  ASSERT_TRUE(handle.ok()) << handle.error().Message();
  const std::string home = dir_ + "/private/alice";
  const std::string file = home + "/f";
  ASSERT_EQ(Shell(home, "echo data > f && mkdir d && cat f"), "data\n");
  using Call = std::function<long()>;
  const Call readFile = [&] {
    return WithFile(file, O_RDONLY | O_DIRECT, [](int fd) {
      alignas(4096) static char buf[4096];
      return long{read(fd, buf, sizeof(buf))};
    });
  };
  const Call writeFile = [&] { return WithFile(file, O_WRONLY, [](int fd) { return long{pwrite(fd, "x", 1, 1)}; }); };
  // Without an allocation of its own, the C library writes a byte at the end.
  const Call allocateFar = [&] {
    return WithFile(file, O_WRONLY, [](int fd) {
      errno = posix_fallocate(fd, off_t{1} << 48, 1);
      return errno == 0 ? 0L : -1L;
    });
  };
  const Call listDir = [&] {
    DIR* d = opendir((home + "/d").c_str());
    if (d == nullptr) return -1L;
    errno = 0;
    while (readdir(d) != nullptr) {
    }
    const int saved = errno;
    closedir(d);
    errno = saved;
    return saved == 0 ? 0L : -1L;
  };
  const libob::NormalizedUsername alice = libob::NewNormalizedUsername("alice");
  struct Case {
    const char* what;
    const char* call;  // of the file system, to fail
    base::Error err;
    const Call* op;
    std::string want;
  };
  const Case cases[] = {
      {"corrupt block on read", "Read", base::Wrap(tarnhash::HashMismatchError({}, {})), &readFile, "errno EIO"},
      {"missing block on write", "Write", base::Wrap(tarnblock::BServerErrorBlockNonExistent()), &writeFile,
       "errno EIO"},
      {"corrupt directory", "GetDirChildren", base::Wrap(libtarn::BadDataError()), &listDir, "errno EIO"},
      {"servers gone", "Write", base::NewError("dial tcp: connection refused"), &writeFile, "errno EIO"},
      {"a deadline", "Read", base::Wrap(base::DeadlineExceeded()), &readFile, "errno ETIMEDOUT"},
      {"over quota", "Write", base::Wrap(tarnblock::BServerErrorOverQuota("", 2, 1, false)), &writeFile,
       "errno EDQUOT"},
      {"too big", "Write", libtarn::FileTooBigError(libtarn::path(), 1, 0), &allocateFar, "errno EFBIG"},
      {"no write access", "Write", libtarn::NewWriteAccessError(nullptr, alice, "f"), &writeFile, "errno EACCES"},
  };
  for (const Case& c : cases) {
    drive_.ops->FailCall(c.call, c.err);
    EXPECT_EQ(dokan1::testing::Outcome((*c.op)()), c.want) << c.what;
    drive_.ops->FailCall(c.call, {});
  }
  // The drive offers no allocation of its own.
  EXPECT_EQ(dokan1::testing::Outcome(WithFile(file, O_WRONLY, [](int fd) { return long{fallocate(fd, 0, 0, 1)}; })),
            "errno EOPNOTSUPP");
  // The root and a folder list have nothing to flush.
  for (const std::string& path : {dir_, dir_ + "/private"}) {
    const int dfd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0) << path;
    EXPECT_EQ(dokan1::testing::Outcome(fsync(dfd)), "ok 0") << path;
    close(dfd);
  }
  ASSERT_TRUE(handle->Close().ok());
  EXPECT_TRUE(handle->BlockTillDone().ok());
}

}  // namespace
}  // namespace libdokan

namespace libdokan {
namespace {

std::string ReadAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "open failed";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

TEST_F(DriveMountTest, SpecialFilesThroughTheMount) {
  std::atomic<bool> grown{false};
  drive_.profiler.Add("grow", 1, [&grown](int) -> base::Result<std::string> {
    return grown ? std::string(5000, 'x') + "\n" : std::string("short\n");
  });
  base::Result<dokan::MountHandle> handle = dokan::Mount(Config(dir_));
  ASSERT_TRUE(handle.ok()) << handle.error().Message();

  // A file name asked for as a directory, and the directory asked for as a file.
  errno = 0;
  EXPECT_LT(open((dir_ + "/.tarn_status").c_str(), O_RDONLY | O_DIRECTORY), 0);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(Shell(dir_, "cat .tarn_status | head -2"), "{\n  \"CurrentUser\": \"\",\n");

  // cat gets the whole content, also when it grew since the size was seen.
  const std::string grow = dir_ + "/.tarn_profiles/grow";
  struct stat st;
  ASSERT_EQ(stat(grow.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 6);
  grown = true;
  EXPECT_EQ(Shell(dir_, "cat .tarn_profiles/grow | wc -c"), "5001\n");
  EXPECT_EQ(ReadAll(grow).size(), 5001u);

  // The count of open handles, in decimal without a line end, counts each
  // one held. The kernel closes handles after close() returns, so handles
  // just closed may still count.
  std::vector<int> held;
  for (const char* name : {".tarn_status", ".tarn_metrics", ".tarn_error", "private"}) {
    held.push_back(open((dir_ + "/" + name).c_str(), O_RDONLY));
    ASSERT_GE(held.back(), 0) << name;
    const std::string count = ReadAll(dir_ + "/.tarn_number_of_handles");
    ASSERT_FALSE(count.empty());
    ASSERT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << count;
    EXPECT_GE(std::stoul(count), held.size()) << name;
  }
  for (int fd : held) close(fd);

  // A control file takes what is written; a read file refuses it.
  EXPECT_EQ(Shell(dir_, "printf 1 > .tarn_reset_caches && echo ok"), "ok\n");
  EXPECT_EQ(drive_.special.Count("ResetCaches"), 1u);
  EXPECT_NE(Shell(dir_, "printf 1 > .tarn_status && echo ok"), "ok\n");
  ASSERT_TRUE(handle->Close().ok());
  EXPECT_TRUE(handle->BlockTillDone().ok());
}

}  // namespace
}  // namespace libdokan
