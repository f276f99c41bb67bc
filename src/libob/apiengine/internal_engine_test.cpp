#include "libob/apiengine/internal_engine.h"

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "libob/apiengine/engine_fixture.h"
#include "libob/apiengine/engines.h"
#include "libob/apiengine/post_auth.h"
#include "libob/errors/general_errors.h"
#include "libob/http/date.h"
#include "libob/rpc_exim/app_status_error.h"
#include "libob/tables/version.h"

namespace libob {
namespace {

using testing::FakeSessionReader;
using testing::ServedRequest;

constexpr char kOK[] = R"({"status":{"code":0,"name":"OK"},"x":1})";

class InternalEngineTest : public testing::EngineFixture {
 protected:
  APIArg Arg(std::string endpoint, APISessionType t = APISessionType::NONE) {
    APIArg a;
    a.Endpoint = std::move(endpoint);
    a.SessionType = t;
    return a;
  }
  std::string Status(int code, std::string name = "N", std::string desc = "D") {
    return base::Format(R"({"status":{"code":%d,"name":"%s","desc":"%s","fields":{"f":"v"}}})", code, name, desc);
  }
};

TEST_F(InternalEngineTest, PathsOfEndpoints) {
  struct Case {
    std::string server_path, path;
  };
  for (const Case& c : {Case{"", "/_/api/1.0/sig/post_auth.json"}, Case{"/api", "/api/sig/post_auth.json"}}) {
    SetServerPath(c.server_path);
    auto engine = Engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->getURL("sig/post_auth").Path, c.path);
    ASSERT_TRUE(engine->Post(Arg("sig/post_auth")).ok());
  }
  auto seen = Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/_/api/1.0/sig/post_auth.json");
  EXPECT_EQ(seen[1].target, "/api/sig/post_auth.json");
}

TEST_F(InternalEngineTest, OperationsAndTheirRequests) {
  auto engine = Engine();
  APIArg get = Arg("user/lookup");
  get.Args = HTTPArgs{{"username", S("ann b")}};
  base::Result<APIRes> res = engine->Get(get);
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->HTTPStatus, 200);
  EXPECT_EQ(res->AppStatus.Name, "");
  EXPECT_EQ(res->Body.AtKey("status").AtKey("code").GetInt().value(), 0);
  APIArg del = Arg("thing");
  del.JSONPayload["id"] = jsonw::Value(int64_t{5});
  ASSERT_TRUE(engine->Delete(del).ok());
  ASSERT_TRUE(engine->PostJSON(del).ok());
  ASSERT_TRUE(engine->PostRaw(Arg("raw"), "text/plain", "raw body").ok());
  ASSERT_TRUE(engine->PostRaw(Arg("raw"), "", "no type").ok());
  base::Result<RawResponse> raw = engine->GetResp(Arg("resp"));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->resp->Body->ReadAll().value(), R"({"status":{"code":0}})");
  raw->finisher();

  auto seen = Seen();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "GET /_/api/1.0/user/lookup.json?username=ann+b");
  EXPECT_EQ(seen[1].method + " " + seen[1].body, "DELETE {\"id\":5}");
  EXPECT_EQ(seen[1].headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].method + " " + seen[2].body, "POST {\"id\":5}");
  EXPECT_EQ(seen[3].body, "raw body");
  EXPECT_EQ(seen[3].headers.Get("Content-Type"), "text/plain");
  EXPECT_FALSE(seen[4].headers.Has("Content-Type"));
  EXPECT_EQ(seen[5].method + " " + seen[5].target, "GET /_/api/1.0/resp.json");
}

TEST_F(InternalEngineTest, IdentifyingHeaders) {
  SetVar("OXBEAM_TOR_MODE", "none");
  auto engine = Engine();
  ASSERT_TRUE(engine->Get(Arg("a")).ok());
  ServedRequest r = Seen().back();
  EXPECT_EQ(r.headers.Get("User-Agent"), UserAgent());
  EXPECT_EQ(r.headers.Get("X-Oxbeam-Client"), "oxbeam.io windows client v" + VersionString() + " windows");
  EXPECT_TRUE(r.headers.Get("X-Oxbeam-Log-Tags").starts_with("API=")) << r.headers.Get("X-Oxbeam-Log-Tags");
  // Empty device and install IDs are left out.
  EXPECT_FALSE(r.headers.Has("X-Oxbeam-Device-ID"));
  EXPECT_FALSE(r.headers.Has("X-Oxbeam-Install-ID"));
  EXPECT_FALSE(r.headers.Has("X-Oxbeam-Session"));
  EXPECT_FALSE(r.headers.Has("X-CSRF-Token"));
}

TEST_F(InternalEngineTest, TorModesHeadersSessionAndCSRF) {
  struct Case {
    const char* mode;
    bool sent;
  };
  for (const Case& c : {Case{"none", true}, Case{"leaky", true}, Case{"strict", false}}) {
    SCOPED_TRACE(c.mode);
    SetVar("OXBEAM_TOR_MODE", c.mode);
    // The hidden-service address is this server too.
    SetVar("OXBEAM_TOR_HIDDEN_ADDRESS", server_uri_.c_str());
    testing::Socks5Proxy socks(server_.address());
    SetVar("OXBEAM_TOR_PROXY", socks.address().c_str());
    auto engine = Engine();
    APIArg arg = Arg("a", APISessionType::OPTIONAL);
    arg.SessionR = std::make_shared<FakeSessionReader>();
    ASSERT_TRUE(engine->Get(arg).ok());
    ServedRequest r = Seen().back();
    for (const char* h : {"User-Agent", "X-Oxbeam-Client", "X-Oxbeam-Log-Tags"}) EXPECT_EQ(r.headers.Has(h), c.sent) << h;
    EXPECT_EQ(r.headers.Get("X-Oxbeam-Session"), c.sent ? "reader-session" : "");
    EXPECT_EQ(r.headers.Get("X-CSRF-Token"), c.sent ? "reader-csrf" : "");
    // Tor modes go through the SOCKS proxy.
    EXPECT_EQ(socks.seen().size(), std::string(c.mode) == "none" ? 0u : 1u);
  }
}

TEST_F(InternalEngineTest, SessionRules) {
  auto engine = Engine();
  struct Case {
    const char* name;
    APISessionType type;
    bool logged_in;
    SessionTokens tokens;
    std::string error;  // empty: sent, with the tokens that are not empty
  };
  const Case cases[] = {
      {"required, logged in", APISessionType::REQUIRED, true, {"s", "c"}, ""},
      {"required, logged out", APISessionType::REQUIRED, false, {"s", "c"}, "Login required"},
      {"required, no token", APISessionType::REQUIRED, true, {"", "c"},
       "Internal error: API request requires session, but session token empty"},
      {"required, no csrf", APISessionType::REQUIRED, true, {"s", ""},
       "Internal error: API request requires session, but session csrf empty"},
      {"optional, logged out", APISessionType::OPTIONAL, false, {"s", "c"}, ""},
      {"optional, no csrf", APISessionType::OPTIONAL, true, {"s", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    login_->logged_in = c.logged_in;
    login_->tokens = c.tokens;
    const size_t before = Seen().size();
    base::Result<APIRes> res = engine->Get(Arg("s", c.type));
    if (!c.error.empty()) {
      EXPECT_EQ(res.error().Message(), c.error);
      EXPECT_EQ(Seen().size(), before);
      continue;
    }
    ASSERT_TRUE(res.ok()) << res.error().Message();
    ServedRequest r = Seen().back();
    EXPECT_EQ(r.headers.Get("X-Oxbeam-Session"), c.logged_in ? c.tokens.session : "");
    EXPECT_EQ(r.headers.Get("X-CSRF-Token"), c.logged_in ? c.tokens.csrf : "");
  }
  EXPECT_TRUE(base::isType<InternalError>(engine->Get(Arg("s", APISessionType::REQUIRED)).error()));
  EXPECT_EQ(log_->Count("fixHeaders: session optional, error getting sessionArgs: Login required"), 1u);
  EXPECT_EQ(log_->Count("fixHeaders: session required, but error getting sessionArgs: Login required"), 1u);
  EXPECT_EQ(login_->requests().front(), "sessionArgs");
}

TEST_F(InternalEngineTest, ApplicationCodes) {
  auto engine = Engine();
  Reply(Status(205, "SC_205"));
  APIArg arg = Arg("c");
  arg.AppStatusCodes = {0, 205};
  base::Result<APIRes> res = engine->Get(arg);
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->AppStatus.Code, 205);
  EXPECT_EQ(res->AppStatus.Name, "SC_205");
  EXPECT_EQ(res->AppStatus.Fields.at("f"), "v");

  res = engine->Get(Arg("c"));
  const AppStatusError* app = base::errorAs<AppStatusError>(res.error());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Code, 205);
  EXPECT_EQ(app->Desc, "D");
  EXPECT_EQ(log_->Count("- API call c error: "), 1u);

  for (const char* body : {"{}", R"({"status":3})", R"({"status":"x"})"}) {
    SCOPED_TRACE(body);
    Reply(body);
    EXPECT_TRUE(engine->Get(Arg("c")).error().Message().starts_with("Cannot parse server's 'status' field: "));
  }
}

TEST_F(InternalEngineTest, ExpiredSessions) {
  auto engine = Engine();
  // Logged in: one login with the stored secret, then the call goes again.
  login_->logged_in = true;
  Replies({Status(202), kOK});
  base::Result<APIRes> res = engine->Get(Arg("e", APISessionType::REQUIRED));
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(login_->logins, 1);
  EXPECT_EQ(login_->invalidations, 1);
  EXPECT_EQ(login_->requests().back(), "sessionArgs");
  EXPECT_EQ(log_->Count("| API call e success after refresh"), 1u);

  // Refused again after the login.
  Replies({Status(202)});
  res = engine->Get(Arg("e", APISessionType::REQUIRED));
  EXPECT_EQ(res.error().Message(), "Login required: your session has expired");
  EXPECT_EQ(login_->logins, 2);
  EXPECT_EQ(log_->Count("| API call e retry after refresh still asking for new session, bailing out"), 1u);

  // A failed login.
  login_->login_error = base::NewError("no secret");
  res = engine->Get(Arg("e", APISessionType::REQUIRED));
  EXPECT_EQ(res.error().Message(), "Login required: your session has expired");
  EXPECT_EQ(log_->Count("| API call e session refresh error: no secret"), 1u);

  // With a session reader: it is dropped, and nobody logs in.
  auto reader = std::make_shared<FakeSessionReader>();
  APIArg arg = Arg("e", APISessionType::REQUIRED);
  arg.SessionR = reader;
  res = engine->Get(arg);
  EXPECT_EQ(res.error().Message(), "Login required: your session has expired");
  EXPECT_EQ(reader->invalidations, 1);
  EXPECT_EQ(login_->logins, 3);

  // Not logged in: the application error itself.
  login_->logged_in = false;
  res = engine->Get(Arg("e", APISessionType::OPTIONAL));
  const AppStatusError* app = base::errorAs<AppStatusError>(res.error());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Code, 202);

  // A call without a session that the server wanted one for.
  res = engine->Get(Arg("needs/session"));
  EXPECT_EQ(res.error().Message(),
            "api endpoint \"needs/session\" requires session, APIArg for this request had session type NONE");
}

TEST_F(InternalEngineTest, UpgradeNoticesOncePerThreeMinutes) {
  auto router = std::make_shared<testing::FakeRouter>();
  Makers().NewNotifyRouter = [router](GlobalContext&) { return router; };
  Makers().NewConnectionManager = nullptr;
  g_.SetService();
  auto engine = Engine();
  const std::string message = "please upgrade";
  Headers h;
  h.Set("X-Oxbeam-Client-Upgrade-To", "2.0");
  h.Set("X-Oxbeam-Upgrade-URI", "https://get.example");
  h.Set("X-Oxbeam-Upgrade-Message",
        codec::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size())));
  Reply(kOK, h);
  ASSERT_TRUE(engine->Get(Arg("u")).ok());
  EXPECT_EQ(g_.GetOutOfDateInfo().CustomMessage, "please upgrade");
  clock_.Advance(base::kMinute);
  h.Set("X-Oxbeam-Upgrade-Message", "not base64!");
  Reply(kOK, h);
  ASSERT_TRUE(engine->Get(Arg("u")).ok());
  EXPECT_EQ(g_.GetOutOfDateInfo().CustomMessage, "not base64!");  // the raw text, as it came
  EXPECT_EQ(log_->Count("Failed to decode X-Oxbeam-Upgrade-Message header: "), 1u);
  clock_.Advance(3 * base::kMinute);
  ASSERT_TRUE(engine->Get(Arg("u")).ok());
  EXPECT_EQ(router->notices, (std::vector<std::string>{"2.0|https://get.example|please upgrade",
                                                       "2.0|https://get.example|not base64!"}));
  // Replies without the headers leave the texts alone.
  Reply(kOK);
  ASSERT_TRUE(engine->Get(Arg("u")).ok());
  EXPECT_EQ(g_.GetOutOfDateInfo().UpgradeTo, "2.0");
}

TEST_F(InternalEngineTest, ClockSkew) {
  auto engine = Engine();
  const base::Time now = clock_.Now();
  struct Case {
    std::string date;
    base::Duration skew;
  };
  const Case cases[] = {
      {FormatRFC1123(now + 61 * base::kMinute), 61 * base::kMinute},
      {FormatRFC1123(now - 59 * base::kMinute), base::Duration()},
      {FormatRFC1123(now - 61 * base::kMinute), -61 * base::kMinute},
      {FormatRFC1123(now + base::kHour), base::Duration()},
      {FormatRFC1123(now - base::kHour), base::Duration()},
      {FormatRFC1123(now + 2 * base::kHour), 2 * base::kHour},
      {"yesterday", base::Duration()},
      {"", base::Duration()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    Headers h;
    if (!c.date.empty()) h.Set("Date", c.date);
    Reply(kOK, h);
    ASSERT_TRUE(engine->Get(Arg("t")).ok());
    EXPECT_EQ(g_.GetOutOfDateInfo().CriticalClockSkew, c.skew.Nanoseconds());
  }
  EXPECT_EQ(log_->Count("Failed to parse server time: "), 1u);
}

// A reply record of a caller's own.
struct Reply : APIResponseWrapper {
  base::Error UnmarshalJSON(std::string_view json) override {
    base::Result<jsonw::Wrapper> w = jsonw::Wrapper::Unmarshal(json);
    if (!w.ok()) return w.error();
    base::Result<AppStatus> s = DecodeAppStatus(w->AtKey("status"));
    if (!s.ok()) return s.error();
    status = *s;
    (void)w->AtKey("x").GetIntVoid(&x, nullptr);
    return {};
  }
  AppStatus* GetAppStatus() override { return &status; }
  AppStatus status;
  int x = 0;
};

TEST_F(InternalEngineTest, DecodingIntoTheCallersRecord) {
  auto engine = Engine();
  Reply(kOK);
  struct Reply r;
  ASSERT_FALSE(engine->GetDecode(Arg("d"), r));
  EXPECT_EQ(r.x, 1);
  struct Reply p;
  APIArg post = Arg("d");
  post.Args = HTTPArgs{{"k", S("v")}};
  ASSERT_FALSE(engine->PostDecode(post, p));
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(Seen().back().body, "k=v");

  Reply(Status(300));
  struct Reply bad;
  EXPECT_TRUE(base::isType<AppStatusError>(engine->GetDecode(Arg("d"), bad)));
  EXPECT_EQ(log_->Count("| API GetDecode, checkAppStatus error: "), 1u);
  Reply("[1,2");
  EXPECT_TRUE(engine->GetDecode(Arg("d"), bad));
  EXPECT_EQ(log_->Count("| API GetDecode, Decode error: "), 1u);

  login_->logged_in = true;
  Replies({Status(202), kOK});
  struct Reply again;
  ASSERT_FALSE(engine->GetDecode(Arg("d", APISessionType::REQUIRED), again));
  EXPECT_EQ(log_->Count("| API GetDecode d success after refresh"), 1u);
  Replies({Status(202), kOK});
  ASSERT_FALSE(engine->PostDecode(Arg("d", APISessionType::REQUIRED), again));
  EXPECT_EQ(log_->Count("| API PostDecode d session refreshed, trying again"), 1u);
}

TEST_F(InternalEngineTest, PostAuthProof) {
  auto engine = Engine();
  Makers().NewAPIEngines = [engine](GlobalContext&) {
    return std::make_pair(std::shared_ptr<API>(engine), std::shared_ptr<ExternalAPI>());
  };
  ASSERT_FALSE(g_.ConfigureAPI());
  Reply(R"({"status":{"code":0},"session":"S","auth_id":"A","csrf_token":"C","uid":"U","username":"ann",)"
        R"("passphrase_generation":3})");
  base::Result<PostAuthProofRes> res =
      PostAuthProof(g_, oxbeam1::UID("0123456789abcdef0123456789abcd19"), "sig text", oxbeam1::KID("0120ab"));
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->SessionID, "S");
  EXPECT_EQ(res->AuthID, "A");
  EXPECT_EQ(res->CSRFToken, "C");
  EXPECT_EQ(res->UIDHex, "U");
  EXPECT_EQ(res->Username, "ann");
  EXPECT_EQ(res->PPGen, 3);
  ServedRequest r = Seen().back();
  EXPECT_EQ(r.method + " " + r.target, "POST /_/api/1.0/sig/post_auth.json");
  EXPECT_EQ(r.body, "sig=sig+text&signing_kid=0120ab&uid=0123456789abcdef0123456789abcd19");
  EXPECT_FALSE(r.headers.Has("X-Oxbeam-Session"));
  EXPECT_FALSE(r.headers.Has("X-CSRF-Token"));

  Reply(Status(100));
  EXPECT_TRUE(base::isType<AppStatusError>(PostAuthProof(g_, oxbeam1::UID(), "s", oxbeam1::KID()).error()));
}

TEST_F(InternalEngineTest, ProofServicesReachTheServerThroughTheGlobalContext) {
  const ProofContext& proofs = g_;
  EXPECT_EQ(ProofAPIGet(proofs, "remotes/check", HTTPArgs{}, 0).error().Message(),
            "no API engine for proof services");
  EXPECT_EQ(ProofExternalGetText(proofs, "https://x.test/").error().Message(),
            "no external API engine for proof services");
  auto engine = Engine();
  Makers().NewAPIEngines = [engine](GlobalContext&) {
    return std::make_pair(std::shared_ptr<API>(engine), std::shared_ptr<ExternalAPI>());
  };
  ASSERT_FALSE(g_.ConfigureAPI());
  Reply(R"({"status":{"code":0},"results":{"first":"https:"}})");
  base::Result<jsonw::Wrapper> body = ProofAPIGet(proofs, "remotes/check", HTTPArgs{{"hostname", S("a.test")}}, 0);
  ASSERT_TRUE(body.ok()) << body.error().Message();
  EXPECT_EQ(body->AtPath("results.first").GetString().value(), "https:");
  EXPECT_EQ(Seen().back().target, "/_/api/1.0/remotes/check.json?hostname=a.test");
  Reply(Status(100));
  EXPECT_TRUE(base::isType<AppStatusError>(ProofAPIGet(proofs, "remotes/check", HTTPArgs{}, 0).error()));
}

TEST_F(InternalEngineTest, DumpsRedactSecretsAndSkipTheProofPost) {
  SetVar("OXBEAM_API_DUMP", "1");
  auto engine = Engine();
  Reply(R"({"status":{"code":0},"session":"tok-1","csrf_token":"csrf-1","me":{"passphrase_hint":"ph"},"ok":1})");
  APIArg arg = Arg("dump");
  arg.JSONPayload["pwh"] = jsonw::Value(std::string("hash-1"));
  arg.JSONPayload["name"] = jsonw::Value(std::string("ann"));
  ASSERT_TRUE(engine->Post(arg).ok());
  APIArg form = Arg("sig/post_auth");
  form.Args = HTTPArgs{{"sig", S("signature-1")}, {"uid", S("u")}};
  ASSERT_TRUE(engine->Post(form).ok());
  struct Reply r;
  ASSERT_FALSE(engine->GetDecode(Arg("dump"), r));
  std::string all;
  for (const std::string& t : log_->texts()) all += t + "\n";
  for (const char* secret : {"tok-1", "csrf-1", "hash-1", "signature-1", "\"ph\""}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(all.find("\"name\": \"ann\""), std::string::npos) << all;
  EXPECT_NE(all.find("[redacted]"), std::string::npos);
  EXPECT_EQ(log_->Count("| full request: "), 2u);  // the post and the decoded get, not the proof post
  EXPECT_EQ(log_->Count("| full reply: "), 1u);
  EXPECT_EQ(log_->Count("| response body: "), 1u);
}

TEST_F(InternalEngineTest, ConfigurationErrorsMeanNoEngines) {
  SetVar("OXBEAM_SERVER_URI", "localhost:3000");
  base::Result<std::pair<std::shared_ptr<API>, std::shared_ptr<ExternalAPI>>> engines = NewAPIEngines(g_);
  EXPECT_EQ(engines.error().Message(), "Server URL missing Host");
  Makers().NewAPIEngines = &NewAPIEngines;
  EXPECT_EQ(g_.ConfigureAPI().Message(), "Failed to configure API access: Server URL missing Host");
  EXPECT_EQ(g_.GetAPI(), nullptr);
  EXPECT_EQ(PostAuthProof(g_, oxbeam1::UID(), "s", oxbeam1::KID()).error().Message(),
            "the API engine is not configured");
  SetServerPath("");
  engines = NewAPIEngines(g_);
  ASSERT_TRUE(engines.ok());
  EXPECT_NE(engines->first, nullptr);
  EXPECT_NE(engines->second, nullptr);
  ASSERT_FALSE(g_.ConfigureAPI());
  EXPECT_NE(g_.GetAPI(), nullptr);
  EXPECT_NE(g_.GetExternalAPI(), nullptr);
}

}  // namespace
}  // namespace libob
