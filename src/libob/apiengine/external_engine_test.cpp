#include "libob/apiengine/external_engine.h"

#include <gtest/gtest.h>

#include "libob/apiengine/engine_fixture.h"
#include "libob/errors/general_errors.h"
#include "libob/tables/version.h"

namespace libob {
namespace {

using testing::HTTPTestServer;
using testing::ServedRequest;
using testing::ServedResponse;

class ExternalEngineTest : public testing::EngineFixture {
 protected:
  std::shared_ptr<ExternalAPIEngine> Engine() {
    return std::make_shared<ExternalAPIEngine>(
        &g_, std::make_shared<const ClientConfig>(GenClientConfigForScrapers(g_.GetEnv())));
  }
  APIArg Arg(std::string url) {
    APIArg a;
    a.Endpoint = std::move(url);
    return a;
  }
  HTTPTestServer site_{[](const ServedRequest& req, ServedResponse& resp) {
    if (req.target.starts_with("/missing")) {
      resp.code = 404;
      resp.reason = "Not Found";
      resp.body = "<p>gone</p>";
    } else if (req.target.starts_with("/json")) {
      resp.body = R"({"n":98765432109876543210})";
    } else {
      resp.body = "<html><title>proof</title><p id=x>text " + req.target + "</p>";
    }
  }};
};

TEST_F(ExternalEngineTest, RedditHosts) {
  struct Case {
    const char* host;
    bool match;
  };
  for (const Case& c : {Case{"reddit.com", true}, Case{"www.reddit.com", true}, Case{"old.REDDIT.com", true},
                        Case{"notreddit.com", false}, Case{"reddit.com.evil.example", false},
                        Case{"reddit.co", false}, Case{"", false}}) {
    EXPECT_EQ(IsRedditHost(c.host), c.match) << c.host;
  }
  auto engine = Engine();
  for (const char* mode : {"none", "leaky", "strict"}) {
    SCOPED_TRACE(mode);
    SetVar("OXBEAM_TOR_MODE", mode);
    Request r;
    r.Url = ParseURL("https://www.reddit.com/user/x.json").value();
    ASSERT_FALSE(engine->fixHeaders(base::Context::Background(), APIArg(), r));
    EXPECT_EQ(r.Header.Get("User-Agent"),
              std::string(mode) == "strict" ? "" : UserAgent() + " (by /u/oxbeam_maint)");
    EXPECT_EQ(r.Header.fields().size(), std::string(mode) == "strict" ? 0u : 1u);
    r.Url = ParseURL("https://notreddit.com/").value();
    ASSERT_FALSE(engine->fixHeaders(base::Context::Background(), APIArg(), r));
    EXPECT_EQ(r.Header.Get("User-Agent"), std::string(mode) == "strict" ? "" : UserAgent());
  }
}

TEST_F(ExternalEngineTest, JSONHTMLAndText) {
  auto engine = Engine();
  base::Result<ExternalAPIRes> json = engine->Get(Arg(site_.url() + "/json"));
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(json->HTTPStatus, 200);
  const jsonw::Wrapper n = json->Body.AtKey("n");
  ASSERT_NE(n.GetDataOrNil().get<jsonw::NumberText>(), nullptr);
  EXPECT_EQ(n.GetDataOrNil().get<jsonw::NumberText>()->text, "98765432109876543210");

  base::Result<ExternalHTMLRes> html = engine->GetHTML(Arg(site_.url() + "/page?own=1"));
  ASSERT_TRUE(html.ok()) << html.error().Message();
  ASSERT_EQ(html->Doc.ElementsByTag("p").size(), 1u);
  // A GET without arguments drops the URL's own query.
  EXPECT_EQ(html->Doc.Text(html->Doc.ElementsByTag("p")[0]), "text /page");

  base::Result<ExternalTextRes> text = engine->GetText(Arg(site_.url() + "/t"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->Body, "<html><title>proof</title><p id=x>text /t</p>");

  APIArg post = Arg(site_.url() + "/post?keep=1");
  post.Args = HTTPArgs{{"a", S("b")}};
  base::Result<ExternalHTMLRes> posted = engine->PostHTML(post);
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted->Doc.Text(posted->Doc.ElementsByTag("p")[0]), "text /post?keep=1");
  EXPECT_TRUE(engine->Post(Arg(site_.url() + "/json")).ok());
  auto seen = site_.log().requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].body, "a=b");
  EXPECT_EQ(seen[0].headers.Get("User-Agent"), UserAgent());
  EXPECT_FALSE(seen[0].headers.Has("X-Oxbeam-Client"));

  base::Result<ExternalTextRes> proof = engine->GetText(Arg(site_.url() + "/seam"));
  ASSERT_TRUE(proof.ok());
  EXPECT_EQ(proof->Body, "<html><title>proof</title><p id=x>text /seam</p>");
}

TEST_F(ExternalEngineTest, NotFoundWithAndWithoutAcceptance) {
  auto engine = Engine();
  base::Result<ExternalHTMLRes> html = engine->GetHTML(Arg(site_.url() + "/missing"));
  const APIError* api = base::errorAs<APIError>(html.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Code, 404);
  EXPECT_EQ(api->Msg, "404 Not Found");
  APIArg accept = Arg(site_.url() + "/missing");
  accept.HTTPStatus = {200, 404};
  html = engine->GetHTML(accept);
  ASSERT_TRUE(html.ok());
  EXPECT_EQ(html->HTTPStatus, 404);
  EXPECT_EQ(html->Doc.Text(html->Doc.ElementsByTag("p")[0]), "gone");
}

TEST_F(ExternalEngineTest, RefusesWhatItMustNotFetch) {
  auto engine = Engine();
  APIArg arg = Arg(site_.url() + "/x");
  Request req = BaseAPIEngine::PrepareGet(ParseURL(arg.Endpoint).value(), arg);
  EXPECT_EQ(engine->DoRequest(arg, req, static_cast<XAPIResType>(7)).error().Message(),
            "unknown restype to DoRequest");
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "javascript:alert(1)", "http:///nohost",
                          "not a url"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(engine->GetText(Arg(url)).ok());
  }
  EXPECT_EQ(engine->GetText(Arg("ftp://127.0.0.1/x")).error().Message(),
            "unsupported protocol scheme \"ftp\" in \"ftp://127.0.0.1/x\"");
  const size_t before = site_.log().requests().size();
  HTTPTestServer redirect([](const ServedRequest&, ServedResponse& resp) {
    resp.code = 301;
    resp.reason = "Moved";
    resp.headers.Set("Location", "file:///etc/passwd");
  });
  EXPECT_TRUE(base::isType<APINetError>(engine->GetText(Arg(redirect.url() + "/r")).error()));
  EXPECT_EQ(site_.log().requests().size(), before);
}

}  // namespace
}  // namespace libob
