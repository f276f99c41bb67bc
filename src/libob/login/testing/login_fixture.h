// For the tests of the login flows: a login state over a test context whose
// API server answers the login endpoints, whose keyrings answer from the test,
// whose user loader builds users from their names, and whose passphrase
// cipher is cheap. The server accepts a passphrase login only with the
// proofs of kPassphrase.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/globals/login_context.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/lksec/passphrase_stream.h"
#include "libob/lksec/secure_morwick.h"
#include "libob/lksec/stream_cache.h"
#include "libob/loaduser/user_standard.h"
#include "libob/localdb/db_key.h"
#include "libob/login/login_state.h"
#include "libob/login/login_steps.h"
#include "libob/naclwrap/sig_strings.h"
#include "libob/pdpka/pdpka.h"
#include "libob/prompts/prompts.h"
#include "libob/session/session.h"
#include "libob/syncer/server_keys.h"
#include "libob/users/uid.h"

namespace libob::testing {

// This account name also appears as a literal in the canned server replies below, so a change here
// must be carried into them.
inline constexpr char kAlice[] = "alice";
inline constexpr char kAliceDevice[] = "0123456789abcdef0123456789abcd18";
inline constexpr char kPassphrase[] = "correct horse";
inline constexpr char kLoginSession[] = "c2Vzc2lvbi0x";  // "session-1"

// Device-key unlocks answer with `key`, or `error` when set; each ask is
// recorded as "without prompt", "stored secret" or "passphrase <text>".
class FakeLoginKeyrings : public Keyrings {
 public:
  // The three overrides that fail this way leave no entry in calls, so an empty list doesn't prove
  // that none of them was asked.
  base::Result<std::shared_ptr<SKB>> GetSecretKeyLocked(LoginContext*, const SecretKeyArg&) override {
    return base::NewError("not in these tests");
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPrompt(const SecretKeyPromptArg&) override {
    return base::NewError("not in these tests");
  }
  base::Result<std::pair<std::shared_ptr<GenericKey>, std::shared_ptr<SKB>>> GetSecretKeyAndSKBWithPrompt(
      const SecretKeyPromptArg&) override {
    return base::NewError("not in these tests");
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithoutPrompt(LoginContext*, const SecretKeyArg&) override {
    return answer("without prompt");
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithStoredSecret(LoginContext*, const SecretKeyArg&,
                                                                         const User&, SecretRetriever&) override {
    return answer("stored secret");
  }
  base::Result<std::shared_ptr<GenericKey>> GetSecretKeyWithPassphrase(LoginContext*, std::shared_ptr<User>,
                                                                       const std::string& passphrase,
                                                                       SecretStorer*) override {
    // The passphrase is part of the record: "correct horse" is logged as "passphrase correct
    // horse", which lets a test check which text was tried and in what order.
    return answer("passphrase " + passphrase);
  }

  // LoginFixture::User puts this key's KID into the users it builds. A test that replaces the key
  // must do so before the user is loaded, or the two no longer match.
  std::shared_ptr<GenericKey> key = SigningKey(7);
  base::Error error;
  std::vector<std::string> calls;

 private:
  base::Result<std::shared_ptr<GenericKey>> answer(std::string call) {
    // The ask is recorded before the error is looked at, so failed unlocks show up in calls too.
    calls.push_back(std::move(call));
    if (error) return error;
    return key;
  }
};

// A secret UI that gives the passphrases in turn (the last one stays) and
// records the retry message of every prompt.
class PassphraseUI : public SecretUI {
 public:
  explicit PassphraseUI(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  base::Result<oxbeam1::GetPassphraseRes> GetPassphrase(const oxbeam1::GUIEntryArg& arg,
                                                        const oxbeam1::SecretEntryArg*) override {
    // The label is stored before an answer is chosen, so the size of retries is the number of
    // prompts so far, counting the current one and those that fail.
    retries.push_back(arg.RetryLabel);
    // This check must come before the index is worked out: on an empty list, answers_.size() - 1
    // would wrap to a huge unsigned value.
    if (answers_.empty()) return base::NewError("no answer");
    // With answers "a" and "b", the first prompt takes min(0, 1) = 0, the second min(1, 1) = 1,
    // and the third min(2, 1) = 1, so "b" is repeated from then on.
    const size_t i = std::min(retries.size() - 1, answers_.size() - 1);
    return oxbeam1::GetPassphraseRes{answers_[i], false};
  }
  std::vector<std::string> retries;

 private:
  std::vector<std::string> answers_;
};

class LoginFixture : public ::testing::Test {
 protected:
  LoginFixture()
      : t_([this] {
          // The makers capture this and hand out the fixture's own shared pointers, so a test that
          // changes device_ or keyrings_ in place changes the very object the context was given.
          Makers().NewActiveDevice = [this] { return device_; };
          Makers().NewSecureMorwick = [](std::span<const uint8_t> pp, std::span<const uint8_t> salt)
              -> base::Result<std::shared_ptr<Morwick>> {
            base::Bytes given = salt.empty() ? base::Bytes() : base::Bytes(salt);
            TARN_ASSIGN_OR_RETURN(auto c, morwick::NewCipherWithCost(pp, given, {1024, 8, 1}));
            return WrapMorwickCipher(std::move(c));
          };
          Makers().NewKeyrings = [this](GlobalContext&) { return keyrings_; };
        }) {
    t_.g().TestOptions().NoBug3964Repair = true;
    // A base::Error tests true when it holds a failure, so EXPECT_FALSE on such a call asserts
    // success. The same reading applies to the other error checks in this fixture.
    EXPECT_FALSE(t_.g().ConfigureKeyring());
    t_.ConfigureUser(kAlice, uid_.String(), kAliceDevice);
    // These hex digits are the same 16 bytes as the salt array below. If only one of them changes,
    // right_kid_ no longer belongs to the passphrase and salt that a client works with.
    t_.server().Reply("getsalt", FakeAPIServer::OK(base::Format(R"("salt":"00112233445566778899aabbccddeeff","login_session":%q)", kLoginSession)));
    t_.server().Handle("login", [this](const APICall& call) { return LoginReply(call); });
    // The session tokens and generations differ by reply: "tok-auth" with 4 here, "tok-pp" with 5
    // in LoginReply, and 3 for the device in SyncedKeys. A value read back through Session()
    // therefore tells which reply it came from.
    t_.server().Reply("sig/post_auth",
                      FakeAPIServer::OK(base::Format(R"("session":"tok-auth","auth_id":"a1","csrf_token":"csrf-auth",)"
                                                     R"("uid":%q,"username":"alice","passphrase_generation":4)",
                                                     uid_.String())));
    t_.server().Reply("key/fetch_private", FakeAPIServer::OK(SyncedKeys(true)));
    t_.server().Reply("logout", FakeAPIServer::OK());
    t_.server().Reply("sesscheck", FakeAPIServer::OK(base::Format(
                                       R"("logged_in_uid":%q,"username":"alice","csrf_token":"c")", uid_.String())));
    const uint8_t salt[] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    base::Result<StretchResult> stretched = StretchPassphrase(&t_.g(), kPassphrase, base::Bytes(salt, sizeof salt));
    EXPECT_TRUE(stretched.ok());
    if (stretched.ok()) {
      right_stream_ = stretched->stream;
      // The KID comes from the signing seed of the stretched passphrase, and LoginReply compares
      // incoming proofs with it. If stretching failed, right_stream_ stays null and right_kid_
      // keeps its default.
      right_kid_ = seedToPDPKAKID(right_stream_->EdDSASeed()).value();
    }
    LoginStateOptions options;
    options.load_user = [this](GlobalContext& g, LoginContext&,
                               const std::string& name) -> base::Result<std::shared_ptr<UserStandard>> {
      // Recording the name before building the user means loads_ also counts loads that fail.
      loads_.push_back(name);
      return User(name);
    };
    state_ = NewLoginState(t_.g(), options);
  }
  // The shutdown happens in the destructor body, while the members that the captured callbacks
  // read still exist. Its result is dropped because a destructor has no way to return it.
  ~LoginFixture() override { (void)state_->Shutdown(); }

  // Builds a user whose only key bundle is the KID of keyrings_->key and whose UID is derived from
  // the name, so "alice" gets the same UID as uid_. A failed build marks the test as failed and
  // yields null.
  std::shared_ptr<UserStandard> User(const std::string& name) {
    base::Result<jsonw::Wrapper> json =
        jsonw::Wrapper::Unmarshal(base::Format(R"({"id":%q,"basics":{"username":%q},"public_keys":{"all_bundles":[%q]}})",
                                               UsernameToUID(name).String(), name, keyrings_->key->GetKID().String()));
    EXPECT_TRUE(json.ok());
    base::Result<std::shared_ptr<UserStandard>> u = UserStandard::NewUser(&t_.g(), *json);
    EXPECT_TRUE(u.ok()) << u.error().Message();
    return u.ok() ? *u : nullptr;
  }

  // The server's answer to a passphrase login: `login_reply` when set, else
  // a session for the right proofs and status 204 for others.
  std::string LoginReply(const APICall& call) {
    if (!login_reply.empty()) return login_reply;
    auto it = call.args.find("pdpka5");
    // A call without the proof argument is turned into an error result, so it takes the same 204
    // path as a proof that cannot be parsed.
    base::Result<ExtractedSignature> sig =
        it == call.args.end() ? base::Result<ExtractedSignature>(base::NewError("none")) : SigExtractPayloadAndKID(it->second);
    // The KID is read only after sig.ok() holds. The KID alone decides the answer here; the
    // extracted payload is not looked at.
    if (!sig.ok() || sig->kid != right_kid_) return FakeAPIServer::Status(204, "BAD_LOGIN_PASSWORD");
    return FakeAPIServer::OK(base::Format(R"("session":"tok-pp","csrf_token":"csrf-pp","uid":%q,)"
                                          R"("me":{"basics":{"username":"alice","passphrase_generation":5}})",
                                          uid_.String()));
  }

  // The members of alice's synced-keys record, with her device or none.
  static std::string SyncedKeys(bool with_device) {
    const std::string devices =
        with_device ? base::Format(R"({%q:{"type":"desktop","ctime":1,"mtime":2,"name":"home","status":1,)"
                                   R"("lks_server_half":"%s","passphrase_generation":3,"last_used_time":5}})",
                                   kAliceDevice, std::string(64, '1'))
                    : "{}";
    // The text has no outer braces, since both users, the key/fetch_private reply and
    // StoreSyncedKeys, pass it through FakeAPIServer::OK to get a whole JSON body.
    return base::Format(R"("version":7,"mtime":null,"private_keys":{},"devices":%s)", devices);
  }
  // The synced keys as the secret syncer stored them before the login.
  void StoreSyncedKeys(bool with_device) {
    ServerPrivateKeys keys;
    // A failed ASSERT leaves only this function, not the test that called it; such a test runs on
    // unless it checks HasFatalFailure itself.
    ASSERT_FALSE(keys.UnmarshalJSON(FakeAPIServer::OK(SyncedKeys(with_device))));
    ASSERT_FALSE(t_.g().GetLocalDb()->PutObj(DbKey{ObjTypeSyncedSecretKeys, uid_.String()}, {}, keys));
  }

  // Runs `f` on the loop with the flow steps of the state's account.
  base::Error OnLoop(const std::function<base::Error(LoginSteps&, LoginContext&)>& f) {
    return state_->ExternalFunc(
        [&](LoginContext& lctx) {
          // The steps are a local of this request, so f must not keep references to them after it
          // returns.
          LoginSteps steps = state_->Steps(lctx);
          return f(steps, lctx);
        },
        "test");
  }

  // A plain copy of the account's session values, which can be read after the account request has
  // ended.
  struct SessionView {
    bool valid = false;
    std::string token;
    oxbeam1::DeviceID device;
    int64_t generation = 0;
    bool cached_stream = false;
  };
  SessionView Session() {
    SessionView v;
    // All five values are copied within one account request, so they describe a single moment. If
    // the request fails, the view keeps its defaults and the expectation reports it.
    EXPECT_FALSE(state_->Account(
        [&v](LoginContext& lctx) {
          v.valid = lctx.LocalSession().IsValid();
          v.token = lctx.LocalSession().GetToken();
          v.device = lctx.LocalSession().GetDeviceID();
          v.generation = lctx.GetStreamGeneration();
          v.cached_stream = PassphraseStreamCache::Valid(lctx.PassphraseStreamCache());
        },
        "test - session"));
    return v;
  }

  oxbeam1::UID uid_ = UsernameToUID(kAlice);
  // Members are built in this order and destroyed in reverse. The objects that the makers hand to
  // the context therefore come before t_, and exist before it is built and until after it is gone.
  std::shared_ptr<FakeActiveDevice> device_ = std::make_shared<FakeActiveDevice>();
  std::shared_ptr<FakeLoginKeyrings> keyrings_ = std::make_shared<FakeLoginKeyrings>();
  APITestContext t_;
  std::shared_ptr<PassphraseStream> right_stream_;
  oxbeam1::KID right_kid_;
  // Empty means that LoginReply judges the proofs. A test that sets a text gets it back for every
  // login call, whatever the proofs are.
  std::string login_reply;
  std::vector<std::string> loads_;
  // Declared last, so it is released before the context and the lists that its callbacks use.
  std::shared_ptr<RequestLoopLoginState> state_;
};

}  // namespace libob::testing
