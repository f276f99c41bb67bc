#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "externals/registry.h"
#include "externals/services.h"
#include "libob/api/api.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"

namespace externals {
namespace {

TEST(RegistryTest, KeysAndLookup) {
  std::vector<std::string> keys = ExternalServices().ListProofCheckers("devel");
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"dns", "facebook", "github", "hackernews", "http", "https", "reddit",
                                            "twitter", "web"}));
  ASSERT_NE(ExternalServices().GetServiceType("TwItTeR"), nullptr);
  EXPECT_EQ(ExternalServices().GetServiceType("TwItTeR")->GetTypeName(), "twitter");
  EXPECT_EQ(ExternalServices().GetServiceType("https")->GetTypeName(), "web");
  EXPECT_EQ(ExternalServices().GetServiceType("oxbeam"), nullptr);
}

TEST(RegistryTest, NormalizeSocialAssertion) {
  struct Case {
    std::string in;
    bool ok;
    std::string user, service;
  } cases[] = {
      {"alice@twitter", true, "alice", "twitter"},
      {"Alice@GitHub", true, "alice", "github"},
      {"Bob@hackernews", true, "Bob", "hackernews"},
      {"Alice.Smith@facebook", true, "alicesmith", "facebook"},
      {"reddit:Carol_1", true, "carol_1", "reddit"},
      {"https://Example.com", true, "example.com", "https"},
      {"example.com@dns", true, "example.com", "dns"},
      {"web:a.example.org", true, "a.example.org", "web"},
      {"alice", false, "", ""},
      {"alice@oxbeam", false, "", ""},
      {"uid:0123456789abcdef0123456789abcd00", false, "", ""},
      {"pgp:abcd", false, "", ""},
      {"alice@unknownsite", false, "", ""},
      {"alice@twitter,bob", false, "", ""},
      {"bad-name@twitter", false, "", ""},
  };
  for (const Case& c : cases) {
    auto [sa, ok] = NormalizeSocialAssertion(c.in);
    EXPECT_EQ(ok, c.ok) << c.in;
    EXPECT_EQ(sa.User, c.user) << c.in;
    EXPECT_EQ(sa.Service, c.service) << c.in;
  }
}

TEST(RegistryTest, AssertionParseAndOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"alice+Bob@Twitter", "alice+bob@twitter"},
      {"team:Acme", "acme@team"},
      {"alice,bob", "error: Unexpected 'OR' operator"},
      {"alice+x@nowhere", "error: Unknown social network: nowhere"},
      {"a@github", "a@github"},
      {"-a@github", "error: Bad username: '-a'"},
  };
  for (const Case& c : cases) {
    auto e = AssertionParseAndOnly(c.in);
    EXPECT_EQ(e.ok() ? (*e)->String() : "error: " + e.error().Message(), c.want) << c.in;
  }
}

// A proof context whose API answers are set by the test.
class FakeProofContext : public ProofContext {
 public:
  std::shared_ptr<libob::API> GetAPI() const override { return api_; }
  std::string GetAppType() const override { return app_type; }
  std::shared_ptr<libob::DNSNameServerFetcher> GetDNSNameServerFetcher() const override { return nullptr; }
  std::shared_ptr<libob::ExternalAPI> GetExternalAPI() const override { return external_; }
  std::shared_ptr<logger::Logger> GetLog() const override { return nullptr; }
  const base::Context& GetNetContext() const override { return net_; }
  std::shared_ptr<libob::PvlSource> GetPvlSource() const override { return nullptr; }
  std::string GetServerURI() const override { return "https://api.test"; }

  std::string api_body = "{}";
  base::Error api_err;
  std::string app_type = "desktop";
  std::string seen;

 private:
  static base::Error NotServed() { return base::NewError("not served in tests"); }

  class Internal : public libob::API {
   public:
    explicit Internal(FakeProofContext& c) : c_(c) {}
    base::Result<libob::APIRes> Get(const libob::APIArg& arg) override {
      c_.seen = arg.Endpoint + "?" + (arg.Args ? arg.Args->EncodeToString() : "") + "#" +
                std::to_string(static_cast<int>(arg.SessionType));
      if (c_.api_err) return c_.api_err;
      libob::APIRes res;
      res.Body = jsonw::Wrapper::Unmarshal(c_.api_body).value();
      return res;
    }
    base::Result<libob::APIRes> Delete(const libob::APIArg&) override { return NotServed(); }
    base::Error GetDecode(const libob::APIArg&, libob::APIResponseWrapper&) override { return NotServed(); }
    base::Result<libob::RawResponse> GetResp(const libob::APIArg&) override { return NotServed(); }
    base::Result<libob::APIRes> Post(const libob::APIArg&) override { return NotServed(); }
    base::Error PostDecode(const libob::APIArg&, libob::APIResponseWrapper&) override { return NotServed(); }
    base::Result<libob::APIRes> PostJSON(const libob::APIArg&) override { return NotServed(); }
    base::Result<libob::APIRes> PostRaw(const libob::APIArg&, std::string_view, std::string) override {
      return NotServed();
    }

   private:
    FakeProofContext& c_;
  };

  class External : public libob::ExternalAPI {
   public:
    explicit External(FakeProofContext& c) : c_(c) {}
    base::Result<libob::ExternalTextRes> GetText(const libob::APIArg& arg) override {
      c_.seen = arg.Endpoint;
      if (c_.api_err) return c_.api_err;
      return libob::ExternalTextRes{200, c_.api_body};
    }
    base::Result<libob::ExternalAPIRes> Get(const libob::APIArg&) override { return NotServed(); }
    base::Result<libob::ExternalHTMLRes> GetHTML(const libob::APIArg&) override { return NotServed(); }
    base::Result<libob::ExternalAPIRes> Post(const libob::APIArg&) override { return NotServed(); }
    base::Result<libob::ExternalHTMLRes> PostHTML(const libob::APIArg&) override { return NotServed(); }

   private:
    FakeProofContext& c_;
  };

  base::Context net_ = base::Context::Background();
  std::shared_ptr<Internal> api_ = std::make_shared<Internal>(*this);
  std::shared_ptr<External> external_ = std::make_shared<External>(*this);
};

struct NameCase {
  std::string service;
  bool remote;  // NormalizeRemoteName rather than NormalizeUsername
  std::string in;
  std::string want;  // the name, or the error text
};

TEST(ServicesTest, Names) {
  FakeProofContext ctx;
  const NameCase cases[] = {
      {"facebook", false, "Alice.Smith", "alicesmith"},
      {"facebook", true, "@Alice.Smith", "alice.smith"},
      {"facebook", false, std::string(51, 'a'), "Bad username: '" + std::string(51, 'a') + "'"},
      {"facebook", false, std::string(50, 'a'), std::string(50, 'a')},
      {"github", false, std::string(39, 'a'), std::string(39, 'a')},
      {"github", false, std::string(40, 'a'), "Bad username: '" + std::string(40, 'a') + "'"},
      {"github", false, "-abc", "Bad username: '-abc'"},
      {"github", true, "@Octo-Cat", "octo-cat"},
      {"hackernews", false, "Bob_99", "Bob_99"},
      {"hackernews", false, "b", "Bad username: 'b'"},
      {"hackernews", true, "@pg", "pg"},
      {"reddit", true, "@alice", "Bad username: '@alice'"},
      {"reddit", false, "ab", "Bad username: 'ab'"},
      {"reddit", false, "Some-One_", "some-one_"},
      {"twitter", false, std::string(21, 'a'), "Bad username: '" + std::string(21, 'a') + "'"},
      {"twitter", false, "a-b", "Bad username: 'a-b'"},
      {"twitter", true, "@Jack_", "jack_"},
      {"dns", true, "dns://Example.COM", "Example.COM"},
      {"dns", false, "Example.COM", "example.com"},
      {"dns", true, "DNS://example.com", "Invalid hostname: DNS://example.com"},
      {"dns", false, "localhost", "Invalid hostname: localhost"},
      {"web", false, "Example.COM", "example.com"},
  };
  for (const NameCase& c : cases) {
    auto st = ExternalServices().GetServiceType(c.service);
    ASSERT_NE(st, nullptr);
    auto got = c.remote ? st->NormalizeRemoteName(ctx, c.in) : st->NormalizeUsername(c.in);
    EXPECT_EQ(got.ok() ? *got : got.error().Message(), c.want) << c.service << " " << c.in;
  }
  EXPECT_TRUE(base::isType<libob::BadUsernameError>(ExternalServices().GetServiceType("twitter")->NormalizeUsername("a b").error()));
  EXPECT_TRUE(base::isType<libob::InvalidHostnameError>(ExternalServices().GetServiceType("dns")->NormalizeUsername("x").error()));
}

TEST(ServicesTest, Constants) {
  struct Case {
    std::string key, display, prompt, proof_type, arg_key;
    bool last_writer_wins;
  } cases[] = {
      {"dns", "Dns", "Your DNS domain", "web_service_binding.dns", "remote_host", false},
      {"facebook", "Facebook", "Your username on Facebook", "web_service_binding.facebook", "remote_username", true},
      {"github", "Github", "Your username on Github", "web_service_binding.github", "remote_username", true},
      {"hackernews", "HackerNews", "Your username on HackerNews (**case-sensitive**)",
       "web_service_binding.hackernews", "remote_username", true},
      {"reddit", "Reddit", "Your username on Reddit", "web_service_binding.reddit", "remote_username", true},
      {"twitter", "Twitter", "Your username on Twitter", "web_service_binding.twitter", "remote_username", true},
      {"web", "Web", "Web site to check", "web_service_binding.generic", "remote_host", false},
  };
  for (const Case& c : cases) {
    auto st = ExternalServices().GetServiceType(c.key);
    EXPECT_EQ(st->DisplayName("whoever"), c.display);
    EXPECT_EQ(st->GetPrompt(), c.prompt);
    EXPECT_EQ(st->GetProofType(), c.proof_type);
    EXPECT_EQ(st->GetAPIArgKey(), c.arg_key);
    EXPECT_EQ(st->LastWriterWins(), c.last_writer_wins) << c.key;
    EXPECT_FALSE(st->IsDevelOnly());
  }
}

TEST(ServicesTest, ServiceJSON) {
  auto json = [](std::string_view key, std::string_view name) {
    return *ExternalServices().GetServiceType(key)->ToServiceJSON(name).Marshal();
  };
  EXPECT_EQ(json("twitter", "bob"), R"({"name":"twitter","username":"bob"})");
  EXPECT_EQ(json("dns", "a.com"), R"({"domain":"a.com","protocol":"dns"})");
  EXPECT_EQ(json("web", "https://a.com"), R"({"hostname":"a.com","protocol":"https:"})");
  EXPECT_EQ(json("web", "a.com"), R"({"hostname":"a.com","protocol":":"})");
}

TEST(ServicesTest, ParseWeb) {
  auto https = ParseWeb("https://example.com");
  ASSERT_TRUE(https.ok());
  EXPECT_EQ(https->scheme, "https");
  EXPECT_EQ(https->host, "example.com");
  auto ftp = ParseWeb("ftp://example.com");
  EXPECT_EQ(ftp.error().Message(), "Invalid hostname: ftp://example.com");
  EXPECT_EQ(ftp->scheme, "");
  auto bad = ParseWeb("http://x");
  EXPECT_EQ(bad->scheme, "http");
  EXPECT_FALSE(bad.ok());
}

TEST(ServicesTest, WebRemoteName) {
  auto web = ExternalServices().GetServiceType("web");
  FakeProofContext ctx;
  ctx.api_body = R"({"results":{"first":"https:"}})";
  EXPECT_EQ(*web->NormalizeRemoteName(ctx, "https://Example.com"), "https://Example.com");
  EXPECT_EQ(ctx.seen, "remotes/check?hostname=Example.com#2");
  ctx.api_body = R"({"results":{"first":"http:"}})";
  EXPECT_EQ(*web->NormalizeRemoteName(ctx, "example.com"), "http://example.com");
  EXPECT_EQ(web->NormalizeRemoteName(ctx, "https://example.com").error().Message(),
            "You specified HTTPS for example.com but only HTTP is available");
  ctx.api_body = R"({"results":{}})";
  EXPECT_EQ(web->NormalizeRemoteName(ctx, "example.com").error().Message(),
            "Host example.com is down; tried both HTTPS and HTTP protocols");
  ctx.api_err = base::NewError("api down");
  EXPECT_EQ(web->NormalizeRemoteName(ctx, "example.com").error().Message(), "api down");
  EXPECT_EQ(web->NormalizeRemoteName(ctx, "nohost").error().Message(), "Invalid hostname: nohost");
}

TEST(ServicesTest, RedditLink) {
  auto reddit = ExternalServices().GetServiceType("reddit");
  FakeProofContext ctx;
  PostProofRes res{"it's (a) test", "id", *jsonw::Wrapper::Unmarshal(R"({"title":"My proof"})")};
  EXPECT_EQ(*reddit->FormatProofText(ctx, res),
            "https://www.reddit.com/r/OxbeamProofs/submit?text=it%27s+%28a%29+test&title=My+proof");
  ctx.app_type = "mobile";
  EXPECT_EQ(reddit->FormatProofText(ctx, res)->substr(0, 21), "https://i.reddit.com/");
  res.Metadata = jsonw::Wrapper::NewDictionary();
  EXPECT_FALSE(reddit->FormatProofText(ctx, res).ok());
  EXPECT_EQ(urlReencode("it's%20(a)%20test"), "it%27s+%28a%29+test");
  EXPECT_EQ(*ExternalServices().GetServiceType("dns")->FormatProofText(ctx, res), "it's (a) test\n");
  EXPECT_EQ(*ExternalServices().GetServiceType("github")->FormatProofText(ctx, res), "it's (a) test");
}

TEST(ServicesTest, HackerNewsKarma) {
  auto hn = ExternalServices().GetServiceType("hackernews");
  FakeProofContext ctx;
  ctx.api_body = "0\n";
  libob::MarkupResult ok = hn->PreProofCheck(ctx, "pg");
  EXPECT_FALSE(ok.err);
  EXPECT_FALSE(ok.markup.has_value());
  EXPECT_EQ(ctx.seen, "https://hacker-news.firebaseio.com/v0/user/pg/karma.json");
  ctx.api_body = "null";
  libob::MarkupResult bad = hn->PreProofCheck(ctx, "nobody");
  EXPECT_TRUE(base::isType<libob::InsufficientKarmaError>(bad.err));
  ASSERT_TRUE(bad.markup.has_value());
  EXPECT_NE(bad.markup->GetRaw().find("Your account <strong>nobody</strong> doesn't qualify"), std::string::npos);
  ctx.api_err = base::NewError("fetch failed");
  EXPECT_EQ(CheckKarma(ctx, "pg").error().Message(), "fetch failed (code=170)");
}

TEST(ServicesTest, Rechecks) {
  const auto denied = oxbeam1::ProofStatus::PERMISSION_DENIED;
  const auto other = oxbeam1::ProofStatus::NOT_FOUND;
  struct Case {
    std::string key;
    int try_number;
    oxbeam1::ProofStatus status;
    std::string want;
    bool wait;
  } cases[] = {
      {"facebook", 0, denied, "<p>Permission denied! We can't support <strong>private</strong> posts.</p>", false},
      {"facebook", 0, other, "<p>Couldn't find posted proof.</p>", false},
      {"github", 0, denied, "<p>Permission denied! Make sure your gist is <strong>public</strong>.</p>", false},
      {"twitter", 0, denied, "<p>Permission denied! We can't support <strong>private</strong> feeds.</p>", false},
      {"web", 0, denied, "<p>Permission denied! Make sure your proof page is <strong>public</strong>.</p>", false},
      {"reddit", 0, denied, "<p>Couldn't find posted proof.</p>", false},
      {"dns", 0, other,
       "<p>We couldn't find a DNS proof for a.com ... <strong>yet</strong></p>\n<p>DNS propagation can be slow; "
       "we'll keep trying and email you the result</p>",
       true},
      {"hackernews", 2, other,
       "<p>We couldn't find a posted proof...<strong>yet</strong></p><p>HackerNews's API is slow to update, so be "
       "patient...try again?</p>",
       false},
      {"hackernews", 3, other,
       "<p>We couldn't find a posted proof...<strong>yet</strong></p><p>We'll keep trying and let you know.</p>",
       true},
  };
  for (const Case& c : cases) {
    auto got = ExternalServices().GetServiceType(c.key)->RecheckProofPosting(c.try_number, c.status, "a.com");
    ASSERT_TRUE(got.markup.has_value());
    EXPECT_EQ(got.markup->GetRaw(), c.want) << c.key;
    EXPECT_EQ(base::isType<libob::WaitForItError>(got.err), c.wait) << c.key;
  }
}

TEST(ServicesTest, Instructions) {
  auto web = ExternalServices().GetServiceType("web");
  const std::string files =
      "<ul><li bullet=\"   \"><url>https://example.com/.well-known/oxbeam.txt</url></li>"
      "<li bullet=\"OR \"><url>https://example.com/oxbeam.txt</url></li></ul>";
  EXPECT_EQ(web->PostInstructions("https://example.com").GetRaw(),
            "<p>Make the following file available at:</p>" + files);
  EXPECT_EQ(web->PreProofWarning("https://example.com")->GetRaw(),
            "<p>You will be asked to post a file to:</p>" + files);
  EXPECT_FALSE(ExternalServices().GetServiceType("twitter")->PreProofWarning("x").has_value());
  EXPECT_EQ(ExternalServices().GetServiceType("dns")->PostInstructions("a.com").GetRaw(),
            "<p>Please save the following as a DNS TXT entry for\n<strong>a.com</strong> OR "
            "<strong>_oxbeam.a.com</strong>:</p>");
  EXPECT_EQ(ExternalServices().GetServiceType("hackernews")->PostInstructions("pg").GetRaw(),
            "<p>Please edit your HackerNews profile to contain the\nfollowing text. Click here: "
            "https://news.ycombinator.com/user?id=pg</p>");
  EXPECT_EQ(ExternalServices().GetServiceType("github")->PostInstructions("x").GetRaw(),
            "<p>Please <strong>publicly</strong> post the following Gist,\nand name it "
            "<strong><color name=\"red\">oxbeam.md</color></strong></p>");
}

}  // namespace
}  // namespace externals
