/*
 * Drives LoginSession against a fake API server and a clock set by hand. The tests follow one
 * session through load, use, clearing and reload, and check at each stage which getters answer and
 * which shared error the others give. Failed loads get the same scrutiny, since they must leave no
 * trace in the session.
 */
#include "libob/session/login_session.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/tables/error_values.h"

namespace libob {
namespace {

using testing::FakeAPIServer;

// "c2Vzc2lvbi0x" is "session-1".
std::string SaltReply(std::string_view salt = "\"00ff10\"", std::string_view session = "\"c2Vzc2lvbi0x\"") {
  // Both arguments are raw JSON, quotes included, so that a test can also send a value that is not
  // a string, such as {}.
  return FakeAPIServer::OK(base::Format(R"("salt":%s,"login_session":%s)", salt, session));
}

class LoginSessionTest : public ::testing::Test {
 protected:
  testing::APITestContext t_;
};

TEST_F(LoginSessionTest, LoadFetchesSaltAndToken) {
  t_.server().Reply("getsalt", SaltReply());
  LoginSession s("Alice", &t_.g());
  ASSERT_FALSE(s.Load());
  ASSERT_EQ(t_.server().Count("getsalt"), 1u);
  const testing::APICall call = t_.server().Calls("getsalt")[0];
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.args, (std::map<std::string, std::string>{{"email_or_username", "Alice"}, {"pdpka_login", "1"}}));
  // Load asks with session type NONE, so no session goes out with the call.
  EXPECT_EQ(call.session, "");
  EXPECT_EQ(LoginSession::Salt(&s).value(), (base::Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(LoginSession::Session(&s).value().str(), "session-1");
  EXPECT_EQ(LoginSession::SessionEncoded(&s).value(), "c2Vzc2lvbi0x");
  EXPECT_TRUE(LoginSession::ExistsFor(&s, "Alice"));
  EXPECT_FALSE(LoginSession::ExistsFor(&s, "alice"));  // exact comparison
  EXPECT_FALSE(LoginSession::ExistsFor(nullptr, "Alice"));

  // A second load of a loaded one is refused without a call.
  EXPECT_EQ(s.Load().Message(), "LoginSession already loaded for Alice");
  EXPECT_EQ(t_.server().Count("getsalt"), 1u);
  // The token must not reach the log.
  EXPECT_EQ(t_.AllLogText().find("c2Vzc2lvbi0x"), std::string::npos);
}

TEST_F(LoginSessionTest, BadRepliesChangeNothing) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;  // a prefix
  };
  // Each reply breaks one step of Load: the hex salt, a missing key, the base-64 token, the
  // token's type, or the request itself. "abc" fails because hex needs two digits for each byte.
  const Case cases[] = {
      {"salt not hex", SaltReply("\"0g\""), ""},
      {"odd salt", SaltReply("\"abc\""), ""},
      {"no salt", FakeAPIServer::OK(R"("login_session":"c2Vzc2lvbi0x")"), ""},
      {"token not base64", SaltReply("\"00\"", "\"!!!!\""), ""},
      {"token not text", SaltReply("\"00\"", "{}"), ""},
      {"server error", FakeAPIServer::Status(205, "NOT_FOUND"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t_.server().Reply("getsalt", c.reply);
    LoginSession s("alice", &t_.g());
    base::Error err = s.Load();
    ASSERT_TRUE(err);
    EXPECT_FALSE(s.loaded());
    // Compared with the shared error value itself: the failed load must not have set loaded_.
    EXPECT_EQ(LoginSession::Salt(&s).error(), ErrLoginSessionNotLoaded());
    EXPECT_EQ(LoginSession::Session(&s).error(), ErrLoginSessionNotLoaded());
    EXPECT_FALSE(LoginSession::ExistsFor(&s, "alice"));
  }
  // And a cleared one keeps its salt through a failed reload.
  t_.server().Reply("getsalt", SaltReply());
  LoginSession s("alice", &t_.g());
  ASSERT_FALSE(s.Load());
  ASSERT_FALSE(LoginSession::Clear(&s));
  // "zz" is not hex, so this reload fails before it stores anything.
  t_.server().Reply("getsalt", SaltReply("\"zz\""));
  ASSERT_TRUE(s.Load());
  EXPECT_EQ(LoginSession::Salt(&s).value(), (base::Bytes{0x00, 0xff, 0x10}));
  // Still cleared, as Load resets the flag only at its end.
  EXPECT_TRUE(s.cleared());
}

TEST_F(LoginSessionTest, ClearUsesUpTheTokenAndKeepsTheSalt) {
  t_.server().Reply("getsalt", SaltReply());
  LoginSession s("alice", &t_.g());
  // Clearing before the first load is an error, whereas clearing an absent session is not.
  EXPECT_EQ(LoginSession::Clear(&s), ErrLoginSessionNotLoaded());
  EXPECT_FALSE(LoginSession::Clear(nullptr));
  ASSERT_FALSE(s.Load());
  ASSERT_FALSE(LoginSession::Clear(&s));
  EXPECT_EQ(LoginSession::Session(&s).error(), ErrLoginSessionCleared());
  EXPECT_EQ(LoginSession::SessionEncoded(&s).error(), ErrLoginSessionCleared());
  EXPECT_EQ(LoginSession::Salt(&s).value(), (base::Bytes{0x00, 0xff, 0x10}));
  EXPECT_FALSE(LoginSession::ExistsFor(&s, "alice"));
  EXPECT_EQ(ErrLoginSessionCleared().Message(), "LoginSession already cleared");
  EXPECT_EQ(ErrLoginSessionNotLoaded().Message(), "LoginSession not loaded");
  // Shared values: a fresh error with the same text is not the same error.
  EXPECT_NE(LoginSession::Session(&s).error(), base::NewError("LoginSession already cleared"));
  // A cleared one may load again and then holds a new token.
  t_.server().Reply("getsalt", SaltReply("\"01\"", "\"c2Vzc2lvbi0y\""));
  ASSERT_FALSE(s.Load());
  EXPECT_EQ(LoginSession::Session(&s).value().str(), "session-2");
  // The reload replaces the salt as well as the token.
  EXPECT_EQ(LoginSession::Salt(&s).value(), (base::Bytes{0x01}));
  // An absent session answers like one that was never loaded.
  for (const LoginSession* absent : {static_cast<const LoginSession*>(nullptr)}) {
    EXPECT_EQ(LoginSession::Session(absent).error(), ErrLoginSessionNotLoaded());
    EXPECT_EQ(LoginSession::SessionEncoded(absent).error(), ErrLoginSessionNotLoaded());
    EXPECT_EQ(LoginSession::Salt(absent).error(), ErrLoginSessionNotLoaded());
  }
}

TEST_F(LoginSessionTest, FreshForFiveMinutes) {
  t_.server().Reply("getsalt", SaltReply());
  LoginSession s("alice", &t_.g());
  ASSERT_FALSE(s.Load());
  // One second short of the limit of 300.
  t_.clock().Advance(299 * base::kSecond);
  EXPECT_TRUE(s.NotExpired());
  EXPECT_FALSE(s.Status().Expired);
  // Now exactly 300 seconds, which no longer counts as fresh.
  t_.clock().Advance(base::kSecond);
  EXPECT_FALSE(s.NotExpired());
  EXPECT_TRUE(s.Status().Expired);
  EXPECT_TRUE(t_.log().Has("login_session expired"));
}

TEST_F(LoginSessionTest, Status) {
  t_.server().Reply("getsalt", SaltReply());
  struct Case {
    const char* name;
    std::unique_ptr<LoginSession> s;
    oxbeam1::SessionStatus want;
  };
  // Loaded ahead of the table because Load can fail, and each ASSERT has to stop the test before
  // the table is built.
  auto loaded = std::make_unique<LoginSession>("alice", &t_.g());
  ASSERT_FALSE(loaded->Load());
  auto cleared = std::make_unique<LoginSession>("bob", &t_.g());
  ASSERT_FALSE(cleared->Load());
  ASSERT_FALSE(LoginSession::Clear(cleared.get()));
  // The flags in each expected value are loaded, cleared, salt only and expired. "new" is expired
  // because it has no fetch time. "cleared" was fetched just now and is not, but with its token
  // gone and its salt kept it counts as salt only. "salt only" has the salt without any fetch, so
  // all four are true.
  Case cases[] = {
      {"new", std::make_unique<LoginSession>("carol", &t_.g()), {"carol", false, false, false, true}},
      {"loaded", std::move(loaded), {"alice", true, false, false, false}},
      {"cleared", std::move(cleared), {"bob", true, true, true, false}},
      {"salt only", LoginSession::NewWithSalt("dave", base::Bytes{1, 2}, &t_.g()), {"dave", true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s->Status(), c.want);
  }
}

TEST_F(LoginSessionTest, Dump) {
  std::ostringstream absent;
  LoginSession::Dump(nullptr, absent);
  EXPECT_EQ(absent.str(), "LoginSession Dump: nil\n");
  auto s = LoginSession::NewWithSalt("dave", base::Bytes{0xab, 0x01}, &t_.g());
  std::ostringstream out;
  LoginSession::Dump(s.get(), out);
  // The salt prints as hex without separators, and the token line stays empty because NewWithSalt
  // sets none.
  EXPECT_EQ(out.str(), "sessionFor: \"dave\"\nloaded: true\ncleared: true\nsalt: ab01\nloginSessionB64: \n\n");
}

}  // namespace
}  // namespace libob
