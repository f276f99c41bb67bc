#include "rpc/tls.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rpc/testing/servers.h"

namespace rpc {
namespace {

using rpc_testing::MakeTestCertificates;
using rpc_testing::TestCertificates;
using rpc_testing::TlsServer;

// Sends back whatever it reads.
void Echo(base::Conn& conn) {
  uint8_t buffer[16384];
  for (;;) {
    base::Result<size_t> n = conn.Read(buffer);
    if (!n.ok() || !conn.Write(std::span(buffer).first(*n)).ok()) return;
  }
}

const TestCertificates& LocalCerts() {
  static const TestCertificates* certs =
      new TestCertificates(MakeTestCertificates({"localhost"}, {"127.0.0.1"}));
  return *certs;
}

std::string Port(const std::string& address) { return address.substr(address.rfind(':')); }

TEST(DialTLSTest, VerifiedByNameAndByAddress) {
  TlsServer server(LocalCerts(), Echo);
  for (std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto conn = DialTLS(base::Context::Background(), host + Port(server.address()), LocalCerts().ca_pem);
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    ASSERT_TRUE((*conn)->Write(base::AsBytes("hello")).ok());
    uint8_t buffer[5];
    size_t got = 0;
    while (got < 5) {
      auto n = (*conn)->Read(std::span(buffer).subspan(got));
      ASSERT_TRUE(n.ok());
      got += *n;
    }
    EXPECT_EQ(std::string(buffer, buffer + 5), "hello");
  }
}

TEST(DialTLSTest, RefusesAnUntrustedCertificate) {
  TestCertificates other_ca = MakeTestCertificates({"localhost"}, {"127.0.0.1"});
  TlsServer untrusted(other_ca, Echo);
  auto conn = DialTLS(base::Context::Background(), "localhost" + Port(untrusted.address()),
                      LocalCerts().ca_pem);
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().Message().find("certificate verify failed"), std::string::npos)
      << conn.error().Message();
}

TEST(DialTLSTest, WrongNameWithTrustedCA) {
  TestCertificates certs = MakeTestCertificates({"elsewhere.example"}, {"10.9.9.9"});
  TlsServer server(certs, Echo);
  auto by_name = DialTLS(base::Context::Background(), "localhost" + Port(server.address()), certs.ca_pem);
  ASSERT_FALSE(by_name.ok());
  EXPECT_NE(by_name.error().Message().find("hostname mismatch"), std::string::npos) << by_name.error().Message();
  auto by_ip = DialTLS(base::Context::Background(), "127.0.0.1" + Port(server.address()), certs.ca_pem);
  ASSERT_FALSE(by_ip.ok());
  EXPECT_NE(by_ip.error().Message().find("IP address mismatch"), std::string::npos) << by_ip.error().Message();
}

TEST(DialTLSTest, RootCertificatesThatDoNotParse) {
  const std::string garbage_block =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  for (std::string pem : {std::string("garbage"), std::string(), garbage_block}) {
    auto conn = DialTLS(base::Context::Background(), "localhost:1", pem);
    EXPECT_EQ(conn.error().Message(), "Unable to load root certificates");
  }
  TlsServer server(LocalCerts(), Echo);
  auto conn = DialTLS(base::Context::Background(), "localhost" + Port(server.address()),
                      garbage_block + "text between\n" + LocalCerts().ca_pem);
  EXPECT_TRUE(conn.ok()) << "a block that does not parse is skipped: " << conn.error().Message();
}

TEST(DialTLSTest, ReadAndWriteAtOnceThenClose) {
  TlsServer server(LocalCerts(), Echo);
  auto dialled = DialTLS(base::Context::Background(), server.address(), LocalCerts().ca_pem);
  ASSERT_TRUE(dialled.ok()) << dialled.error().Message();
  base::Conn& conn = **dialled;
  constexpr size_t kSize = 4 << 20;
  std::vector<uint8_t> sent(kSize);
  for (size_t i = 0; i < kSize; ++i) sent[i] = static_cast<uint8_t>(i % 251);
  std::thread writer([&] { ASSERT_TRUE(conn.Write(sent).ok()); });
  std::vector<uint8_t> got;
  std::vector<uint8_t> buffer(65536);
  while (got.size() < kSize) {
    auto n = conn.Read(buffer);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    got.insert(got.end(), buffer.begin(), buffer.begin() + *n);
  }
  writer.join();
  EXPECT_TRUE(got == sent);

  base::Event done;
  base::Error read_err;
  std::thread reader([&] {
    read_err = conn.Read(buffer).error();
    done.Set();
  });
  conn.Close();
  ASSERT_TRUE(done.WaitFor(base::kSecond * 30));
  reader.join();
  EXPECT_EQ(read_err, base::EndOfStream());
}

// A server listens, so only the missing name can refuse the dial.
TEST(DialTLSTest, EmptyHostIsRefused) {
  TlsServer server(LocalCerts(), Echo);
  auto conn = DialTLS(base::Context::Background(), Port(server.address()), LocalCerts().ca_pem);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(), "tls: no server name to verify");
  EXPECT_EQ(server.handshakes(), 0);
}

}  // namespace
}  // namespace rpc
