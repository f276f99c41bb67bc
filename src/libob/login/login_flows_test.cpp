// The login flows end to end over the fake API server: the checks, user
// switching, the device-key and passphrase logins and the entry points.
#include <gtest/gtest.h>

#include "libob/errors/device_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/login/account.h"
#include "libob/login/login_ui.h"
#include "libob/login/testing/login_fixture.h"
#include "libob/syncer/secret_syncer.h"
#include "libob/tables/error_values.h"

namespace libob {
namespace {

using testing::FakeAPIServer;
using testing::kAlice;
using testing::kAliceDevice;
using testing::kPassphrase;
using testing::PassphraseUI;

class FakeLoginUI : public LoginUI {
 public:
  base::Result<std::string> GetEmailOrUsername(const base::Context&, int sessionID) override {
    ++asked;
    if (error) return error;
    return answer;
  }
  std::string answer;
  base::Error error;
  int asked = 0;
};

class LoginFlowsTest : public testing::LoginFixture {
 protected:
  LoginFlowsTest() { t_.SetVar("OXBEAM_CONFIG_FILE", (t_.dir() + "/config.json").c_str()); }

  // A saved session of alice, as a completed login leaves it.
  void LogInAlice() {
    ASSERT_FALSE(OnLoop([](LoginSteps&, LoginContext& lctx) -> base::Error {
      TARN_RETURN_IF_ERROR(lctx.LoadLoginSession(kAlice));
      return lctx.SaveState("tok-1", "csrf-1", NewNormalizedUsername(kAlice), UsernameToUID(kAlice),
                            oxbeam1::DeviceID(kAliceDevice));
    }));
  }
  std::string CurrentUser() { return t_.g().GetEnv().GetUsername().String(); }
};

TEST_F(LoginFlowsTest, CheckLoggedIn) {
  struct Case {
    std::string name;
    bool logged_in;
    std::string username;
    bool force;
    bool want;
    bool wrong_user;
  };
  const Case cases[] = {
      {"not logged in", false, kAlice, false, false, false},
      {"same user in capitals", true, "ALICE", false, true, false},
      {"no name given", true, "", false, true, false},
      {"forced", true, kAlice, true, false, false},
      {"another user", true, "bob", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.logged_in) LogInAlice();
    base::Result<bool> got(false);
    ASSERT_FALSE(OnLoop([&](LoginSteps& steps, LoginContext&) {
      got = steps.checkLoggedIn(c.username, c.force);
      return base::Error();
    }));
    if (c.wrong_user) {
      const LoggedInWrongUserError* wrong = base::errorAs<LoggedInWrongUserError>(got.error());
      ASSERT_NE(wrong, nullptr);
      EXPECT_EQ(wrong->ExistingName.String(), kAlice);
      EXPECT_EQ(wrong->AttemptedName.String(), "bob");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(LoginFlowsTest, SwitchUser) {
  struct Case {
    std::string name;
    std::string error;
    std::string current;
  };
  const Case cases[] = {
      {"", "", kAlice},
      {"a", "invalid username provided to switchUser", kAlice},
      {"bob", "", ""},  // not in the configuration file: no current user
      {"Alice", "", kAlice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t_.ConfigureUser(kAlice, uid_.String(), kAliceDevice);
    ASSERT_EQ(CurrentUser(), kAlice);
    base::Error err = OnLoop([&](LoginSteps& steps, LoginContext&) { return steps.switchUser(c.name); });
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(CurrentUser(), c.current);
  }
}

TEST_F(LoginFlowsTest, EmailOrUsername) {
  FakeLoginUI ui;
  ui.answer = "alice";
  std::string name;
  ASSERT_FALSE(OnLoop([&](LoginSteps& steps, LoginContext&) { return steps.getEmailOrUsername(name, &ui); }));
  EXPECT_EQ(name, kAlice) << "the configured user";
  EXPECT_EQ(ui.asked, 0);

  ASSERT_FALSE(OnLoop([](LoginSteps& steps, LoginContext&) { return steps.switchUser("bob"); }));
  ASSERT_EQ(CurrentUser(), "");
  name.clear();
  ASSERT_FALSE(OnLoop([&](LoginSteps& steps, LoginContext&) { return steps.getEmailOrUsername(name, &ui); }));
  EXPECT_EQ(name, kAlice);
  EXPECT_EQ(ui.asked, 1);
  EXPECT_EQ(CurrentUser(), kAlice) << "the name from the UI becomes the current user";

  ASSERT_FALSE(OnLoop([](LoginSteps& steps, LoginContext&) { return steps.switchUser("bob"); }));
  ui.error = CanceledError("input canceled");
  name.clear();
  base::Error err = OnLoop([&](LoginSteps& steps, LoginContext&) { return steps.getEmailOrUsername(name, &ui); });
  EXPECT_TRUE(base::isType<CanceledError>(err));
  EXPECT_EQ(name, "");
  err = OnLoop([&](LoginSteps& steps, LoginContext&) { return steps.getEmailOrUsername(name, nullptr); });
  EXPECT_TRUE(base::isType<NoUsernameError>(err)) << err.Message();
}

TEST_F(LoginFlowsTest, DeviceKeyLoginSignsAnAuthenticationProof) {
  StoreSyncedKeys(true);
  ASSERT_FALSE(state_->LoginWithStoredSecret(NewNormalizedUsername(kAlice)));
  EXPECT_EQ(keyrings_->calls, std::vector<std::string>{"stored secret"});
  EXPECT_EQ(loads_, std::vector<std::string>{kAlice});
  EXPECT_EQ(t_.server().Count("login"), 0u) << "no passphrase on the wire";

  const std::vector<testing::APICall> posts = t_.server().Calls("sig/post_auth");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].args.at("uid"), uid_.String());
  EXPECT_EQ(posts[0].args.at("signing_kid"), keyrings_->key->GetKID().String());
  base::Result<ExtractedSignature> sig = SigExtractPayloadAndKID(posts[0].args.at("sig"));
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  EXPECT_EQ(sig->kid, keyrings_->key->GetKID());
  base::Result<jsonw::Wrapper> proof =
      jsonw::Wrapper::Unmarshal(std::string_view(reinterpret_cast<const char*>(sig->payload.data()), sig->payload.size()));
  ASSERT_TRUE(proof.ok());
  EXPECT_EQ(proof->AtPath("body.auth.session").GetString().value_or(""), testing::kLoginSession);
  EXPECT_EQ(proof->AtKey("expire_in").GetInt64().value_or(0), 31536000);

  SessionView s = Session();
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.token, "tok-auth");
  EXPECT_EQ(s.device.String(), kAliceDevice) << "the device of the configuration file, not the server's";
  EXPECT_FALSE(s.cached_stream);

  // Logged in already: nothing more is posted.
  ASSERT_FALSE(state_->LoginWithStoredSecret(NewNormalizedUsername(kAlice)));
  EXPECT_EQ(t_.server().Count("sig/post_auth"), 1u);
}

TEST_F(LoginFlowsTest, DeviceKeyLoginFailures) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<bool(const base::Error&)> is;
    std::string text;
  };
  const Case cases[] = {
      {"no synced devices", [this] { StoreSyncedKeys(false); },
       [](const base::Error& e) { return base::isType<NoDeviceError>(e); },
       "No device found no synced devices during pubkey login"},
      {"the key does not unlock",
       [this] {
         StoreSyncedKeys(true);
         keyrings_->error = base::NewError("no secret stored");
       },
       [](const base::Error& e) { return base::isType<SecretStoreError>(e); }, ""},
      {"a reply whose UID does not parse",
       [this] {
         StoreSyncedKeys(true);
         t_.server().Reply("sig/post_auth", FakeAPIServer::OK(R"("session":"s","csrf_token":"c","uid":"zz",)"
                                                              R"("username":"alice","passphrase_generation":4)"));
       },
       [](const base::Error& e) { return true; }, ""},
      {"no configuration entry",
       [this] {
         StoreSyncedKeys(true);
         ASSERT_FALSE(t_.config().SetUserConfig(std::nullopt, true));
       },
       [](const base::Error& e) { return true; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyrings_->error = {};
    t_.ConfigureUser(kAlice, uid_.String(), kAliceDevice);
    c.arrange();
    base::Error err = state_->LoginWithStoredSecret(NewNormalizedUsername(kAlice));
    ASSERT_TRUE(err);
    EXPECT_TRUE(c.is(err)) << err.Message();
    if (!c.text.empty()) {
      EXPECT_EQ(err.Message(), c.text);
    }
    EXPECT_FALSE(Session().valid);
    bool synced = true;
    ASSERT_FALSE(state_->Account([&](LoginContext& lctx) { synced = lctx.SecretSyncer().keys().has_value(); }, "t"));
    EXPECT_FALSE(synced) << "a failed device-key login drops the synced keys";
  }
  EXPECT_TRUE(t_.log().Has("| No synced devices, pubkey login impossible."));
}

TEST_F(LoginFlowsTest, PassphraseLoginWithTheServer) {
  StoreSyncedKeys(true);
  keyrings_->error = base::NewError("the device key does not open with it");
  ASSERT_FALSE(state_->LoginWithPassphrase(kAlice, kPassphrase, false));
  EXPECT_EQ(keyrings_->calls, std::vector<std::string>{std::string("passphrase ") + kPassphrase});
  const std::vector<testing::APICall> logins = t_.server().Calls("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].args.at("email_or_username"), kAlice);
  EXPECT_TRUE(logins[0].args.count("pdpka4"));
  EXPECT_EQ(logins[0].session, "") << "the login post carries no session";
  SessionView s = Session();
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.token, "tok-pp");
  EXPECT_EQ(s.generation, 5);
  EXPECT_TRUE(s.cached_stream);
  EXPECT_EQ(t_.server().Count("sig/post_auth"), 0u);
}

TEST_F(LoginFlowsTest, PassphraseLoginFailures) {
  struct Case {
    std::string name;
    std::string passphrase;
    std::string reply;  // empty: the server checks the proofs
    std::string error;
  };
  const Case cases[] = {
      {"wrong passphrase", "wrong horse", "", "Bad passphrase: server rejected login attempt."},
      {"unknown user", kPassphrase, FakeAPIServer::Status(203, "NOT_FOUND"), "Not found"},
      {"reply without csrf token", kPassphrase,
       FakeAPIServer::OK(R"("session":"s","uid":"2bd806c97f0e00af1a1fc3328fa76319",)"
                         R"("me":{"basics":{"username":"alice","passphrase_generation":1}})"),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    login_reply = c.reply;
    base::Error err = state_->LoginWithPassphrase(kAlice, c.passphrase, false);
    ASSERT_TRUE(err);
    if (!c.error.empty()) {
      EXPECT_EQ(err.Message(), c.error);
    }
    SessionView s = Session();
    EXPECT_FALSE(s.valid) << "nothing is saved";
    EXPECT_FALSE(s.cached_stream) << "a failed post drops the stream, so that a retry asks again";
  }
}

TEST_F(LoginFlowsTest, PromptLoginAsksThreeTimesWithTheLastError) {
  PassphraseUI ui({"wrong one", "wrong two", "wrong three"});
  StoreSyncedKeys(true);
  keyrings_->error = base::NewError("locked");
  base::Error err = state_->LoginWithPrompt("", nullptr, &ui);
  EXPECT_TRUE(base::isType<PassphraseError>(err)) << err.Message();
  EXPECT_EQ(keyrings_->calls, std::vector<std::string>{"without prompt"});
  const std::string rejected = "Bad passphrase: server rejected login attempt.";
  EXPECT_EQ(ui.retries, (std::vector<std::string>{"", rejected, rejected}));
  EXPECT_EQ(t_.server().Count("login"), 3u);

  PassphraseUI right({"wrong", kPassphrase});
  base::Error right_err = state_->LoginWithPrompt("", nullptr, &right);
  ASSERT_FALSE(right_err) << right_err.Message();
  EXPECT_EQ(right.retries.size(), 2u);
  EXPECT_TRUE(Session().valid);
}

TEST_F(LoginFlowsTest, PromptLoginStopsAtOtherErrors) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"unknown user", [this] { login_reply = FakeAPIServer::Status(203, "NOT_FOUND"); }},
      {"network error", [this] { t_.server().Drop("login", 100); }},
  };
  StoreSyncedKeys(true);
  keyrings_->error = CanceledError("canceled");
  PassphraseUI cancel({kPassphrase});
  EXPECT_TRUE(base::isType<CanceledError>(state_->LoginWithPrompt(kAlice, nullptr, &cancel)))
      << "a cancelled device-key unlock ends the flow";
  EXPECT_TRUE(cancel.retries.empty());
  keyrings_->error = base::NewError("locked");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    login_reply.clear();
    c.arrange();
    PassphraseUI ui({kPassphrase});
    EXPECT_TRUE(state_->LoginWithPrompt(kAlice, nullptr, &ui));
    EXPECT_EQ(ui.retries.size(), 1u) << "one attempt only";
  }
}

TEST_F(LoginFlowsTest, CachedStreamAndMissingUI) {
  keyrings_->error = base::NewError("locked");
  base::Error err = OnLoop([](LoginSteps& steps, LoginContext&) { return steps.passphraseLogin(kAlice, "", nullptr, ""); });
  const NoUIError* no_ui = base::errorAs<NoUIError>(err);
  ASSERT_NE(no_ui, nullptr) << err.Message();
  EXPECT_EQ(no_ui->Which, "secret");

  base::Error login = state_->LoginWithPassphrase(kAlice, kPassphrase, false);
  ASSERT_FALSE(login) << login.Message();
  ASSERT_FALSE(OnLoop([](LoginSteps&, LoginContext& lctx) {
    lctx.LocalSession().Invalidate();
    return base::Error();
  }));
  PassphraseUI ui({"never asked"});
  ASSERT_FALSE(OnLoop([&](LoginSteps& steps, LoginContext&) { return steps.passphraseLogin(kAlice, "", &ui, ""); }));
  EXPECT_TRUE(ui.retries.empty()) << "the cached stream needs no prompt";
  EXPECT_EQ(t_.server().Count("login"), 2u);
}

TEST_F(LoginFlowsTest, LoginPackageNeedsALoginSession) {
  base::Error err = OnLoop([](LoginSteps& steps, LoginContext&) { return steps.ComputeLoginPackage(kAlice).error(); });
  EXPECT_EQ(err, ErrLoginSessionNotLoaded());
}

TEST_F(LoginFlowsTest, StoringTheSecretWithoutAStoreStillLogsIn) {
  PassphraseUI ui({kPassphrase});  // the prompt always reports the store-secret choice
  keyrings_->error = base::NewError("locked");
  base::Error login = state_->LoginWithPrompt(kAlice, nullptr, &ui);
  ASSERT_FALSE(login) << login.Message();
  EXPECT_TRUE(Session().valid);
  EXPECT_TRUE(t_.log().Has("secret store requested, but unable to create one"));

  // Without a device in the configuration nothing is stored and nothing said.
  ASSERT_FALSE(state_->Logout());
  t_.ConfigureUser("bob", UsernameToUID("bob").String(), "");
  PassphraseUI bob({kPassphrase});
  login_reply = FakeAPIServer::OK(base::Format(R"("session":"tok-b","csrf_token":"c","uid":%q,)"
                                               R"("me":{"basics":{"username":"bob","passphrase_generation":1}})",
                                               UsernameToUID("bob").String()));
  const size_t said = t_.log().Count("secret store requested, but unable to create one");
  ASSERT_FALSE(state_->LoginWithPrompt("bob", nullptr, &bob));
  EXPECT_EQ(t_.log().Count("secret store requested, but unable to create one"), said);
}

TEST_F(LoginFlowsTest, LoginWithKeyAndVerifyEmailAddress) {
  ASSERT_FALSE(state_->LoginWithKey(User(kAlice), keyrings_->key));
  EXPECT_TRUE(keyrings_->calls.empty());
  EXPECT_EQ(Session().token, "tok-auth");
  EXPECT_TRUE(base::isType<LoggedInWrongUserError>(state_->LoginWithKey(User("bob"), keyrings_->key)));

  PassphraseUI ui({"wrong"});
  EXPECT_TRUE(base::isType<PassphraseError>(state_->VerifyEmailAddress("alice@example.com", &ui)));
  EXPECT_EQ(ui.retries.size(), 3u);
  EXPECT_EQ(t_.server().Calls("login").back().args.at("email_or_username"), "alice@example.com");
}

TEST_F(LoginFlowsTest, AfterFunctionsRunOnlyAfterASuccess) {
  int after = 0;
  const LoginHandler count = [&after](LoginContext&) {
    ++after;
    return base::Error();
  };
  EXPECT_TRUE(state_->LoginWithPassphrase(kAlice, "wrong horse", false, count));
  EXPECT_EQ(after, 0);
  ASSERT_FALSE(state_->LoginWithPassphrase(kAlice, kPassphrase, false, count));
  EXPECT_EQ(after, 1);
  EXPECT_EQ(state_->LoginWithPassphrase(kAlice, kPassphrase, false,
                                        [](LoginContext&) { return base::NewError("after failed"); })
                .Message(),
            "after failed");
}

TEST_F(LoginFlowsTest, APIServerSession) {
  EXPECT_TRUE(base::isType<LoginRequiredError>(state_->APIServerSession(false).error()));
  EXPECT_EQ(t_.server().Count("sesscheck"), 0u);

  ASSERT_FALSE(state_->ClearActiveDevice(*device_, "t"));
  ASSERT_FALSE(state_->Account(
      [this](LoginContext& lctx) {
        Account& a = static_cast<Account&>(lctx);
        const oxbeam1::DeviceID dev(kAliceDevice);
        EXPECT_FALSE(device_->setSigningKey(&a, uid_, dev, testing::SigningKey(1)));
        EXPECT_FALSE(device_->setEncryptionKey(&a, uid_, dev, testing::EncryptionKey(2)));
        EXPECT_FALSE(device_->setDeviceName(&a, uid_, dev, "home"));
      },
      "t"));
  ASSERT_TRUE(device_->Valid());
  StoreSyncedKeys(true);
  base::Result<APIServerSessionStatus> status = state_->APIServerSession(false);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->Username.String(), kAlice);
  EXPECT_EQ(status->UID, uid_);
  EXPECT_EQ(status->SessionToken, "tok-auth") << "from the stored-secret login";

  ASSERT_FALSE(state_->Account(
      [](LoginContext& lctx) {
        EXPECT_FALSE(lctx.LocalSession().SetLoggedIn("tok-x", "c", NewNormalizedUsername("bob"), UsernameToUID("bob"),
                                                     oxbeam1::DeviceID(kAliceDevice)));
      },
      "t"));
  t_.server().Reply("sesscheck", FakeAPIServer::OK(base::Format(R"("logged_in_uid":%q,"username":"bob","csrf_token":"c")",
                                                               UsernameToUID("bob").String())));
  EXPECT_EQ(state_->APIServerSession(true).error().Message(), "uid mismatch between session and ActiveDevice");
}

}  // namespace
}  // namespace libob
