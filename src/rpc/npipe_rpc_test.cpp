// A whole call over a named pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/format.h"
#include "npipe/npipe.h"
#include "rpc/client.h"
#include "rpc/testing/fakes.h"

namespace rpc {
namespace {

TEST(NamedPipeRpcTest, CallAndNotifyOverAPipe) {
  // The process id keeps test runs going on at the same time from sharing a pipe name.
  const std::string name = base::Format("\\\\.\\pipe\\rpc-test-%d", static_cast<int>(getpid()));
  auto listener = npipe::Listen(name);
  ASSERT_TRUE(listener.ok()) << listener.error().Message();
  auto state = std::make_shared<rpc_testing::ArithState>();
  auto quiet = std::make_shared<StandardLogOptions>();
  auto log = std::make_shared<rpc_testing::CapturingLogOutput>();

  // Declared outside the thread so that the served transport lives on after the thread ends, until
  // the reset below.
  std::shared_ptr<Transporter> served;
  std::thread accept([&] {
    auto conn = (*listener)->Accept();
    // A failed ASSERT in here leaves just the lambda, not the test.
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    served = NewTransport(std::shared_ptr<base::Conn>(std::move(conn).value()),
                          rpc_testing::CapturingLogFactory(log, quiet));
    Server server(served);
    ASSERT_FALSE(server.Register(rpc_testing::ArithProtocol(state)));
    server.Run();
  });
  auto dialled = npipe::DialTimeout(name, base::kSecond * 10);
  ASSERT_TRUE(dialled.ok()) << dialled.error().Message();
  auto transport = NewTransport(std::shared_ptr<base::Conn>(std::move(dialled).value()),
                                rpc_testing::CapturingLogFactory(log, quiet));
  // The calls start after this join, so Run must return while the transport goes on serving. The
  // join also makes it safe to touch served from this thread.
  accept.join();
  Client client(transport);

  rpc_testing::AddArgs args{rpc_testing::AddArg{19, 23}};
  int64_t sum = 0;
  ASSERT_FALSE(client.Call(base::Context::Background(), "test.1.arith.add", codec::ValueRef::Of(args),
                           codec::TargetRef::Of(sum)));
  EXPECT_EQ(sum, 42);
  // The failing method sends back a result together with its error, and both must reach the
  // caller.
  int64_t partial = 0;
  base::Error err = client.Call(base::Context::Background(), "test.1.arith.fail", codec::ValueRef::Of(args),
                                codec::TargetRef::Of(partial));
  EXPECT_EQ(err.Message(), "failed");
  EXPECT_EQ(partial, 7);
  ASSERT_FALSE(client.Notify(base::Context::Background(), "test.1.arith.note", codec::ValueRef::Of(args)));
  // Notify does not report when the handler has run, so the test waits for the handler's own
  // signal, for at most 30 seconds.
  EXPECT_TRUE(state->notified.WaitFor(base::kSecond * 30));

  // The peer going away ends the calling side's transport.
  served.reset();
  EXPECT_TRUE(transport->Done().WaitFor(base::kSecond * 30));
  // A call made after the transport has ended must fail with end of stream rather than wait for a
  // reply.
  EXPECT_EQ(client.Call(base::Context::Background(), "test.1.arith.add", codec::ValueRef::Of(args),
                        codec::TargetRef::Of(sum)),
            base::EndOfStream());
}

}  // namespace
}  // namespace rpc
