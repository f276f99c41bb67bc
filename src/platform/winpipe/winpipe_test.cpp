#include "platform/winpipe/winpipe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/thread_count.h"
#include "platform/winpipe/io_loop.h"

namespace winpipe {
namespace {

std::string UniquePipeName() {
  static std::atomic<int> counter{0};
  return base::Format("\\\\.\\pipe\\winpipe-test-%d-%d", static_cast<int>(getpid()), ++counter);
}

Handle NewInstance(const std::string& name, bool first) {
  Handle pipe = kNoHandle;
  uint32_t mode = kPipeAccessDuplex | kFileFlagOverlapped | (first ? kFileFlagFirstPipeInstance : 0);
  EXPECT_EQ(CreateNamedPipe(name, mode, kPipeTypeByte, kPipeUnlimitedInstances, 512, 512, 0, nullptr,
                            &pipe),
            kErrorSuccess);
  return pipe;
}

ErrorNumber OpenClient(const std::string& name, Handle* file) {
  return CreateFile(name, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite, nullptr,
                    kOpenExisting, kFileFlagOverlapped, kNoHandle, file);
}

// One overlapped operation with its own event.
struct Op {
  Overlapped overlapped;
  Op() { EXPECT_EQ(CreateEvent(nullptr, true, true, &overlapped.event), kErrorSuccess); }
  ~Op() { CloseHandle(overlapped.event); }
  ErrorNumber Finish(Handle file, uint32_t* count) {
    EXPECT_EQ(WaitForSingleObject(overlapped.event, 30000), kErrorSuccess);
    return GetOverlappedResult(file, &overlapped, count, true);
  }
};

// A connected server instance and client end.
struct Pair {
  std::string name = UniquePipeName();
  Handle server = NewInstance(name, true);
  Handle client = kNoHandle;
  Pair() {
    EXPECT_EQ(OpenClient(name, &client), kErrorSuccess);
    Op accept;
    EXPECT_EQ(ConnectNamedPipe(server, &accept.overlapped), kErrorPipeConnected);
  }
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
  bool Progress() override {
    completion().Complete(1, kErrorSuccess);
    return true;
  }

 private:
  int fd_;
};

std::shared_ptr<OverlappedState> NewState() {
  auto state = std::make_shared<OverlappedState>();
  state->event = std::make_shared<EventObject>(true, false);
  return state;
}

// A loop runs its thread only once it has an operation; destroyed, it stops
// the thread and completes what is still under way as cancelled.
TEST(IoLoopTest, ThreadStartsWithTheFirstOperation) {
  const int before = base::testing::ThreadCount();
  {
    IoLoop idle;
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
    loop.Add(std::make_shared<ReadableOp>(idle_fds[0], pending));
    EXPECT_EQ(base::testing::ThreadCount(), before + 1);
    ASSERT_EQ(write(ready_fds[1], "x", 1), 1);
    ASSERT_TRUE(ready->event->Wait(30000));
    EXPECT_EQ(ready->error, kErrorSuccess);
  }
  EXPECT_TRUE(pending->done);
  EXPECT_EQ(pending->error, kErrorOperationAborted);
  for (int fd : {ready_fds[0], ready_fds[1], idle_fds[0], idle_fds[1]}) close(fd);
}

TEST(WinpipeTest, NamesAndMissingPipes) {
  Handle h;
  for (std::string bad : std::vector<std::string>{"pipe\\x", "\\\\.\\pipe\\", "\\\\server\\pipe\\x", "\\\\.\\pip\\x",
                          "\\\\.\\pipe\\" + std::string(200, 'x')}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CreateNamedPipe(bad, kPipeAccessDuplex, 0, 255, 512, 512, 0, nullptr, &h), kErrorInvalidName);
    EXPECT_EQ(OpenClient(bad, &h), kErrorInvalidName);
    EXPECT_EQ(WaitNamedPipe(bad, 0), kErrorBadPathname);
  }
  const std::string missing = UniquePipeName();
  EXPECT_EQ(WaitNamedPipe(missing, 0), kErrorFileNotFound);
  EXPECT_EQ(OpenClient(missing, &h), kErrorFileNotFound);
}

TEST(WinpipeTest, NamesCannotLeaveThePipeFolder) {
  const std::string pid = std::to_string(getpid());
  Handle pipe = NewInstance("\\\\.\\pipe\\../" + pid, true);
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
  EXPECT_EQ(CreateNamedPipe(name, kPipeAccessDuplex | kFileFlagFirstPipeInstance, 0, 255, 512, 512, 0,
                            nullptr, &pipe),
            kErrorAccessDenied);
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
  EXPECT_EQ(OpenClient(name, &other), kErrorPipeBusy);
  EXPECT_EQ(WaitNamedPipe(name, 20), kErrorSemTimeout);
  Handle spare = NewInstance(name, false);
  EXPECT_EQ(WaitNamedPipe(name, kInfinite), kErrorSuccess);
  EXPECT_EQ(OpenClient(name, &other), kErrorSuccess);
  for (Handle h : {client, other, server, spare}) EXPECT_EQ(CloseHandle(h), kErrorSuccess);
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
  EXPECT_EQ(read.Finish(pair.server, &count), kErrorOperationAborted);
  Op after;
  EXPECT_EQ(ReadFile(pair.server, buffer, sizeof(buffer), nullptr, &after.overlapped), kErrorInvalidHandle);
  pair.server = kNoHandle;
}

TEST(WinpipeTest, LargeWriteCompletesOnTheLoop) {
  Pair pair;
  std::string data(1 << 20, 'z');
  Op write;
  uint32_t written = 0;
  ErrorNumber err = WriteFile(pair.client, data.data(), data.size(), &written, &write.overlapped);
  ASSERT_EQ(err, kErrorIoPending);
  std::string got;
  char buffer[65536];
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

}  // namespace
}  // namespace winpipe
