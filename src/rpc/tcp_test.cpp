/*
 * Checks address splitting against a table, and dialling against real loopback sockets. The dial
 * tests read options back from the connected descriptor, pass bytes across, and provoke failures
 * with a port nobody listens on, a cancelled context and a full accept queue. BoundLoopbackSocket
 * supplies the ports for the failure cases, and what the test then does with the socket decides
 * how the dial ends.
 */
#include "rpc/tcp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/format.h"
#include "rpc/testing/servers.h"

namespace rpc {
namespace {

TEST(SplitHostPortTest, Forms) {
  struct Case {
    std::string address, host, port, error;
  };
  // An empty error marks a form that must split. For the others only the message is compared, so
  // host and port stay blank.
  const Case cases[] = {
      {"example.com:443", "example.com", "443", ""},
      {"127.0.0.1:80", "127.0.0.1", "80", ""},
      {"[::1]:8080", "::1", "8080", ""},
      {":9", "", "9", ""},
      {"example.com", "", "", "address example.com: missing port in address"},
      {"a:b:c", "", "", "address a:b:c: too many colons in address"},
      {"[::1", "", "", "address [::1: missing ']' in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x80", "", "", "address [::1]x80: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto split = SplitHostPort(c.address);
    if (!c.error.empty()) {
      EXPECT_EQ(split.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(split.ok()) << split.error().Message();
    EXPECT_EQ(split->first, c.host);
    EXPECT_EQ(split->second, c.port);
  }
}

TEST(DialTCPTest, ConnectsWithKeepAlive) {
  rpc_testing::TcpListener listener;
  // The listener already listens, and the kernel completes the connect from its queue, so the dial
  // can finish before Accept is called on the same thread.
  auto conn = DialTCP(base::Context::Background(), listener.address(), base::kSecond * 10);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  auto served = listener.Accept();
  ASSERT_TRUE(served.ok());

  int on = 0, idle = 0, interval = 0;
  // getsockopt both reads and writes the size. Each option here is an int, so one variable serves
  // all three calls.
  socklen_t size = sizeof(int);
  getsockopt((*conn)->fd(), SOL_SOCKET, SO_KEEPALIVE, &on, &size);
  getsockopt((*conn)->fd(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
  getsockopt((*conn)->fd(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 10);
  EXPECT_EQ(interval, 10);
  EXPECT_EQ((*conn)->RemoteAddr()->network, "tcp");
  EXPECT_EQ((*conn)->RemoteAddr()->address, listener.address());

  ASSERT_TRUE((*conn)->Write(base::AsBytes("hi")).ok());
  uint8_t buffer[2];
  ASSERT_EQ(*(*served)->Read(std::span(buffer).first(2)), 2u);
  // Close returns an error that is false when nothing went wrong. The peer must then read an end
  // of stream rather than a failure.
  ASSERT_FALSE((*conn)->Close());
  EXPECT_EQ((*served)->Read(buffer).error(), base::EndOfStream());
}

// Small frames are sent as they are written, not held back to be joined.
TEST(DialTCPTest, SendsWithoutDelay) {
  rpc_testing::TcpListener listener;
  auto conn = DialTCP(base::Context::Background(), listener.address(), base::kSecond * 10);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  int on = 0;
  socklen_t size = sizeof(on);
  getsockopt((*conn)->fd(), IPPROTO_TCP, TCP_NODELAY, &on, &size);
  EXPECT_EQ(on, 1);
}

// A TCP socket bound to a free loopback port, and that port's address.
int BoundLoopbackSocket(std::string* address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel pick a free one; getsockname then reads back the
  // one it chose.
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), size), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  *address = base::Format("127.0.0.1:%d", ntohs(addr.sin_port));
  return fd;
}

TEST(DialTCPTest, RefusedAndEndedContexts) {
  std::string address;
  // Closing frees the port, so a connect to it is refused instead of left pending.
  close(BoundLoopbackSocket(&address));  // bound once, now nobody listens there
  auto refused = DialTCP(base::Context::Background(), address, base::kSecond);
  EXPECT_TRUE(base::isType<base::NetError>(refused.error())) << refused.error().Message();

  auto [ctx, cancel] = base::Context::Background().WithCancel();
  // Cancelled before the dial starts, so the context's own error must come back and not a NetError
  // about the address.
  cancel();
  EXPECT_EQ(DialTCP(ctx, address, base::kSecond).error(), base::ContextCanceled());
}

// A listener whose accept queue is full leaves a new connect pending; the
// dial then ends with its context.
TEST(DialTCPTest, ContextEndsAPendingConnect) {
  std::string address;
  int fd = BoundLoopbackSocket(&address);
  // On Linux a backlog of 0 still queues one finished connection. The first dial takes that place
  // and is never accepted, so the second has to wait.
  ASSERT_EQ(listen(fd, 0), 0);
  auto first = DialTCP(base::Context::Background(), address, base::kSecond);
  ASSERT_TRUE(first.ok());

  auto [ctx, cancel] = base::Context::Background().WithTimeout(base::kMillisecond * 50);
  auto second = DialTCP(ctx, address, base::kSecond);
  EXPECT_EQ(second.error(), base::DeadlineExceeded());
  cancel();
  close(fd);
}

}  // namespace
}  // namespace rpc
