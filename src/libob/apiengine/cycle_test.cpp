#include <gtest/gtest.h>

#include "base/fatal.h"
#include "libob/apiengine/base_engine.h"
#include "libob/apiengine/engine_fixture.h"
#include "libob/errors/general_errors.h"

namespace libob {
namespace {

// Answers from a script and records what each attempt was given.
class ScriptedDoer : public HTTPDoer {
 public:
  base::Result<std::unique_ptr<Response>> Do(const base::Context& ctx, const Request& req) override {
    std::lock_guard lock(mu);
    deadlines.push_back(ctx.Deadline() ? *ctx.Deadline() - clock->Now() : base::Duration(-1));
    bodies.push_back(req.Body);
    if (fail) return base::NewError("attempt failed");
    auto resp = std::make_unique<Response>();
    resp->StatusCode = code;
    resp->Status = status;
    resp->Body = std::make_unique<ResponseBody>(body);
    return resp;
  }
  std::mutex mu;
  base::Clock* clock = nullptr;
  bool fail = true;
  int code = 200;
  std::string status = "200 OK", body = "{}";
  std::vector<base::Duration> deadlines;  // -1: none
  std::vector<std::string> bodies;
};

class ScriptedEngine : public BaseAPIEngine, public Requester {
 public:
  explicit ScriptedEngine(GlobalContext* g) : BaseAPIEngine(g, std::make_shared<ClientConfig>()) {}
  GlobalContext& G() const override { return Contextified::G(); }
  base::Error consumeHeaders(const base::Context&, const Response&) override { return consume_error; }
  base::Error fixHeaders(const base::Context&, const APIArg&, Request&) override { return fix_error; }
  Client getCli(bool cookied) override {
    cookie_flags.push_back(cookied);
    return Client{doer, nullptr, 60 * base::kSecond};
  }
  bool isExternal() const override { return false; }
  std::shared_ptr<ScriptedDoer> doer = std::make_shared<ScriptedDoer>();
  base::Error consume_error, fix_error;
  std::vector<bool> cookie_flags;
};

class CycleTest : public testing::EngineFixture {
 protected:
  CycleTest() { engine_.doer->clock = &clock_; }
  base::Result<SharedReply> Run(const APIArg& arg, bool json = false) {
    Request req = BaseAPIEngine::PrepareGet(ParseURL("https://h/x").value(), arg);
    req.Body = "the body";
    return doRequestShared(engine_, arg, req, json);
  }
  ScriptedEngine engine_{&g_};
};

TEST_F(CycleTest, DeadlinesRetriesAndTheOfflineShortcut) {
  struct Case {
    const char* name;
    int retries;
    base::Duration initial;
    double multiplier;
    bool ci;
    std::deque<int> connectivity;
    std::vector<base::Duration> deadlines;  // -1: no deadline of the attempt's own
    std::string error;
  };
  using base::kSecond;
  const base::Duration none(-1);
  const Case cases[] = {
      {"growing", 3, 2 * kSecond, 1.5, false, {0}, {2 * kSecond, 3 * kSecond, 4500 * base::kMillisecond},
       "doRetry failed, attempts: 3, timeout 6.75s, last err: attempt failed"},
      {"in CI", 3, 2 * kSecond, 1.5, true, {0}, {6 * kSecond, 9 * kSecond, 13500 * base::kMillisecond},
       "doRetry failed, attempts: 3, timeout 6.75s, last err: attempt failed"},
      {"one attempt, client timeout", 1, base::Duration(), 0, false, {0}, {60 * kSecond},
       "doRetry failed, attempts: 1, timeout 1m0s, last err: attempt failed"},
      {"unlimited", 0, base::Duration(), 0, false, {0}, {none}, "attempt failed"},
      // The caller's multiplier still grows the deadline.
      {"offline at the start", 3, 2 * kSecond, 1.5, false, {1}, {5 * kSecond},
       "doRetry failed, attempts: 1, timeout 7.5s, last err: attempt failed"},
      {"offline at the start, in CI", 0, base::Duration(), 0, true, {1}, {15 * kSecond},
       "doRetry failed, attempts: 1, timeout 5s, last err: attempt failed"},
      {"going offline", 3, 2 * kSecond, 1.5, false, {0, 1}, {2 * kSecond},
       "doRetry failed, attempts: 3, timeout 3s, last err: attempt failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv ci("OXBEAM_RUN_CI", c.ci ? "1" : nullptr);
    monitor_->answers = c.connectivity;
    engine_.doer->deadlines.clear();
    engine_.doer->bodies.clear();
    APIArg arg;
    arg.Endpoint = "x";
    arg.RetryCount = c.retries;
    arg.InitialTimeout = c.initial;
    arg.RetryMultiplier = c.multiplier;
    base::Result<SharedReply> r = Run(arg);
    ASSERT_FALSE(r.ok());
    const APINetError* net = base::errorAs<APINetError>(r.error());
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->err.Message(), c.error);
    EXPECT_EQ(engine_.doer->deadlines, c.deadlines);
    // Every attempt sends the same body.
    EXPECT_EQ(engine_.doer->bodies, std::vector<std::string>(c.deadlines.size(), "the body"));
  }
  // Both offline starts and the case that goes offline.
  EXPECT_EQ(log_->Count("retry loop aborting since chat went offline"), 3u);
  EXPECT_GE(log_->Count("retry attempt 1 of 3 for x"), 1u);
}

TEST_F(CycleTest, StatusAcceptanceAndAPIErrors) {
  engine_.doer->fail = false;
  struct Case {
    int code;
    std::string status;
    std::vector<int> accepted;
    std::string error;  // empty: accepted
    int error_code;
  };
  const Case cases[] = {
      {200, "200 OK", {}, "", 0},
      {201, "201 Created", {}, "201 Created", 201},
      {201, "201 Created", {200, 201}, "", 0},
      {404, "404 Not Found", {200, 201}, "404 Not Found", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    engine_.doer->code = c.code;
    engine_.doer->status = c.status;
    APIArg arg;
    arg.HTTPStatus = c.accepted;
    base::Result<SharedReply> r = Run(arg);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      r->finisher();
      continue;
    }
    const APIError* api = base::errorAs<APIError>(r.error());
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Msg, c.error);
    EXPECT_EQ(api->Code, c.error_code);
  }
  EXPECT_EQ(APIError("", 0).Message(), "Generic API error");
  EXPECT_EQ(APIError("", 503).Message(), "Error HTTP status 503");
}

TEST_F(CycleTest, JSONRepliesKeepNumberTextAndBadOnesFail) {
  engine_.doer->fail = false;
  engine_.doer->body = R"({"n":12345678901234567890,"f":1.50})";
  base::Result<SharedReply> r = Run(APIArg(), true);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const jsonw::Wrapper n = r->json->AtKey("n"), f = r->json->AtKey("f");
  ASSERT_NE(n.GetDataOrNil().get<jsonw::NumberText>(), nullptr);
  EXPECT_EQ(n.GetDataOrNil().get<jsonw::NumberText>()->text, "12345678901234567890");
  ASSERT_NE(f.GetDataOrNil().get<jsonw::NumberText>(), nullptr);
  EXPECT_EQ(f.GetDataOrNil().get<jsonw::NumberText>()->text, "1.50");
  EXPECT_EQ(r->json->AccessPath(), "<root>");
  r->finisher();
  EXPECT_EQ(log_->Count("- API GET https://h/x: err=ok, status=\"200 OK\", jsonwBytes=35"), 1u);

  engine_.doer->body = "not json";
  r = Run(APIArg(), true);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Message().starts_with("Error in parsing JSON reply from server: ")) << r.error().Message();
}

TEST_F(CycleTest, TheFinisherRunsOnce) {
  engine_.doer->fail = false;
  base::Result<SharedReply> r = Run(APIArg());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->resp->Body->closed());
  r->finisher();
  EXPECT_TRUE(r->resp->Body->closed());
  r->finisher();  // nothing more happens
  EXPECT_TRUE(r->resp->Body->closed());
  EXPECT_FALSE(DiscardAndCloseBody(r->resp.get()).ok());  // closed already
  EXPECT_EQ(DiscardAndCloseBody(nullptr).Message(), "nothing to discard: no response");
}

TEST_F(CycleTest, HookErrorsAndTheClientChoice) {
  engine_.doer->fail = false;
  engine_.fix_error = base::NewError("no headers");
  base::Result<SharedReply> r = Run(APIArg());
  EXPECT_EQ(r.error().Message(), "no headers");
  EXPECT_TRUE(engine_.doer->bodies.empty());
  EXPECT_EQ(log_->Count("- API GET https://h/x: fixHeaders error: no headers"), 1u);
  engine_.fix_error = {};
  engine_.consume_error = base::NewError("bad headers");
  EXPECT_EQ(Run(APIArg()).error().Message(), "bad headers");
  engine_.consume_error = {};
  for (APISessionType t : {APISessionType::NONE, APISessionType::OPTIONAL, APISessionType::REQUIRED}) {
    APIArg arg;
    arg.SessionType = t;
    ASSERT_TRUE(Run(arg).ok());
  }
  // The failed header read took a client too.
  EXPECT_EQ(engine_.cookie_flags, (std::vector<bool>{false, false, true, true}));
}

TEST_F(CycleTest, StrictTorRefusesARequiredSessionAndSendsNothing) {
  SetVar("OXBEAM_TOR_MODE", "strict");
  engine_.doer->fail = false;
  const size_t lines = log_->texts().size();
  APIArg arg;
  arg.SessionType = APISessionType::REQUIRED;
  base::Result<SharedReply> r = Run(arg);
  EXPECT_TRUE(base::isType<TorSessionRequiredError>(r.error()));
  EXPECT_TRUE(engine_.doer->bodies.empty());
  EXPECT_EQ(log_->texts().size(), lines);
  arg.SessionType = APISessionType::OPTIONAL;
  EXPECT_TRUE(Run(arg).ok());
}

TEST(PrepareTest, QueriesAndBodies) {
  APIArg arg;
  const URL url = ParseURL("https://h/p?own=1").value();
  EXPECT_EQ(BaseAPIEngine::PrepareGet(url, arg).Url.String(), "https://h/p");
  arg.Args = HTTPArgs{{"b", B(true)}, {"a", I(7)}};
  EXPECT_EQ(BaseAPIEngine::PrepareGet(url, arg).Url.String(), "https://h/p?a=7&b=1");
  EXPECT_EQ(BaseAPIEngine::PrepareGet(url, arg).Body, "");

  base::Result<Request> post = BaseAPIEngine::PrepareMethodWithBody("POST", url, arg);
  ASSERT_TRUE(post.ok());
  EXPECT_EQ(post->Url.String(), "https://h/p?own=1");
  EXPECT_EQ(post->Body, "a=7&b=1");
  EXPECT_EQ(post->Header.Get("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");

  post = BaseAPIEngine::PrepareMethodWithBody("POST", url, APIArg());
  EXPECT_EQ(post->Body, "");
  EXPECT_EQ(post->Header.Get("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");

  APIArg raw;
  raw.uArgs = {{"k", {"2", "1"}}};
  EXPECT_EQ(BaseAPIEngine::PrepareMethodWithBody("DELETE", url, raw)->Body, "k=2&k=1");

  APIArg json;
  json.JSONPayload["z"] = jsonw::Value(int64_t{1});
  json.JSONPayload["a"] = jsonw::Value(std::string("x"));
  post = BaseAPIEngine::PrepareMethodWithBody("POST", url, json);
  EXPECT_EQ(post->Body, R"({"a":"x","z":1})");
  EXPECT_EQ(post->Header.Get("Content-Type"), "application/json");
}

TEST(PrepareDeathTest, BothArgumentsAndPayload) {
  APIArg arg;
  arg.Args = HTTPArgs{{"a", I(1)}};
  arg.JSONPayload["b"] = jsonw::Value(true);
  EXPECT_DEATH(
      {
        base::SetFatalSink(nullptr);  // to standard error, whatever an earlier test installed
        (void)BaseAPIEngine::PrepareMethodWithBody("POST", ParseURL("https://h/").value(), arg);
      },
               "PrepareMethodWithBody: Malformed APIArg: Both HTTP args and JSONPayload set on request.");
}

}  // namespace
}  // namespace libob
