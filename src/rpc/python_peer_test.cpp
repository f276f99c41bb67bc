// Our frames against a peer written independently, in Python with its own
// MessagePack library.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "base/rpc_tags.h"
#include "rpc/client.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"

namespace rpc {
namespace {

TEST(PythonPeerTest, FramesMatchByteForByte) {
  // Without an executable interpreter at this path the test is skipped, not failed.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    dup2(fds[1], 3);  // without close-on-exec
    execl("/usr/bin/python3", "python3", TARN_RPC_PEER_SCRIPT, "3", static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit leaves without running the exit handlers and stdio
    // flushes copied from the test process, and 127 fails the status check below.
    _exit(127);
  }
  // The parent drops its copy of the peer's end, so that the peer's exit can show up here as
  // end-of-stream.
  close(fds[1]);

  auto state = std::make_shared<rpc_testing::ArithState>();
  auto log = std::make_shared<rpc_testing::CapturingLogOutput>();
  auto transport = NewTransport(std::make_shared<SocketConn>(fds[0]),
                                rpc_testing::CapturingLogFactory(log, std::make_shared<StandardLogOptions>()));
  // Tells this side when to start calling: the peer's add of 0 and 0.
  base::Event signal;
  Protocol arith = rpc_testing::ArithProtocol(state);
  auto add = arith.Methods["add"].Handler;
  // `add` is captured by value because this assignment replaces the map entry it came from. The
  // wrapper goes in before Register, and still passes the 0 and 0 call on to the real handler.
  arith.Methods["add"].Handler = [&, add](const base::Context& ctx, Holder& arg) {
    const auto& a = (*arg.As<rpc_testing::AddArgs>())[0];
    if (a.A == 0 && a.B == 0) signal.Set();
    return add(ctx, arg);
  };
  Server server(transport);
  ASSERT_FALSE(server.Register(arith));
  server.Run();
  // Calls wait for the peer's first one, which shows that it is up and reading; the bound keeps a
  // peer that failed to start from hanging the test.
  ASSERT_TRUE(signal.WaitFor(base::kSecond * 30));

  Client client(transport);
  rpc_testing::AddArgs first{rpc_testing::AddArg{1, 2}};
  std::string hello;
  const base::Context tagged = base::AddRpcTagsToContext(base::Context::Background(), base::CtxRpcTags{{"k", "v"}});
  EXPECT_FALSE(client.Call(tagged, "py.1.echo.hello", codec::ValueRef::Of(first), codec::TargetRef::Of(hello)));
  EXPECT_EQ(hello, "hi");
  auto [ctx, cancel] = base::Context::Background().WithTimeout(base::kMillisecond * 20);
  rpc_testing::AddArgs second{rpc_testing::AddArg{3, 4}};
  // This call must end by its 20 ms deadline, so the peer has to leave it unanswered for that
  // long.
  EXPECT_EQ(client.Call(ctx, "py.1.echo.hello", codec::ValueRef::Of(second), codec::TargetRef::Of(hello)),
            base::DeadlineExceeded());
  cancel();

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer found a mismatch (see its output)";
  // The peer's exit says nothing of when its notification was served here.
  ASSERT_TRUE(state->notified.WaitFor(base::kSecond * 30));
  // Handlers run on other threads, so the count is read under the state's lock.
  std::lock_guard lock(state->mu);
  EXPECT_EQ(state->notifications, 1);
}

}  // namespace
}  // namespace rpc
