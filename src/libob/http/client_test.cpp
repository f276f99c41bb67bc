/*
 * Runs the HTTP client against local test servers and proxies, then checks the choice of proxy and
 * options without any network. ClientTest owns a TLS server whose reply repeats the request
 * target, so a body shows which request was answered and by whom. Most of its tests build
 * ClientOptions by hand, pass them to NewHTTPDoer and look at both the reply and what the server
 * or proxy recorded. The ProxyTest cases call ProxyFromEnvironment, ClientOptionsFor and
 * ChooseProxy directly, with the environment set row by row. Proxy variables of the machine have
 * to be cleared first, or they would change the outcome.
 */
#include "libob/http/client.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "libob/env/testing/env_fixture.h"
#include "libob/http/testing/servers.h"
#include "rpc/testing/test_certs.h"

namespace libob {
namespace {

using testing::HTTPTestServer;
using testing::ServedRequest;
using testing::ServedResponse;

// Clears the proxy variables that the settings fixture leaves alone.
struct ProxyVariables {
  // An instance has to stay alive for as long as the code under test reads the environment, which
  // is why it is held as a fixture member or as a local at the top of a test.
  testing::ScopedEnv vars[4] = {{"HTTP_PROXY", nullptr}, {"HTTPS_PROXY", nullptr}, {"NO_PROXY", nullptr},
                                {"no_proxy", nullptr}};
};

Request Get(const std::string& url) {
  Request r;
  r.Method = "GET";
  // The result is taken without a check, so the text passed in must parse.
  r.Url = ParseURL(url).value();
  return r;
}

std::shared_ptr<CertPool> Pool(const std::string& pem) {
  auto pool = std::make_shared<CertPool>();
  pool->AppendCertsFromPEM(pem);
  return pool;
}

// A null pool is passed on as it is and means the platform's roots. The timeout keeps a stuck
// transfer from blocking the test run for good.
ClientOptions WithRoots(std::shared_ptr<const CertPool> roots) {
  ClientOptions o;
  o.roots = std::move(roots);
  o.timeout = 30 * base::kSecond;
  return o;
}

void Answer(const std::string& body, ServedResponse& resp) { resp.body = body; }

class ClientTest : public ::testing::Test {
 protected:
  ProxyVariables proxies_;
  rpc_testing::TestCertificates certs_ = rpc_testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"});
  // Declared after certs_ because members are built in declaration order and the server needs the
  // finished certificates.
  HTTPTestServer server_{certs_, [](const ServedRequest& req, ServedResponse& resp) { Answer("hi " + req.target, resp); }};
};

TEST_F(ClientTest, TrustsExactlyItsRoots) {
  // Made for the same names as the server's own certificate, so a refusal comes from the unknown
  // issuer and not from a host name mismatch.
  const auto other = rpc_testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"});
  struct Case {
    const char* name;
    std::shared_ptr<const CertPool> roots;  // null: the platform's
    bool trusted;
  };
  // One matching CA in the pool is enough, wherever it stands in the PEM text. The platform's
  // roots fail because they can't know a CA generated a moment ago.
  const Case cases[] = {
      {"the server's CA", Pool(certs_.ca_pem), true},
      {"another CA", Pool(other.ca_pem), false},
      {"another CA and a proxy CA that signed the server", Pool(other.ca_pem + certs_.ca_pem), true},
      {"the platform's roots", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = NewHTTPDoer(WithRoots(c.roots))->Do(base::Context::Background(), Get(server_.url() + "/x"));
    EXPECT_EQ(resp.ok(), c.trusted) << (resp.ok() ? "" : resp.error().Message());
    if (resp.ok()) {
      EXPECT_EQ((*resp)->StatusCode, 200);
      EXPECT_EQ((*resp)->Status, "200 OK");
      EXPECT_EQ((*resp)->Body->ReadAll().value(), "hi /x");
    }
  }
}

TEST_F(ClientTest, OnlyHTTPAndHTTPSRedirectsIncluded) {
  HTTPTestServer plain([](const ServedRequest&, ServedResponse& resp) { Answer("plain final", resp); });
  const std::string https_final = server_.url() + "/final";
  // The handler reads plain and https_final by reference, so both are declared earlier and outlive
  // this server.
  HTTPTestServer redirector([&](const ServedRequest& req, ServedResponse& resp) {
    resp.code = 302;
    resp.reason = "Found";
    const std::map<std::string, std::string> to = {
        {"/to-https", https_final}, {"/to-http", plain.url() + "/final"}, {"/to-ftp", "ftp://127.0.0.1/x"},
        {"/to-file", "file:///etc/passwd"}, {"/to-gopher", "gopher://127.0.0.1/x"}};
    // at() throws for a path that is not in the map, so a new redirect row below needs an entry
    // above as well.
    resp.headers.Set("Location", to.at(req.target));
  });
  auto doer = NewHTTPDoer(WithRoots(Pool(certs_.ca_pem)));
  struct Case {
    std::string url, body;  // empty body: refused
  };
  // The refused redirects fail inside the transfer, by its list of redirect protocols. The last
  // two rows never start one, since Do turns down the scheme first.
  const Case cases[] = {
      {redirector.url() + "/to-https", "hi /final"},
      {redirector.url() + "/to-http", "plain final"},
      {redirector.url() + "/to-ftp", ""},
      {redirector.url() + "/to-file", ""},
      {redirector.url() + "/to-gopher", ""},
      {"ftp://127.0.0.1/x", ""},
      {"file:///etc/passwd", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto resp = doer->Do(base::Context::Background(), Get(c.url));
    if (c.body.empty()) {
      EXPECT_FALSE(resp.ok());
    } else {
      ASSERT_TRUE(resp.ok()) << resp.error().Message();
      EXPECT_EQ((*resp)->Body->ReadAll().value(), c.body);
    }
  }
  EXPECT_EQ(doer->Do(base::Context::Background(), Get("ftp://127.0.0.1/x")).error().Message(),
            "GET \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

TEST_F(ClientTest, SendsMethodHeadersAndBodyAsGiven) {
  auto doer = NewHTTPDoer(WithRoots(Pool(certs_.ca_pem)));
  // The query must reach the server and the fragment must not: "/p?q=1#frag" is seen as "/p?q=1".
  Request r = Get(server_.url() + "/p?q=1#frag");
  r.Method = "POST";
  r.Body = "a=1&b=2";
  r.Header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  r.Header.Set("X-Test", "v");
  ASSERT_TRUE(doer->Do(base::Context::Background(), r).ok());
  Request d = Get(server_.url() + "/d");
  d.Method = "DELETE";
  d.Body = "{}";
  ASSERT_TRUE(doer->Do(base::Context::Background(), d).ok());
  // A POST without a body still has to announce a length of 0, so that the server doesn't wait for
  // one.
  Request empty = Get(server_.url() + "/e");
  empty.Method = "POST";
  ASSERT_TRUE(doer->Do(base::Context::Background(), empty).ok());

  auto seen = server_.log().requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/p?q=1");
  EXPECT_EQ(seen[0].body, "a=1&b=2");
  EXPECT_EQ(seen[0].headers.Get("X-Test"), "v");
  EXPECT_EQ(seen[0].headers.Get("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  // libcurl adds an Accept header of its own unless told otherwise, so this checks that the doer
  // holds it back.
  EXPECT_FALSE(seen[0].headers.Has("Accept"));
  EXPECT_FALSE(seen[0].headers.Has("Expect"));
  EXPECT_FALSE(seen[0].headers.Has("User-Agent"));
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[2].headers.Get("Content-Length"), "0");
  // The same for the form content type that libcurl gives to a POST: the first request shows a
  // caller's value going through, this one that none is made up.
  EXPECT_FALSE(seen[2].headers.Has("Content-Type"));
}

TEST_F(ClientTest, CookieJarOnlyWhenAsked) {
  HTTPTestServer cookies([](const ServedRequest& req, ServedResponse& resp) {
    if (req.target == "/set") resp.headers.Add("Set-Cookie", "k=v; Path=/");
    // Sends back the Cookie header it received, so the body of the second request shows what the
    // client kept from the first.
    resp.body = req.headers.Get("Cookie");
  });
  for (bool jar : {true, false}) {
    SCOPED_TRACE(jar);
    ClientOptions o;
    o.cookies = jar;
    o.timeout = 30 * base::kSecond;
    // A new doer on each pass starts with an empty jar; the two requests within a pass must share
    // one doer for the cookie to carry over.
    auto doer = NewHTTPDoer(o);
    ASSERT_TRUE(doer->Do(base::Context::Background(), Get(cookies.url() + "/set")).ok());
    auto resp = doer->Do(base::Context::Background(), Get(cookies.url() + "/read"));
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ((*resp)->Body->ReadAll().value(), jar ? "k=v" : "");
  }
}

TEST_F(ClientTest, EndsWhenTheContextDoes) {
  HTTPTestServer hang([](const ServedRequest&, ServedResponse& resp) { resp.hang = true; });
  base::FakeClock clock;
  // These two seconds belong to the fake clock. They pass only when the thread below advances it,
  // so the test doesn't really wait for them.
  auto [ctx, cancel] = base::Context::Background().WithTimeout(2 * base::kSecond, clock);
  // Do blocks this thread, so another one has to move the clock. It waits until the server has
  // seen the request, which makes the deadline fall during the transfer and not before it.
  std::thread advance([&] {
    ASSERT_TRUE(hang.log().WaitFor(1));
    clock.Advance(2 * base::kSecond);
  });
  auto resp = NewHTTPDoer(WithRoots(nullptr))->Do(ctx, Get(hang.url() + "/slow"));
  advance.join();
  cancel();
  ASSERT_FALSE(resp.ok());
  // The cause tells the context's end apart from the 30 second transfer timeout, which would come
  // back as a libcurl error.
  EXPECT_TRUE(base::causeIs(resp.error(), base::DeadlineExceeded()));
  EXPECT_EQ(resp.error().Message(), "GET \"" + hang.url() + "/slow\": context deadline exceeded");
}

TEST_F(ClientTest, AReplyLongerThanTheLimitFails) {
  constexpr int64_t kLimit = 64;
  HTTPTestServer server([](const ServedRequest& req, ServedResponse& resp) {
    // The path gives the length of the reply: "/65" is answered with 65 bytes.
    resp.body = std::string(std::stoul(req.target.substr(1)), 'x');
  });
  ClientOptions o = WithRoots(nullptr);
  o.max_reply_bytes = kLimit;
  std::shared_ptr<HTTPDoer> doer = NewHTTPDoer(o);
  struct Case {
    size_t length;
    bool fits;
  };
  // The limit itself still fits, so 64 bytes pass and 65 fail. An empty reply is fine too.
  for (const Case& c : {Case{0, true}, Case{kLimit, true}, Case{kLimit + 1, false}, Case{1 << 20, false}}) {
    SCOPED_TRACE(c.length);
    const std::string url = server.url() + "/" + std::to_string(c.length);
    auto resp = doer->Do(base::Context::Background(), Get(url));
    if (c.fits) {
      ASSERT_TRUE(resp.ok()) << resp.error().Message();
      EXPECT_EQ((*resp)->Body->ReadAll().value().size(), c.length);
      continue;
    }
    ASSERT_FALSE(resp.ok());
    EXPECT_TRUE(base::causeIs<ReplyTooLargeError>(resp.error()));
    EXPECT_EQ(resp.error().Message(), "GET \"" + url + "\": the reply is longer than the limit of 64 bytes");
  }
}

TEST_F(ClientTest, TorGoesThroughTheSocksProxyByName) {
  // The proxy is built with the test server's address, which is how a URL with port 4443 still
  // ends there. The TLS check runs through the tunnel against the name localhost.
  testing::Socks5Proxy socks(server_.address());
  ClientOptions o = WithRoots(Pool(certs_.ca_pem));
  o.proxy.tor_proxy = socks.address();
  auto resp = NewHTTPDoer(o)->Do(base::Context::Background(), Get("https://localhost:4443/tor"));
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ((*resp)->Body->ReadAll().value(), "hi /tor");
  // The name reaches the proxy; nothing is resolved here.
  EXPECT_EQ(socks.seen(), std::vector<std::string>{"localhost:4443"});
}

TEST_F(ClientTest, DevelModeProxiesTheLocalServer) {
  // The proxy's own handler answers 500, so the body "hi /devel" shows that the request went
  // through the tunnel to the real server.
  testing::HTTPProxy proxy(server_.address(), [](const ServedRequest&, ServedResponse& resp) { resp.code = 500; });
  testing::ScopedEnv https_proxy("HTTPS_PROXY", proxy.address().c_str());
  ClientOptions o = WithRoots(Pool(certs_.ca_pem));
  // A URL with just its Host set is used here to cut the port out of the server's "host:port"
  // address.
  const std::string url = "https://localhost:" + URL{.Host = server_.address()}.Port() + "/devel";
  o.proxy.devel_host = false;
  // The direct request has to come first, as the check that the proxy saw nothing would fail after
  // the proxied one.
  ASSERT_TRUE(NewHTTPDoer(o)->Do(base::Context::Background(), Get(url)).ok());
  EXPECT_TRUE(proxy.seen().empty());  // a local server is exempt
  o.proxy.devel_host = true;
  auto resp = NewHTTPDoer(o)->Do(base::Context::Background(), Get(url));
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ((*resp)->Body->ReadAll().value(), "hi /devel");
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{"CONNECT localhost:" + URL{.Host = server_.address()}.Port()});
}

TEST(ProxyTest, FromEnvironment) {
  ProxyVariables clear;
  testing::EnvFixture f;  // clears the lower-case proxy variables
  struct Case {
    const char *http, *https, *no_proxy, *url, *proxy;
  };
  const Case cases[] = {
      {"p:1", "", "", "http://a.example/x", "http://p:1"},
      {"p:1", "", "", "https://a.example/x", ""},
      {"", "https://s:2", "", "https://a.example/x", "https://s:2"},
      {"p:1", "s:2", "", "http://localhost:8080/", ""},
      {"p:1", "s:2", "", "http://127.0.0.5/", ""},
      {"p:1", "s:2", "", "https://[::1]:9/", ""},
      {"p:1", "s:2", "example.com", "https://example.com/", ""},
      {"p:1", "s:2", ".example.com", "https://api.example.com/", ""},
      {"p:1", "s:2", "example.com", "https://api.example.com/", ""},
      {"p:1", "s:2", "example.com", "https://notexample.com/", "http://s:2"},
      {"p:1", "s:2", "a.example:80", "http://a.example/", ""},
      {"p:1", "s:2", "a.example:8080", "http://a.example/", "http://p:1"},
      {"p:1", "s:2", " x.example , a.example ", "http://a.example/", ""},
      {"p:1", "s:2", "*", "http://a.example/", ""},
      {"socks5://t:3", "", "", "http://a.example/", "socks5://t:3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // These end with each pass, so the upper-case variables are cleared again when the lower-case
    // one is tried after the loop.
    testing::ScopedEnv h("HTTP_PROXY", c.http), s("HTTPS_PROXY", c.https), n("NO_PROXY", c.no_proxy);
    EXPECT_EQ(ProxyFromEnvironment(ParseURL(c.url).value()), c.proxy);
  }
  testing::ScopedEnv lower("http_proxy", "lower:1");
  EXPECT_EQ(ProxyFromEnvironment(ParseURL("http://a.example").value()), "http://lower:1");
}

TEST(ProxyTest, WhatTheSettingsChoose) {
  ProxyVariables clear;
  testing::EnvFixture f;
  testing::ScopedEnv h("HTTP_PROXY", "envproxy:8"), s("HTTPS_PROXY", "envproxy:9");
  f.SetVar("OXBEAM_TOR_PROXY", "127.0.0.1:9050");
  // An empty pool will do, because only its being non-null matters for the options.
  auto roots = std::make_shared<CertPool>();
  // cookie_flag is the caller's argument and config_cookies the setting in the config; jar and the
  // two proxies are the expected results.
  struct Case {
    const char *tor, *run_mode;
    bool roots, cookie_flag, config_cookies;
    bool jar;
    const char *proxy_for_remote, *proxy_for_local;
  };
  // The jar needs both cookie inputs and is off in strict mode. Without Tor, prod uses the
  // environment's proxy just when the config has its own roots, and not for a local server; devel
  // uses it for both. With Tor, both hosts go to the SOCKS proxy, and socks5h leaves the name
  // lookup to it.
  const Case cases[] = {
      {"none", "prod", false, true, true, true, "", ""},
      {"none", "prod", true, true, true, true, "http://envproxy:9", ""},
      {"none", "prod", true, false, true, false, "http://envproxy:9", ""},
      {"none", "prod", true, true, false, false, "http://envproxy:9", ""},
      {"strict", "prod", false, true, true, false, "socks5h://127.0.0.1:9050", "socks5h://127.0.0.1:9050"},
      {"leaky", "prod", true, true, true, true, "socks5h://127.0.0.1:9050", "socks5h://127.0.0.1:9050"},
      {"none", "devel", false, true, true, true, "http://envproxy:9", "http://envproxy:9"},
      {"strict", "devel", false, true, true, false, "socks5h://127.0.0.1:9050", "socks5h://127.0.0.1:9050"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tor) + " " + c.run_mode + (c.roots ? " roots" : ""));
    f.SetVar("OXBEAM_TOR_MODE", c.tor);
    f.SetVar("OXBEAM_RUN_MODE", c.run_mode);
    ClientConfig config;
    config.UseCookies = c.config_cookies;
    if (c.roots) config.RootCAs = roots;
    ClientOptions o = ClientOptionsFor(f.env(), &config, c.cookie_flag);
    EXPECT_EQ(o.cookies, c.jar);
    EXPECT_EQ(o.roots != nullptr, c.roots);
    EXPECT_EQ(ChooseProxy(o.proxy, ParseURL("https://remote.example/").value()), c.proxy_for_remote);
    EXPECT_EQ(ChooseProxy(o.proxy, ParseURL("https://localhost:3000/").value()), c.proxy_for_local);
  }
  // The last row left the mode at strict, which would switch the jar off in the checks that
  // follow.
  f.SetVar("OXBEAM_TOR_MODE", "none");
  EXPECT_TRUE(ClientOptionsFor(f.env(), nullptr, true).cookies);
  EXPECT_EQ(ClientOptionsFor(f.env(), nullptr, true).timeout, 60 * base::kSecond);
  ClientConfig zero;
  // A zero timeout counts as not set and gives the same 60 seconds as having no config.
  EXPECT_EQ(ClientOptionsFor(f.env(), &zero, true).timeout, 60 * base::kSecond);
  zero.Timeout = 5 * base::kSecond;
  EXPECT_EQ(ClientOptionsFor(f.env(), &zero, true).timeout, 5 * base::kSecond);
  Client client = NewClient(f.env(), std::make_shared<ClientConfig>(zero), false);
  EXPECT_EQ(client.Timeout, 5 * base::kSecond);
  ASSERT_NE(client.cli, nullptr);
}

}  // namespace
}  // namespace libob
