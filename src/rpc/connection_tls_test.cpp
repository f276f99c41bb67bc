/*
 * Runs TLS connections against local servers that serve the arith protocol with certificates made
 * for the tests. One test drops the server's connections between two calls and counts handshakes
 * and connects. The other goes through dials that must fail, each for its own reason, and checks
 * the error text that reaches the caller.
 */
#include "rpc/connection_tls.h"

#include <gtest/gtest.h>

#include "rpc/testing/fakes.h"
#include "rpc/testing/servers.h"

namespace rpc {
namespace {

using rpc_testing::AddArg;
using rpc_testing::AddArgs;
using rpc_testing::CapturingLogOutput;
using rpc_testing::TestCertificates;

// Serves the arith protocol on every TLS connection until it ends.
void ServeArith(base::Conn& conn) {
  // The deleter does nothing because the caller owns conn; the shared pointer is there only to
  // suit NewTransport.
  auto transport = NewTransport(std::shared_ptr<base::Conn>(&conn, [](base::Conn*) {}), rpc_testing::QuietLogFactory());
  Server server(transport);
  (void)server.Register(rpc_testing::ArithProtocol(std::make_shared<rpc_testing::ArithState>()));
  // Server and transport are locals, so the function has to stay here until the run ends.
  base::WaitAny({&server.Run()});
}

// Counts connects and declines to retry, so that a failed dial comes back from the call as an
// error.
class Handler : public ConnectionHandler {
 public:
  std::string HandlerName() override { return "tls-test"; }
  base::Error OnConnect(const base::Context&, Connection&, GenericClient&, Server&) override {
    ++connects;
    return {};
  }
  void OnConnectError(const base::Error&, base::Duration) override {}
  void OnDisconnected(const base::Context&, DisconnectStatus) override {}
  void OnDoCommandError(const base::Error&, base::Duration) override {}
  bool ShouldRetry(std::string_view, const base::Error&) override { return false; }
  bool ShouldRetryOnConnect(const base::Error&) override { return false; }
  std::atomic<int> connects{0};
};

base::Error AddOverTLS(GenericClient& client, int64_t* sum) {
  AddArgs args{AddArg{40, 2}};
  return client.Call(base::Context::Background(), "test.1.arith.add", codec::ValueRef::Of(args),
                     codec::TargetRef::Of(*sum));
}

std::string PortOf(const std::string& address) { return address.substr(address.rfind(':')); }

const TestCertificates& Certs() {
  // Made on first use and never deleted, so the tests share one set that outlives every server.
  static auto* certs = new TestCertificates(rpc_testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"}));
  return *certs;
}

std::shared_ptr<Connection> Dial(const std::string& address, std::optional<std::string> roots,
                                 std::shared_ptr<Handler> handler) {
  ConnectionOpts opts;
  opts.DontConnectNow = true;
  return NewTLSConnection(address, std::move(roots), nullptr, std::move(handler), rpc_testing::QuietLogFactory(),
                          std::make_shared<CapturingLogOutput>(), opts);
}

TEST(TLSConnectionTest, CallsAndReconnectsAfterTheServerDrops) {
  rpc_testing::TlsServer server(Certs(), ServeArith);
  auto handler = std::make_shared<Handler>();
  // Dials by name, so the certificate is checked against its "localhost" entry.
  auto conn = Dial("localhost" + PortOf(server.address()), Certs().ca_pem, handler);
  auto client = conn->GetClient();
  int64_t sum = 0;
  ASSERT_FALSE(AddOverTLS(*client, &sum));
  EXPECT_EQ(sum, 42);
  EXPECT_TRUE(conn->IsConnected());

  server.CloseConnections();
  // Cleared so that the 42 below can only come from the second call.
  sum = 0;
  EXPECT_FALSE(AddOverTLS(*client, &sum)) << "end-of-stream leads to a reconnect and a second run";
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(server.handshakes(), 2);
  EXPECT_EQ(handler->connects.load(), 2);
}

TEST(TLSConnectionTest, RefusesWhatItCannotVerify) {
  rpc_testing::TlsServer server(Certs(), ServeArith);
  // Has the same names as Certs() but its own root, so the first case fails on the issuer and not
  // on the name.
  TestCertificates other = rpc_testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"});
  TestCertificates elsewhere = rpc_testing::MakeTestCertificates({"elsewhere.example"}, {});
  // Its case trusts the matching root, which leaves the host name as the only thing to refuse.
  rpc_testing::TlsServer wrong_name(elsewhere, ServeArith);
  struct Case {
    std::string address;
    std::optional<std::string> roots;
    std::string error;
  };
  const Case cases[] = {
      {"localhost" + PortOf(server.address()), other.ca_pem, "certificate verify failed"},
      {"localhost" + PortOf(wrong_name.address()), elsewhere.ca_pem, "hostname mismatch"},
      {"localhost" + PortOf(server.address()), std::string("-----BEGIN CERTIFICATE-----\nnope\n"),
       "Unable to load root certificates"},
      {"localhost", Certs().ca_pem, "missing port in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto conn = Dial(c.address, c.roots, std::make_shared<Handler>());
    int64_t sum = 0;
    base::Error err = AddOverTLS(*conn->GetClient(), &sum);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
    EXPECT_FALSE(conn->IsConnected());
  }
  // Two cases dial this server, and neither the refused certificate nor the unreadable roots may
  // count as a completed handshake.
  EXPECT_EQ(server.handshakes(), 0);
}

}  // namespace
}  // namespace rpc
