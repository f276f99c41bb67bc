#include "libob/login/login_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "base/event.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/login_errors.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/login/account.h"
#include "libob/session/login_session.h"
#include "libob/syncer/secret_syncer.h"

namespace libob {
namespace {

constexpr base::Duration kShort = base::kMillisecond * 200;
constexpr base::Duration kLong = base::kSecond * 30;

const std::regex kAcctDescription(R"(acctReq (.*) \[[A-Za-z0-9_-]{8}\])");

class LoginStateTest : public ::testing::Test {
 protected:
  std::shared_ptr<RequestLoopLoginState> Make(base::Duration hand_off) {
    return NewLoginState(t_.g(), LoginStateOptions{hand_off});
  }

  // Holds the loop in a login request until `release` is set.
  std::thread HoldLoop(RequestLoopLoginState& s, const base::Event& running, const base::Event& release) {
    return std::thread([&s, &running, &release] {
      (void)s.ExternalFunc(
          [&](LoginContext&) {
            running.Set();
            release.WaitFor(kLong);
            return base::Error();
          },
          "Slow");
    });
  }

  testing::APITestContext t_;
};

TEST_F(LoginStateTest, AnIdleAccountRequestRunsAtOnce) {
  auto s = Make(kLong);
  bool ran = false;
  EXPECT_FALSE(s->Account([&](LoginContext& a) { ran = a.GetUID().IsNil(); }, "Idle"));
  EXPECT_TRUE(ran);
  EXPECT_EQ(s->ActiveRequest(), "");
  const std::vector<std::string> lines = t_.log().texts();
  std::smatch m;
  bool described = false;
  for (const std::string& l : lines) {
    if (l.starts_with("* LoginState running account request: ")) {
      const std::string desc = l.substr(std::string("* LoginState running account request: ").size());
      described = std::regex_match(desc, m, kAcctDescription) && m[1] == "Idle";
    }
  }
  EXPECT_TRUE(described);
  EXPECT_TRUE(t_.log().Has("+ Account \"Idle\""));
  EXPECT_TRUE(t_.log().Has("- Account \"Idle\""));
}

TEST_F(LoginStateTest, ARequestBehindASlowLoginTimesOutAndNeverRuns) {
  auto s = Make(kShort);
  base::Event running, release;
  std::thread holder = HoldLoop(*s, running, release);
  ASSERT_TRUE(running.WaitFor(kLong));
  std::atomic<int> ran = 0;
  base::Error err = s->Account([&](LoginContext&) { ++ran; }, "Behind");
  release.Set();
  holder.join();
  ASSERT_TRUE(base::isType<LoginStateTimeoutError>(err)) << err.Message();
  const auto* timeout = base::errorAs<LoginStateTimeoutError>(err);
  EXPECT_TRUE(timeout->ActiveRequest.starts_with("loginReq Slow [")) << timeout->ActiveRequest;
  EXPECT_TRUE(std::regex_match(timeout->AttemptedRequest, kAcctDescription)) << timeout->AttemptedRequest;
  EXPECT_TRUE(timeout->AttemptedRequest.starts_with("acctReq Behind ["));
  EXPECT_GE(timeout->Duration, kShort);
  // The loop is free again, and the dropped request did not run on it.
  EXPECT_FALSE(s->Account([](LoginContext&) {}, "After"));
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(t_.log().Count("- acctHandle timeout: acctReq Behind ["), 1u);
}

TEST_F(LoginStateTest, RunningInCIStretchesTheHandOff) {
  t_.SetVar("OXBEAM_RUN_CI", "true");
  ASSERT_TRUE(t_.g().GetEnv().RunningInCI());
  auto s = Make(kShort);
  base::Event running, release;
  std::thread holder = HoldLoop(*s, running, release);
  ASSERT_TRUE(running.WaitFor(kLong));
  const auto start = std::chrono::steady_clock::now();
  base::Error err = s->Account([](LoginContext&) {}, "Behind");
  const auto waited = std::chrono::steady_clock::now() - start;
  release.Set();
  holder.join();
  ASSERT_TRUE(base::isType<LoginStateTimeoutError>(err));
  EXPECT_GE(waited, std::chrono::milliseconds(3 * kShort.Milliseconds()));
}

TEST_F(LoginStateTest, TheAfterFunctionRunsOnlyAfterSuccess) {
  auto s = Make(kLong);
  struct Case {
    const char* name;
    base::Error handler, after;
    bool after_runs;
    std::string result;
  };
  const Case cases[] = {
      {"both succeed", {}, {}, true, ""},
      {"handler fails", base::NewError("no salt"), {}, false, "no salt"},
      {"after fails", {}, base::NewError("no keys"), true, "no keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool after_ran = false;
    base::Error err = s->loginHandle([&](LoginContext&) { return c.handler; },
                                     [&](LoginContext&) {
                                       after_ran = true;
                                       return c.after;
                                     },
                                     c.name);
    EXPECT_EQ(err ? err.Message() : "", c.result);
    EXPECT_EQ(after_ran, c.after_runs);
  }
  EXPECT_EQ(t_.log().Count("* LoginState running after func for request: loginReq "), 2u);
}

TEST_F(LoginStateTest, ANestedAccountRequestFailsAtOnce) {
  auto s = Make(kLong);
  base::Error nested;
  bool inner_ran = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s->Account(
      [&](LoginContext&) { nested = s->Account([&](LoginContext&) { inner_ran = true; }, "Inner"); }, "Outer"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(base::isType<LoginStateTimeoutError>(nested));
  EXPECT_TRUE(base::errorAs<LoginStateTimeoutError>(nested)->ActiveRequest.starts_with("acctReq Outer ["));
  EXPECT_FALSE(inner_ran);
  // A nested login request is refused the same way instead of waiting forever.
  base::Error nested_login;
  EXPECT_FALSE(s->Account(
      [&](LoginContext&) {
        nested_login = s->ExternalFunc([](LoginContext&) { return base::Error(); }, "InnerLogin");
      },
      "Outer"));
  EXPECT_TRUE(base::isType<LoginStateTimeoutError>(nested_login));
}

TEST_F(LoginStateTest, TheAccountIsCleanedEverySixtySeconds) {
  auto s = Make(kLong);
  std::atomic<int> cleans = 0;
  std::vector<std::string> active;
  base::Event second;
  ASSERT_FALSE(s->acctHandle(
      [&](Account& a) {
        a.SetTestPostCleanHook([&] {
          active.push_back(s->ActiveRequest());
          if (++cleans == 2) second.Set();
        });
      },
      "hook"));
  ASSERT_TRUE(t_.clock().WaitForTimers(1));
  t_.clock().Advance(base::kSecond * 59);
  EXPECT_FALSE(s->Account([](LoginContext&) {}, "flush"));
  EXPECT_EQ(cleans, 0);
  t_.clock().Advance(base::kSecond * 1);
  // The next timer is armed only after the clean has run.
  ASSERT_TRUE(t_.clock().WaitForTimers(1));
  t_.clock().Advance(base::kSecond * 60);
  ASSERT_TRUE(second.WaitFor(kLong));
  EXPECT_FALSE(s->Account([](LoginContext&) {}, "flush"));
  EXPECT_EQ(active, (std::vector<std::string>{"account.clean()", "account.clean()"}));
  EXPECT_EQ(s->ActiveRequest(), "");
}

TEST_F(LoginStateTest, AfterShutdownRequestsFailAtOnce) {
  auto s = Make(kLong);
  ASSERT_FALSE(s->Shutdown());
  std::string shutdown_desc;
  for (const std::string& l : t_.log().texts()) {
    if (l.starts_with("+ acctHandle sending: ")) shutdown_desc = l.substr(std::string("+ acctHandle sending: ").size());
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_match(shutdown_desc, m, kAcctDescription)) << shutdown_desc;
  EXPECT_EQ(m[1], "LoginState - Shutdown");

  const auto start = std::chrono::steady_clock::now();
  base::Error err;
  // The loop leaves at its next wait; until then a request may still run.
  for (int i = 0; i < 1000 && !err; ++i) err = s->Account([](LoginContext&) {}, "Late");
  ASSERT_TRUE(base::isType<LoginStateTimeoutError>(err));
  EXPECT_EQ(base::errorAs<LoginStateTimeoutError>(err)->ActiveRequest, "");
  EXPECT_TRUE(base::isType<LoginStateTimeoutError>(s->ExternalFunc([](LoginContext&) { return base::Error(); }, "L")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(t_.log().Has("- LoginState: shutdown chan closed, exiting requests loop"));
  EXPECT_TRUE(t_.log().Has("- LoginState: Leaving request loop"));
}

TEST_F(LoginStateTest, AgesAreDurationTexts) {
  EXPECT_EQ((base::kSecond * 62 + base::kMillisecond * 500).String(), "1m2.5s");
  EXPECT_EQ((base::kMillisecond * 350).String(), "350ms");
  auto s = Make(kLong);
  ASSERT_FALSE(s->Account([](LoginContext&) {}, "Aged"));
  const std::regex sent(R"(\* acctHandle sent: acctReq Aged \[[A-Za-z0-9_-]{8}\] \([0-9.]+[a-zµ]+\))");
  bool found = false;
  for (const std::string& l : t_.log().texts()) found = found || std::regex_match(l, sent);
  EXPECT_TRUE(found);
}

// Many callers with a hand-off time-out short enough to race the take: each
// request runs exactly once when Account succeeds and never when it fails.
TEST_F(LoginStateTest, StressEachRequestRunsOnceOrNever) {
  auto s = Make(base::kMicrosecond * 200);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::atomic<int>> runs(kThreads * kPerThread);
  std::vector<char> ok(kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const int id = t * kPerThread + i;
        if (i % 10 == 0) {
          ok[id] = !s->ExternalFunc(
              [&runs, id](LoginContext&) {
                ++runs[id];
                return base::Error();
              },
              "stress-login");
        } else {
          ok[id] = !s->Account([&runs, id](LoginContext&) { ++runs[id]; }, "stress");
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  int succeeded = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(runs[i].load(), ok[i] ? 1 : 0) << "request " << i;
    succeeded += ok[i];
  }
  EXPECT_GT(succeeded, 0);
}

TEST_F(LoginStateTest, EachAccessorRunsOneAccountRequest) {
  auto s = Make(kLong);
  struct Case {
    const char* request;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"GetUID", [&] { EXPECT_TRUE(s->GetUID().IsNil()); }},
      {"RunSecretSyncer", [&] { EXPECT_EQ(s->RunSecretSyncer({}).Message(), "No UID given to syncer"); }},
      {"LoggedIn", [&] { EXPECT_FALSE(s->LoggedIn()); }},
      {"LoggedInLoad", [&] { EXPECT_FALSE(s->LoggedInLoad().value_or(true)); }},
      {"LoggedInProvisioned", [&] { EXPECT_FALSE(s->LoggedInProvisioned().value_or(true)); }},
      {"LoggedInProvisionedCheck", [&] { EXPECT_FALSE(s->LoggedInProvisionedCheck().value_or(true)); }},
      {"PassphraseStream", [&] { EXPECT_EQ(s->PassphraseStream().value_or(nullptr), nullptr); }},
      {"PassphraseStreamGeneration", [&] { EXPECT_EQ(s->PassphraseStreamGeneration().value_or(-1), 0); }},
      {"LoginState - AccountDump", [&] { s->AccountDump(); }},
      {"APIServerSession", [&] { EXPECT_FALSE(s->SessionLoadAndCheck(false).value_or(true)); }},
      {"sync", [&] {
         bool ran = false;
         EXPECT_FALSE(s->SecretSyncer([&](SecretSyncer&) { ran = true; }, "sync"));
         EXPECT_TRUE(ran);
       }},
      {"keys", [&] {
         bool ran = false;
         EXPECT_TRUE(base::isType<NoUsernameError>(s->Keyring([&](SKBKeyringFile&) { ran = true; }, "keys")));
         EXPECT_FALSE(ran);
       }},
      {"login session", [&] {
         EXPECT_FALSE(s->LoginSession([](libob::LoginSession* l) { EXPECT_EQ(l, nullptr); }, "login session"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const size_t before = t_.log().Count("+ acctHandle sending: acctReq ");
    const std::string prefix = std::string("+ acctHandle sending: acctReq ") + c.request + " [";
    const size_t named = t_.log().Count(prefix);
    c.call();
    EXPECT_EQ(t_.log().Count("+ acctHandle sending: acctReq "), before + 1);
    EXPECT_EQ(t_.log().Count(prefix), named + 1);
  }
}

TEST_F(LoginStateTest, AccessorsOfAHeldUpLoop) {
  auto s = Make(kShort);
  base::Event running, release;
  std::thread holder = HoldLoop(*s, running, release);
  ASSERT_TRUE(running.WaitFor(kLong));
  base::Result<oxbeam1::UID> raw = s->LocalSessionUID("raw");
  const oxbeam1::UID uid = s->GetUID();
  const bool logged_in = s->LoggedIn();
  base::Result<int64_t> gen = s->PassphraseStreamGeneration();
  release.Set();
  holder.join();
  EXPECT_TRUE(base::isType<LoginStateTimeoutError>(raw.error()));
  EXPECT_TRUE(uid.IsNil());  // and no error to report
  EXPECT_FALSE(logged_in);
  EXPECT_EQ(t_.log().Count("error getting Account: "), 1u);
  EXPECT_TRUE(base::isType<LoginStateTimeoutError>(gen.error()));
}

TEST_F(LoginStateTest, TheGlobalContextMakesTheRealLoginState) {
  testing::APITestContext t([] { Makers().NewLoginState = &NewContextLoginState; });
  std::shared_ptr<LoginState> s = t.g().GetLoginState();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(dynamic_cast<RequestLoopLoginState*>(s.get()), nullptr);
  EXPECT_EQ(t.log().Count("* LoginState running account request: acctReq ActiveDevice.clear ["), 1u);
  EXPECT_TRUE(s->GetUID().IsNil());
}

}  // namespace
}  // namespace libob
