/*
 * Tests DialTLS against echo servers in this process and, for protocol versions, against `openssl
 * s_server` as a child process. The in-process tests start a TlsServer with generated
 * certificates, dial its port under a chosen host name with a chosen CA as the roots, and check
 * the outcome or the error text. The version test needs its own OpenSSL configuration, which is
 * read from the environment when the library starts, so there both the server and the dialling
 * client are separate programs started with OPENSSL_CONF set.
 */
#include "rpc/tls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/testing/command.h"
#include "logger/testing/temp_dir.h"
#include "rpc/testing/servers.h"

extern char** environ;

namespace rpc {
namespace {

using rpc_testing::MakeTestCertificates;
using rpc_testing::TestCertificates;
using rpc_testing::TlsServer;

// Sends back whatever it reads.
void Echo(base::Conn& conn) {
  // The end of the stream arrives as an error from Read, so a client that closes ends this loop.
  uint8_t buffer[16384];
  for (;;) {
    base::Result<size_t> n = conn.Read(buffer);
    if (!n.ok() || !conn.Write(std::span(buffer).first(*n)).ok()) return;
  }
}

const TestCertificates& LocalCerts() {
  // Made on first use and shared by the tests that need no special names; it is never freed, so no
  // destructor runs at exit.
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
    // TLS is a byte stream, so the five bytes may come in several reads.
    while (got < 5) {
      auto n = (*conn)->Read(std::span(buffer).subspan(got));
      ASSERT_TRUE(n.ok());
      got += *n;
    }
    EXPECT_EQ(std::string(buffer, buffer + 5), "hello");
  }
}

TEST(DialTLSTest, RefusesAnUntrustedCertificate) {
  // The names are right and only the CA differs from the one given to DialTLS, so a refusal can't
  // come from a name mismatch.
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
  // The certificate's own CA is given as the root, so the chain verifies and just the name is
  // wrong. A host name and an IP address are matched against different kinds of alternative name,
  // and each has its own error text.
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
    // No server is started for these dials: a connection error in place of the expected message
    // would fail the test.
    auto conn = DialTLS(base::Context::Background(), "localhost:1", pem);
    EXPECT_EQ(conn.error().Message(), "Unable to load root certificates");
  }
  // One good certificate among unusable text is enough, so a bundle with a bad block still works.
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
  // 251 is no divisor of the usual block sizes, so lost or swapped blocks show: the byte at 16384
  // is 69, not 0 as at the start.
  for (size_t i = 0; i < kSize; ++i) sent[i] = static_cast<uint8_t>(i % 251);
  // Echo writes each piece back before it reads more. Once the socket buffers are full, this
  // writer gets on only while the main thread reads, so a Read that kept the session locked during
  // its wait would stall both.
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

  // All echoed bytes have been read by now, so this Read has nothing to return and ends through
  // the Close, whether it was already waiting or starts later.
  base::Event done;
  base::Error read_err;
  std::thread reader([&] {
    read_err = conn.Read(buffer).error();
    done.Set();
  });
  ASSERT_FALSE(conn.Close());
  ASSERT_TRUE(done.WaitFor(base::kSecond * 30));
  reader.join();
  // Closing one's own end shows as the end of the stream, not as a network error.
  EXPECT_EQ(read_err, base::EndOfStream());
}

// A server listens, so only the missing name can refuse the dial.
TEST(DialTLSTest, EmptyHostIsRefused) {
  TlsServer server(LocalCerts(), Echo);
  // Port keeps the colon, so this address has the form ":4433", with nothing before it.
  auto conn = DialTLS(base::Context::Background(), Port(server.address()), LocalCerts().ca_pem);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Message(), "tls: no server name to verify");
  EXPECT_EQ(server.handshakes(), 0);
}

TEST(DialTLSTest, HostNamesComeFromTheSubjectAlternativeNamesOnly) {
  struct Case {
    std::vector<std::string> dns_names;
    std::string common_name;
    bool accepted;
  } cases[] = {
      {{}, "localhost", false},  // the name only in the subject's common name
      {{"localhost"}, "elsewhere.example", true},
      {{"elsewhere.example"}, "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.common_name);
    // Each certificate is checked against its own CA, so the names alone decide. The last row has
    // a matching common name beside another alternative name, and must still be refused.
    TestCertificates certs = MakeTestCertificates(c.dns_names, {}, c.common_name);
    TlsServer server(certs, Echo);
    auto conn = DialTLS(base::Context::Background(), "localhost" + Port(server.address()), certs.ca_pem);
    EXPECT_EQ(conn.ok(), c.accepted) << (conn.ok() ? "" : conn.error().Message());
    if (!c.accepted && !conn.ok()) {
      EXPECT_NE(conn.error().Message().find("hostname mismatch"), std::string::npos) << conn.error().Message();
    }
  }
}

// Files for `openssl` runs: the test certificates, and a configuration that
// lets every protocol version and cipher through.
struct OpensslFiles {
  // Declared first because the paths below are built from it.
  logger::TempDir dir;
  std::string ca = dir / "ca.pem", cert = dir / "cert.pem", key = dir / "key.pem", conf = dir / "lax.cnf";
  OpensslFiles() {
    logger::WriteFile(ca, LocalCerts().ca_pem);
    logger::WriteFile(cert, LocalCerts().cert_pem);
    logger::WriteFile(key, LocalCerts().key_pem);
    // The security level is lowered along with MinProtocol, since newer OpenSSL releases refuse
    // TLS 1.0 and 1.1 at higher levels whatever the minimum says.
    logger::WriteFile(conf,
                      "openssl_conf = conf_sect\n[conf_sect]\nssl_conf = ssl_sect\n[ssl_sect]\n"
                      "system_default = lax_sect\n[lax_sect]\nMinProtocol = TLSv1\n"
                      "CipherString = DEFAULT@SECLEVEL=0\n");
  }
};

// `openssl s_server` on a free loopback port under the lax configuration,
// stopped when this goes.
class OpensslServer {
 public:
  OpensslServer(const OpensslFiles& files, const std::string& version_flag) {
    // Port 0 lets the system pick a free port, which ReadPort then learns from the server's
    // output.
    std::vector<std::string> args = {"openssl", "s_server", "-cert", files.cert, "-key", files.key, "-accept", "0"};
    if (!version_flag.empty()) args.push_back(version_flag);
    std::vector<std::string> env = {"OPENSSL_CONF=" + files.conf};
    for (char** e = environ; *e != nullptr; ++e) {
      // An inherited OPENSSL_CONF is left out: with two entries of one name, it would be unclear
      // which the child obeys.
      if (!std::string_view(*e).starts_with("OPENSSL_CONF=")) env.emplace_back(*e);
    }
    int in[2], out[2];
    // Close-on-exec keeps the pipe ends out of the child except for the copies that dup2 makes as
    // its standard streams.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the child's ends closed here, reading its output reaches the end when the child exits
    // instead of hanging.
    close(in[0]);
    close(out[1]);
    // Held open so that the server does not see the end of its standard input while it is needed.
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ > 0) ReadPort();
  }
  ~OpensslServer() {
    // The check matters beyond tidiness: kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }

  // "localhost:port", or empty when the server did not start.
  std::string address() const { return port_.empty() ? "" : "localhost:" + port_; }
  const std::string& output() const { return output_; }

 private:
  // The pointers lead into `texts`, which must stay alive and unchanged until the spawn; the null
  // at the end is what argv and envp require.
  static std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }
  // Reads until the "ACCEPT [::]:port" line.
  void ReadPort() {
    for (;;) {
      const size_t line = output_.find("ACCEPT");
      // The newline is awaited too, since a read may stop in the middle of the port.
      const size_t end = line == std::string::npos ? line : output_.find('\n', line);
      if (end != std::string::npos) {
        // Searching back from the line's end skips the colons of an IPv6 address: "ACCEPT
        // [::]:40123" gives "40123".
        const size_t colon = output_.rfind(':', end);
        port_ = output_.substr(colon + 1, end - colon - 1);
        return;
      }
      pollfd p = {stdout_, POLLIN, 0};
      // A silent server is given up after 30 seconds without output; port_ stays empty, and so
      // does address().
      if (poll(&p, 1, 30000) != 1) return;
      char buffer[512];
      const ssize_t n = read(stdout_, buffer, sizeof(buffer));
      if (n <= 0) return;
      output_.append(buffer, n);
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string output_, port_;
};

// The command's status and its output, standard error included.
base::testing::CommandResult RunShell(const std::string& command) {
  // In a pipeline the redirection applies to the last command, the one whose messages the tests
  // look at.
  return base::testing::RunCommand(command + " 2>&1");
}

// Where the lax configuration lets the machine's own OpenSSL speak an old
// version, this client still refuses it and sends nothing.
TEST(DialTLSTest, NoConfigurationLowersTheMinimumBelowTls12) {
  if (RunShell("openssl version").status != 0) GTEST_SKIP() << "the openssl command is not installed";
  OpensslFiles files;
  struct Case {
    std::string flag, version;
    bool accepted;
  } cases[] = {
      {"-tls1", "TLSv1", false},
      {"-tls1_1", "TLSv1.1", false},
      {"-tls1_2", "TLSv1.2", true},
      {"", "TLSv1.3", true},
  };
  int old_versions_offered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    OpensslServer server(files, c.flag);
    ASSERT_FALSE(server.address().empty()) << server.output();
    const std::string lax = "OPENSSL_CONF=" + files.conf + " ";
    if (!c.accepted) {
      // The positive control: OpenSSL's own client speaks the version here.
      base::testing::CommandResult own =
          RunShell("echo | " + lax + "timeout 30 openssl s_client " + c.flag + " -connect " + server.address());
      // The newline in the pattern keeps "TLSv1" from matching "TLSv1.1". Where OpenSSL's own
      // client can't speak the version either, a refusal would prove nothing, so the row is passed
      // over.
      if (own.output.find("Protocol  : " + c.version + "\n") == std::string::npos) continue;
      ++old_versions_offered;
    }
    base::testing::CommandResult probe = RunShell(lax + TARN_RPC_DIAL_PROBE + " " + server.address() + " " + files.ca);
    if (c.accepted) {
      EXPECT_EQ(probe.status, 0) << probe.output;
      EXPECT_EQ(probe.output, "connected\n");
    } else {
      EXPECT_NE(probe.status, 0) << probe.output;
      // The text must name the protocol version, so that a failure for another reason, such as the
      // certificate, does not pass for the refusal.
      EXPECT_NE(probe.output.find("protocol version"), std::string::npos) << probe.output;
    }
  }
  // The accepted versions were checked all the same, but without an old one on offer the test has
  // not shown what its name says.
  if (old_versions_offered == 0) {
    GTEST_SKIP() << "the local OpenSSL cannot offer TLS 1.0 or 1.1, even under a configuration that allows them";
  }
}

}  // namespace
}  // namespace rpc
