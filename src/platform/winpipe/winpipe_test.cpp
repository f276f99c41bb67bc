/*
 * Tests the pipe calls with server and client in one process, drives the I/O loop directly with a
 * small operation of its own, and checks the choice of runtime folder by running a probe program
 * as other users. A pipe test makes a unique name, creates a server instance, opens a client, then
 * starts transfers whose outcome is returned at once or collected later through the operation's
 * event. A buffer handed to a pending operation has to stay alive until that operation has
 * finished. The runtime folder tests need root and are skipped without it.
 */
#include "platform/winpipe/winpipe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/command.h"
#include "base/testing/thread_count.h"
#include "logger/testing/temp_dir.h"
#include "platform/winpipe/io_loop.h"

namespace winpipe {
namespace {

// The process id keeps apart test processes that share the user's runtime folder, the counter the
// tests within one process. The third call in process 4242 gives \\.\pipe\winpipe-test-4242-3.
std::string UniquePipeName() {
  static std::atomic<int> counter{0};
  return base::Format("\\\\.\\pipe\\winpipe-test-%d-%d", static_cast<int>(getpid()), ++counter);
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failure is
// recorded and the test goes on with whatever the handle holds.
Handle NewInstance(const std::string& name, bool first) {
  Handle pipe = kNoHandle;
  uint32_t mode = kPipeAccessDuplex | kFileFlagOverlapped | (first ? kFileFlagFirstPipeInstance : 0);
  EXPECT_EQ(CreateNamedPipe(name, mode, kPipeTypeByte, kPipeUnlimitedInstances, 512, 512, 0, nullptr,
                            &pipe),
            kErrorSuccess);
  return pipe;
}

// Returns the error number unchecked, since several tests expect the open to fail.
ErrorNumber OpenClient(const std::string& name, Handle* file) {
  return CreateFile(name, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite, nullptr,
                    kOpenExisting, kFileFlagOverlapped, kNoHandle, file);
}

// One overlapped operation with its own event.
struct Op {
  Overlapped overlapped;
  // Manual-reset, so the wait in Finish does not use up the signal. The event begins set; starting
  // an operation resets it, so a later wait cannot pass on the initial state.
  Op() { EXPECT_EQ(CreateEvent(nullptr, true, true, &overlapped.event), kErrorSuccess); }
  // Closing the handle while the operation is still pending does not destroy the event: the
  // operation's state shares ownership of it.
  ~Op() { CloseHandle(overlapped.event); }
  // Waiting on the event first checks that completion signals it, and not just that the result
  // becomes available.
  ErrorNumber Finish(Handle file, uint32_t* count) {
    EXPECT_EQ(WaitForSingleObject(overlapped.event, 30000), kErrorSuccess);
    return GetOverlappedResult(file, &overlapped, count, true);
  }
};

// A connected server instance and client end.
struct Pair {
  // Members are initialised in this order, so the server instance is already listening when the
  // constructor body opens the client.
  std::string name = UniquePipeName();
  Handle server = NewInstance(name, true);
  Handle client = kNoHandle;
  Pair() {
    EXPECT_EQ(OpenClient(name, &client), kErrorSuccess);
    Op accept;
    // The client is already queued on the listening socket, so the accept finishes at once with
    // kErrorPipeConnected and nothing refers to `accept` after this scope.
    EXPECT_EQ(ConnectNamedPipe(server, &accept.overlapped), kErrorPipeConnected);
  }
  // A test that closes one end itself sets that member to kNoHandle, so the old handle value is
  // not closed a second time here.
  ~Pair() {
    CloseHandle(client);
    CloseHandle(server);
  }
};

// An operation that completes once its descriptor is readable.
class ReadableOp : public PendingOp {
 public:
  ReadableOp(int fd, std::shared_ptr<OverlappedState> state) : PendingOp(nullptr, std::move(state)), fd_(fd) {}
  int fd() const override { return fd_; }
  short events() const override { return POLLIN; }
  // Completes without reading the byte; the count of 1 is made up, as the test looks at the
  // outcome and the event alone.
  bool Progress() override {
    completion().Complete(1, kErrorSuccess);
    return true;
  }

 private:
  int fd_;
};

// Builds the state by hand, with an unset manual-reset event, so the loop can be tested without
// the handle table or a pipe.
std::shared_ptr<OverlappedState> NewState() {
  auto state = std::make_shared<OverlappedState>();
  state->event = std::make_shared<EventObject>(true, false);
  return state;
}

// A loop runs its thread only once it has an operation; destroyed, it stops
// the thread and completes what is still under way as cancelled.
TEST(IoLoopTest, ThreadStartsWithTheFirstOperation) {
  // Counts are compared with this baseline because the process may already have other threads.
  const int before = base::testing::ThreadCount();
  {
    IoLoop idle;
    // Cancelling on an empty loop finds nothing and must not start the thread either.
    EXPECT_FALSE(idle.Cancel(nullptr, nullptr));
    EXPECT_EQ(base::testing::ThreadCount(), before);
  }
  int ready_fds[2], idle_fds[2];
  ASSERT_EQ(pipe(ready_fds), 0);
  ASSERT_EQ(pipe(idle_fds), 0);
  const std::shared_ptr<OverlappedState> ready = NewState(), pending = NewState();
  {
    IoLoop loop;
    loop.Add(std::make_shared<ReadableOp>(ready_fds[0], ready));
    // Nothing is written to this second pipe, so its operation is still under way when the loop is
    // destroyed. Two operations share one thread, hence `before + 1` below.
    loop.Add(std::make_shared<ReadableOp>(idle_fds[0], pending));
    EXPECT_EQ(base::testing::ThreadCount(), before + 1);
    ASSERT_EQ(write(ready_fds[1], "x", 1), 1);
    ASSERT_TRUE(ready->event->Wait(30000));
    EXPECT_EQ(ready->error, kErrorSuccess);
  }
  // The loop's destructor has stopped its thread by now, so the state can be read without taking
  // its mutex.
  EXPECT_TRUE(pending->done);
  EXPECT_EQ(pending->error, kErrorOperationAborted);
  // The operations do not own their descriptors. They are closed after the loop is gone, as it
  // polls them while it runs.
  for (int fd : {ready_fds[0], ready_fds[1], idle_fds[0], idle_fds[1]}) close(fd);
}

TEST(WinpipeTest, NamesAndMissingPipes) {
  Handle h;
  for (std::string bad : std::vector<std::string>{"pipe\\x", "\\\\.\\pipe\\", "\\\\server\\pipe\\x", "\\\\.\\pip\\x",
                          "\\\\.\\pipe\\" + std::string(250, 'x')}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CreateNamedPipe(bad, kPipeAccessDuplex, 0, 255, 512, 512, 0, nullptr, &h), kErrorInvalidName);
    EXPECT_EQ(OpenClient(bad, &h), kErrorInvalidName);
    // The same malformed names give a different error number here than from the create and open
    // calls.
    EXPECT_EQ(WaitNamedPipe(bad, 0), kErrorBadPathname);
  }
  const std::string missing = UniquePipeName();
  EXPECT_EQ(WaitNamedPipe(missing, 0), kErrorFileNotFound);
  EXPECT_EQ(OpenClient(missing, &h), kErrorFileNotFound);
}

// A name too long for a socket path (a socket file's whole path, say) still
// names one pipe, apart from its neighbours.
TEST(WinpipeTest, LongNames) {
  // Stays under the 256-character limit for pipe names, but the 120 x's alone overfill the 108
  // bytes of a Linux socket path, so the folder is named by a digest.
  const std::string name = UniquePipeName() + "/home/someone/.local/share/Service/" + std::string(120, 'x');
  // Differs in the last character alone: a folder name made by cutting the long name short would
  // be the same for both.
  const std::string neighbour = name.substr(0, name.size() - 1) + "y";
  Handle pipe = NewInstance(name, true);
  ASSERT_NE(pipe, kNoHandle);
  Handle h;
  EXPECT_EQ(OpenClient(neighbour, &h), kErrorFileNotFound);
  EXPECT_EQ(OpenClient(name, &h), kErrorSuccess);
  CloseHandle(h);
  CloseHandle(pipe);
}

TEST(WinpipeTest, NamesCannotLeaveThePipeFolder) {
  const std::string pid = std::to_string(getpid());
  // The leading dot and the slash are escaped, so for process 4242 the folder is "%2E.%2F4242", a
  // single path component.
  Handle pipe = NewInstance("\\\\.\\pipe\\../" + pid, true);
  // Inner dots stay as they are; escaping the slashes is enough to make "a%2F..%2Fb4242" one
  // component.
  Handle other = NewInstance("\\\\.\\pipe\\a/../b" + pid, true);
  EXPECT_NE(pipe, kNoHandle);
  EXPECT_NE(other, kNoHandle);
  CloseHandle(pipe);
  CloseHandle(other);
}

TEST(WinpipeTest, FirstInstanceOfAnExistingPipeIsRefused) {
  const std::string name = UniquePipeName();
  Handle first = NewInstance(name, true);
  Handle pipe;
  // This process already holds the pipe, and asking for the first instance is refused even to the
  // holder. The refusal leaves the hold count at 1.
  EXPECT_EQ(CreateNamedPipe(name, kPipeAccessDuplex | kFileFlagFirstPipeInstance, 0, 255, 512, 512, 0,
                            nullptr, &pipe),
            kErrorAccessDenied);
  // Joins the existing hold, raising the count to 2. The pipe ends when both instances are gone,
  // after which a first instance can be made again.
  Handle second = NewInstance(name, false);
  CloseHandle(first);
  CloseHandle(second);
  Handle again = NewInstance(name, true);
  EXPECT_NE(again, kNoHandle) << "the pipe ends with its last instance";
  CloseHandle(again);
}

TEST(WinpipeTest, OneClientPerInstance) {
  const std::string name = UniquePipeName();
  Handle server = NewInstance(name, true);
  EXPECT_EQ(WaitNamedPipe(name, 0), kErrorSuccess);
  Handle client, other;
  ASSERT_EQ(OpenClient(name, &client), kErrorSuccess);
  // The instance counts as taken from the moment the client connects, although the server has not
  // accepted yet.
  EXPECT_EQ(OpenClient(name, &other), kErrorPipeBusy);
  EXPECT_EQ(WaitNamedPipe(name, 20), kErrorSemTimeout);
  // Created before the unbounded wait below, which therefore finds a free instance at once instead
  // of hanging.
  Handle spare = NewInstance(name, false);
  EXPECT_EQ(WaitNamedPipe(name, kInfinite), kErrorSuccess);
  EXPECT_EQ(OpenClient(name, &other), kErrorSuccess);
  for (Handle h : {client, other, server, spare}) EXPECT_EQ(CloseHandle(h), kErrorSuccess);
  // The first close took the handle out of the table, and no handle has been added since that
  // could have the same value.
  EXPECT_EQ(CloseHandle(client), kErrorInvalidHandle);
}

TEST(WinpipeTest, ConnectWaitsForAClient) {
  const std::string name = UniquePipeName();
  Handle server = NewInstance(name, true);
  Op accept;
  ASSERT_EQ(ConnectNamedPipe(server, &accept.overlapped), kErrorIoPending);
  uint32_t count;
  EXPECT_EQ(GetOverlappedResult(server, &accept.overlapped, &count, false), kErrorIoIncomplete);
  Handle client;
  ASSERT_EQ(OpenClient(name, &client), kErrorSuccess);
  // An accept that went pending ends with kErrorSuccess; kErrorPipeConnected is kept for a client
  // found at once.
  EXPECT_EQ(accept.Finish(server, &count), kErrorSuccess);

  const char hello[] = "hello";
  Op write;
  uint32_t written = 0;
  EXPECT_EQ(WriteFile(client, hello, 5, &written, &write.overlapped), kErrorSuccess);
  EXPECT_EQ(written, 5u);
  char buffer[16];
  Op read;
  uint32_t got = 0;
  ErrorNumber err = ReadFile(server, buffer, sizeof(buffer), &got, &read.overlapped);
  // Either path is accepted: the data may be there at once or arrive through the loop.
  if (err == kErrorIoPending) err = read.Finish(server, &got);
  EXPECT_EQ(err, kErrorSuccess);
  EXPECT_EQ(std::string(buffer, got), "hello");
  CloseHandle(client);
  CloseHandle(server);
}

TEST(WinpipeTest, ClientThatLeftBeforeTheAccept) {
  const std::string name = UniquePipeName();
  Handle server = NewInstance(name, true);
  Handle client;
  ASSERT_EQ(OpenClient(name, &client), kErrorSuccess);
  // The closed connection stays in the listening socket's queue. The accept takes it, sees end of
  // stream with no data waiting, and reports kErrorNoData.
  CloseHandle(client);
  Op accept;
  EXPECT_EQ(ConnectNamedPipe(server, &accept.overlapped), kErrorNoData);
  CloseHandle(server);
}

TEST(WinpipeTest, CancelledReadCompletesAsAborted) {
  Pair pair;
  char buffer[8];
  Op read;
  ASSERT_EQ(ReadFile(pair.server, buffer, sizeof(buffer), nullptr, &read.overlapped), kErrorIoPending);
  EXPECT_EQ(CancelIoEx(pair.server, &read.overlapped), kErrorSuccess);
  // Starts at a value other than 0 to show that the aborted read really writes its count.
  uint32_t count = 99;
  EXPECT_EQ(read.Finish(pair.server, &count), kErrorOperationAborted);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(CancelIoEx(pair.server, &read.overlapped), kErrorNotFound);
}

TEST(WinpipeTest, PendingReadSeesDataAndPeerClose) {
  Pair pair;
  char buffer[8];
  Op read;
  ASSERT_EQ(ReadFile(pair.server, buffer, sizeof(buffer), nullptr, &read.overlapped), kErrorIoPending);
  Op write;
  ASSERT_EQ(WriteFile(pair.client, "abc", 3, nullptr, &write.overlapped), kErrorSuccess);
  uint32_t count = 0;
  EXPECT_EQ(read.Finish(pair.server, &count), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, count), "abc");

  Op again;
  // The first read took all three bytes, so this one has to wait and is ended by the client's
  // close.
  ASSERT_EQ(ReadFile(pair.server, buffer, sizeof(buffer), nullptr, &again.overlapped), kErrorIoPending);
  CloseHandle(pair.client);
  EXPECT_EQ(again.Finish(pair.server, &count), kErrorBrokenPipe);
  Op late;
  EXPECT_EQ(WriteFile(pair.server, "x", 1, nullptr, &late.overlapped), kErrorNoData);
  pair.client = kNoHandle;
}

TEST(WinpipeTest, ClosingAHandleAbortsItsOperations) {
  Pair pair;
  char buffer[8];
  Op read;
  ASSERT_EQ(ReadFile(pair.server, buffer, sizeof(buffer), nullptr, &read.overlapped), kErrorIoPending);
  EXPECT_EQ(CloseHandle(pair.server), kErrorSuccess);
  uint32_t count;
  // The handle no longer names anything, yet the outcome is still available through the
  // operation's own record.
  EXPECT_EQ(read.Finish(pair.server, &count), kErrorOperationAborted);
  Op after;
  EXPECT_EQ(ReadFile(pair.server, buffer, sizeof(buffer), nullptr, &after.overlapped), kErrorInvalidHandle);
  pair.server = kNoHandle;
}

TEST(WinpipeTest, LargeWriteCompletesOnTheLoop) {
  Pair pair;
  // 1 MiB is more than the socket takes while nobody reads, so the call sends a part and leaves
  // the rest to the loop. `data` must outlive the operation.
  std::string data(1 << 20, 'z');
  Op write;
  uint32_t written = 0;
  ErrorNumber err = WriteFile(pair.client, data.data(), data.size(), &written, &write.overlapped);
  ASSERT_EQ(err, kErrorIoPending);
  std::string got;
  char buffer[65536];
  // Each read makes room for the loop to send more. With a 64 KiB buffer this takes at least 16
  // rounds.
  while (got.size() < data.size()) {
    Op read;
    uint32_t n = 0;
    ErrorNumber r = ReadFile(pair.server, buffer, sizeof(buffer), &n, &read.overlapped);
    if (r == kErrorIoPending) r = read.Finish(pair.server, &n);
    ASSERT_EQ(r, kErrorSuccess);
    got.append(buffer, n);
  }
  EXPECT_EQ(write.Finish(pair.client, &written), kErrorSuccess);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(got, data);
}

// Why commands cannot be run as other users here, if they cannot.
std::optional<std::string> NoOtherUsers() {
  if (geteuid() != 0) return "running as other users needs root";
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) return "setpriv is not installed";
  return std::nullopt;
}

// Runs `command` with sh as `uid` (group too) with only the variables `env`;
// its status and output, standard error included.
base::testing::CommandResult RunAs(uid_t uid, const std::string& env, const std::string& command) {
  const std::string id = std::to_string(uid);
  // `env -i` drops the test's own HOME and XDG variables, which would change the folder chosen.
  // `env` is unquoted so that it splits into separate variables; `command` sits in single quotes
  // and so must not contain one.
  return base::testing::RunCommand("env -i " + env + " timeout 30 setpriv --reuid=" + id + " --regid=" + id +
                                   " --clear-groups -- sh -c '" + command + "' 2>&1");
}

// A copy of the probe and of the project's libraries it loads, in a folder
// every user can enter: the build may live where other users cannot reach
// (under /root, say).
struct SharedProbe {
  logger::TempDir dir;
  std::string path = dir / "winpipe_probe";
  SharedProbe() {
    chmod(dir.path().c_str(), 0755);
    // The third column of ldd's output is the resolved path of a library. `xargs -r` skips the
    // copy when there are none, as in a static build, and `a+rX` lets other users read the files
    // and run the probe.
    const base::testing::CommandResult copied = base::testing::RunCommand(
        "cp " TARN_WINPIPE_PROBE " " + dir.path() + " && ldd " TARN_WINPIPE_PROBE
        " | awk '$1 ~ /^libtarn_/ {print $3}' | xargs -r cp -t " + dir.path() + " && chmod -R a+rX " +
        dir.path() + " 2>&1");
    EXPECT_EQ(copied.status, 0) << copied.output;
  }
  // The variables that make the copy load the copied libraries.
  std::string Env() const { return "LD_LIBRARY_PATH=" + dir.path(); }
};

// Two users with homes of their own: the victim, who serves a pipe, and
// another user who tries to take the victim's pipes' folder first.
constexpr uid_t kVictim = 23001;
constexpr uid_t kOther = 23002;

struct Homes {
  logger::TempDir dir;
  std::string victim = dir / "v", other = dir / "o";
  Homes() {
    chmod(dir.path().c_str(), 0755);
    Folder(victim, kVictim, 0755);
    Folder(other, kOther, 0755);
  }
  // This folder lies outside `dir` and is made by one case alone; for the others the removal fails
  // and the result is ignored.
  ~Homes() { std::remove(base::Format("/tmp/tarn-pipes-%d", kVictim).c_str()); }
  static void Folder(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    // A separate chmod because mkdir's mode is cut by the umask: 0777 under umask 022 would become
    // 0755, and the cases about open folders would test nothing.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  }
  // Makes `home`/run and names it XDG_RUNTIME_DIR in `env`.
  static void Runtime(const std::string& home, uid_t owner, mode_t mode, std::string& env) {
    Folder(home + "/run", owner, mode);
    env += " XDG_RUNTIME_DIR=" + home + "/run";
  }
  // Makes the victim's cache folder and in it a pipes' folder of `owner`.
  void CachedPipes(uid_t owner, mode_t mode) const {
    Folder(victim + "/.cache", kVictim, 0700);
    Folder(victim + "/.cache/tarn-pipes", owner, mode);
  }
};

TEST(WinpipeRuntimeFolderTest, AnotherUserCannotTakeItFirst) {
  if (auto reason = NoOtherUsers()) GTEST_SKIP() << *reason;
  struct Case {
    std::string name;
    // Run as root before the victim's probe; may change `env`.
    std::function<void(Homes&, std::string& env)> before;
    std::string folder;  // relative to the victim's home; empty when refused
  } cases[] = {
      {"no runtime folder: the cache folder", [](Homes&, std::string&) {}, ".cache/tarn-pipes"},
      {"the shared temporary folder's old name was taken first",
       [](Homes& h, std::string&) {
         const std::string taken = base::Format("/tmp/tarn-pipes-%d", kVictim);
         ASSERT_EQ(RunAs(kOther, "", "mkdir -m 0777 " + taken).status, 0);
         // The victim's home is 0755, so another user can enter it but not create the cache folder
         // there ahead of the victim.
         EXPECT_NE(RunAs(kOther, "", "mkdir " + h.victim + "/.cache").status, 0) << "not in a home of another";
       },
       ".cache/tarn-pipes"},
      {"XDG_CACHE_HOME", [](Homes& h, std::string& env) {
         Homes::Folder(h.victim + "/cached", kVictim, 0700);
         env += " XDG_CACHE_HOME=" + h.victim + "/cached";
       },
       "cached/tarn-pipes"},
      {"a private XDG_RUNTIME_DIR",
       [](Homes& h, std::string& env) { Homes::Runtime(h.victim, kVictim, 0700, env); }, "run/tarn-pipes"},
      {"XDG_RUNTIME_DIR of another user: the cache folder",
       [](Homes& h, std::string& env) { Homes::Runtime(h.other, kOther, 0700, env); }, ".cache/tarn-pipes"},
      {"XDG_RUNTIME_DIR open to others: the cache folder",
       [](Homes& h, std::string& env) { Homes::Runtime(h.victim, kVictim, 0777, env); }, ".cache/tarn-pipes"},
      {"pipes' folder in XDG_RUNTIME_DIR owned by another user",
       [](Homes& h, std::string& env) {
         // The runtime folder itself passes, so it is chosen. A bad pipes' folder inside it is
         // then refused outright, without falling back to the cache folder.
         Homes::Runtime(h.victim, kVictim, 0700, env);
         Homes::Folder(h.victim + "/run/tarn-pipes", kOther, 0700);
       },
       ""},
      {"pipes' folder owned by another user", [](Homes& h, std::string&) { h.CachedPipes(kOther, 0700); }, ""},
      {"pipes' folder open to others", [](Homes& h, std::string&) { h.CachedPipes(kVictim, 0755); }, ""},
      {"pipes' folder a symbolic link",
       [](Homes& h, std::string&) {
         Homes::Folder(h.victim + "/.cache", kVictim, 0700);
         // The link's target would pass every check by itself, so the refusal can come from the
         // link alone.
         Homes::Folder(h.victim + "/elsewhere", kVictim, 0700);
         ASSERT_EQ(symlink((h.victim + "/elsewhere").c_str(), (h.victim + "/.cache/tarn-pipes").c_str()), 0);
       },
       ""},
      {"cache folder of another user",
       [](Homes& h, std::string&) { Homes::Folder(h.victim + "/.cache", kOther, 0755); }, ""},
      {"cache folder open to others",
       [](Homes& h, std::string&) { Homes::Folder(h.victim + "/.cache", kVictim, 0777); }, ""},
      {"no home folder", [](Homes&, std::string& env) { env = "HOME=/nonexistent"; }, ""},
  };
  const SharedProbe shared_probe;
  // Without a working copy of the probe, each case would fail for the same reason.
  if (HasFailure()) return;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Homes homes;
    std::string env = "HOME=" + homes.victim;
    c.before(homes, env);
    // An ASSERT inside `before` or the Homes constructor ends just that function, so the test has
    // to stop here itself.
    if (HasFatalFailure()) return;
    // A process chooses its runtime folder once and keeps it, so each case needs a new process.
    const base::testing::CommandResult probe = RunAs(kVictim, shared_probe.Env() + " " + env, shared_probe.path);
    if (c.folder.empty()) {
      // The probe does not try to open a client when the create failed and prints the create error
      // twice: "create=5 open=5".
      EXPECT_EQ(probe.output, base::Format("folder=\ncreate=%d open=%d\n", kErrorAccessDenied, kErrorAccessDenied));
      continue;
    }
    const std::string folder = homes.victim + "/" + c.folder;
    EXPECT_EQ(probe.output, "folder=" + folder + "\ncreate=0 open=0\n");
    EXPECT_EQ(probe.status, 0);
    struct stat st;
    // lstat does not follow links, so a symbolic link to a proper folder would fail the directory
    // check.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, kVictim);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

}  // namespace
}  // namespace winpipe
