/*
 * Pins how a server URL and its settings become a client configuration: splitting host and port,
 * reading CA text, and building the configs for the internal API and for scrapers. The tables
 * compare error texts, so the wording of those messages is part of the tested behaviour.
 * InternalConfigTest feeds hand-made settings to GenClientConfig, with the settings file and the
 * log taken from the environment fixture it owns, while the last two tests start from environment
 * variables. Certificates are generated while the tests run.
 */
#include "libob/http/client_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libob/env/testing/env_fixture.h"
#include "libob/errors/general_errors.h"
#include "rpc/testing/test_certs.h"

namespace libob {
namespace {

// A missing port and an explicit zero both come back as 0, so a caller can't tell "h" from "h:0".
// Text of the wrong shape, a bracketed IPv6 address included, gets one message; a well-formed port
// that is too large for a number gets another.
TEST(ClientConfigTest, SplitHost) {
  struct Case {
    const char* joined;
    std::string host;
    int port;
    std::string error;
  };
  const Case cases[] = {
      {"h", "h", 0, ""},
      {"api.example:8443", "api.example", 8443, ""},
      {"h:0", "h", 0, ""},
      {"[::1]:80", "", 0, "Invalid host/port found: [::1]:80"},
      {"h:", "", 0, "Invalid host/port found: h:"},
      {":80", "", 0, "Invalid host/port found: :80"},
      {"h:8x", "", 0, "Invalid host/port found: h:8x"},
      {"h:1:2", "", 0, "Invalid host/port found: h:1:2"},
      {"", "", 0, "Invalid host/port found: "},
      {"h:99999999999999999999", "", 0, "Could not convert port in host h:99999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    auto r = SplitHost(c.joined);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    } else {
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(ClientConfigTest, ShortCA) {
  struct Case {
    const char* pem;
    const char* preview;
  };
  // At most three lines are kept, and the dots are added even when nothing was cut. "one\n" gives
  // "one ..." because the empty piece after the newline still counts as a line.
  const Case cases[] = {
      {"one\ntwo\nthree", "one two three..."},
      {"l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10", "l1 l2 l3..."},
      {"one\ntwo", "one two..."},
      {"one\n", "one ..."},
      {"", "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortCA(c.pem), c.preview);
}

TEST(ClientConfigTest, ParseCA) {
  const rpc_testing::TestCertificates a = rpc_testing::MakeTestCertificates({"localhost"}, {});
  const rpc_testing::TestCertificates b = rpc_testing::MakeTestCertificates({"localhost"}, {});
  // Text around the PEM blocks is skipped, so the pool holds just the two CAs. Input without a
  // certificate is an error, not an empty pool.
  base::Result<CertPool> pool = ParseCA("junk\n" + a.ca_pem + "between\n" + b.ca_pem);
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(pool->size(), 2u);
  EXPECT_EQ(ParseCA("no certificate").error().Message(), "Could not read CA for oxbeam.io");
  EXPECT_EQ(ParseCA("").error().Message(), "Could not read CA for oxbeam.io");
}

// The base needs its leading :: because a plain testing inside this namespace means
// libob::testing, where EnvFixture lives.
class InternalConfigTest : public ::testing::Test {
 protected:
  base::Result<ClientConfig> Gen(std::string url, std::string bundled = "") {
    InternalAPISettings s;
    s.server_url = std::move(url);
    // Only the host "pinned" gets the bundled text. Other hosts get an empty string, which stands
    // for having no CA of their own.
    s.bundled_ca = [bundled](std::string_view host) { return host == "pinned" ? bundled : std::string(); };
    s.config = &f_.File();
    s.timeout = 7 * base::kSecond;
    return GenClientConfig(s, *f_.g_.log_);
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = f_.dir() + "/" + name;
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the path is used.
    std::ofstream(path) << text;
    return path;
  }

  testing::EnvFixture f_;
  rpc_testing::TestCertificates certs_ = rpc_testing::MakeTestCertificates({"pinned"}, {});
};

TEST_F(InternalConfigTest, Errors) {
  const std::string missing = f_.dir() + "/missing.pem";
  const std::string bad = WriteFile("bad.pem", "not a certificate");
  struct Case {
    // proxy_cas is the JSON list written to the settings file, and error need only be a part of
    // the message.
    std::string url, bundled, proxy_cas, error;
  };
  // "localhost:3000" fails on the host and not on the scheme, because the text before the first
  // colon is read as the scheme.
  const Case cases[] = {
      {"", "", "", "Cannot find a server URL"},
      {"//host/path", "", "", "Server URL missing Scheme"},
      {"https:///path", "", "", "Server URL missing Host"},
      {"localhost:3000", "", "", "Server URL missing Host"},
      {"https://[::1]:8443", "", "", "Invalid host/port found: [::1]:8443"},
      {"https://h:123456789012", "", "", "Could not convert port in host h:123456789012"},
      {"https://pinned", "garbage", "", "In parsing CAs for pinned: Could not read CA for oxbeam.io"},
      {"https://h", "", "[\"" + missing + "\"]", "failed to read file"},
      {"https://pinned", certs_.ca_pem, "[\"" + bad + "\"]", "Bad CA Cert file; failed to parse"},
      {"http://a b", "", "", "parse \"http://a b\": invalid character in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Written on every pass: the rows share one fixture, so a list left by an earlier row would
    // otherwise still apply.
    f_.SetFile("proxy_ca_certs", c.proxy_cas.empty() ? "[]" : c.proxy_cas);
    base::Result<ClientConfig> config = Gen(c.url, c.bundled);
    ASSERT_FALSE(config.ok());
    EXPECT_NE(config.error().Message().find(c.error), std::string::npos) << config.error().Message();
    if (!c.proxy_cas.empty()) {
      // The typed error must still be reachable from the returned one and name the file that
      // failed, be it missing or unparsable.
      const ConfigError* ce = base::errorAs<ConfigError>(config.error());
      ASSERT_NE(ce, nullptr);
      EXPECT_EQ(ce->fn, c.proxy_cas == "[\"" + missing + "\"]" ? missing : bad);
    }
  }
}

TEST_F(InternalConfigTest, PartsRootsAndProxyCAs) {
  base::Result<ClientConfig> c = Gen("https://h:8443");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Host, "h");
  EXPECT_EQ(c->Port, 8443);
  EXPECT_TRUE(c->UseTLS);
  EXPECT_EQ(c->Prefix, "");
  EXPECT_EQ(c->RootCAs, nullptr);  // the platform's roots
  EXPECT_TRUE(c->UseCookies);
  EXPECT_EQ(c->Timeout, 7 * base::kSecond);

  c = Gen("http://h/api");
  ASSERT_TRUE(c.ok());
  // A URL without a port leaves 0 here; the scheme's default port is not filled in.
  EXPECT_EQ(c->Port, 0);
  EXPECT_FALSE(c->UseTLS);
  EXPECT_EQ(c->Prefix, "/api");
  EXPECT_EQ(c->Url.String(), "http://h/api");

  c = Gen("https://pinned", certs_.ca_pem);
  ASSERT_TRUE(c.ok());
  ASSERT_NE(c->RootCAs, nullptr);
  EXPECT_EQ(c->RootCAs->size(), 1u);
  EXPECT_TRUE(f_.g_.log_->Has("Using special root CA for pinned: " + ShortCA(certs_.ca_pem)));

  // Proxy CA files add to the pinned root, or make a pool of their own.
  const auto other1 = rpc_testing::MakeTestCertificates({"x"}, {});
  const auto other2 = rpc_testing::MakeTestCertificates({"y"}, {});
  const std::string p1 = WriteFile("p1.pem", other1.ca_pem);
  // This file holds two certificates, so the two files add 1 + 2 = 3. On top of the pinned CA that
  // makes 4, and for the host without one it stays 3.
  const std::string p2 = WriteFile("p2.pem", other2.ca_pem + other1.cert_pem);
  f_.SetFile("proxy_ca_certs", "[\"" + p1 + "\", \"" + p2 + "\"]");
  c = Gen("https://pinned", certs_.ca_pem);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->RootCAs->size(), 4u);
  c = Gen("https://h");
  ASSERT_TRUE(c.ok());
  ASSERT_NE(c->RootCAs, nullptr);
  EXPECT_EQ(c->RootCAs->size(), 3u);
}

TEST(ScraperConfigTest, CookiesTimeoutAndPlatformRoots) {
  testing::EnvFixture f;
  f.SetVar("OXBEAM_SCRAPER_TIMEOUT", "3s");
  ClientConfig c = GenClientConfigForScrapers(f.env());
  EXPECT_TRUE(c.UseCookies);
  EXPECT_EQ(c.Timeout, 3 * base::kSecond);
  EXPECT_EQ(c.RootCAs, nullptr);
  // Scrapers have no single server, so the port and host keep their empty values.
  EXPECT_EQ(c.Port, 0);
  EXPECT_EQ(c.Host, "");
}

TEST(InternalConfigEnvTest, TorModesUseTheHiddenAddress) {
  testing::EnvFixture f;
  f.SetVar("OXBEAM_SERVER_URI", "https://server.example:1");
  f.SetVar("OXBEAM_TOR_HIDDEN_ADDRESS", "http://hidden.example:2");
  for (const char* mode : {"none", "strict", "leaky"}) {
    SCOPED_TRACE(mode);
    f.SetVar("OXBEAM_TOR_MODE", mode);
    base::Result<ClientConfig> c = GenClientConfigForInternalAPI(f.env(), *f.g_.log_);
    ASSERT_TRUE(c.ok()) << c.error().Message();
    // Both strict and leaky swap in the hidden address. The std::string makes this a comparison of
    // text; two const char pointers would be compared by address.
    EXPECT_EQ(c->Host, std::string(mode) == "none" ? "server.example" : "hidden.example");
  }
}

}  // namespace
}  // namespace libob
