// The passphrase-stream operations of the login state: a cached stream is
// handed out as a copy, a missing one is got through a login the server
// checks.
#include <gtest/gtest.h>

#include "libob/errors/login_errors.h"
#include "libob/login/testing/login_fixture.h"

namespace libob {
namespace {

using testing::kAlice;
using testing::kPassphrase;
using testing::PassphraseUI;

bool SameStream(const PassphraseStream& a, const PassphraseStream& b) {
  return std::ranges::equal(a.PWHash(), b.PWHash()) && std::ranges::equal(a.EdDSASeed(), b.EdDSASeed());
}

class PassphraseStreamsTest : public testing::LoginFixture {
 protected:
  void LogIn() {
    base::Error err = state_->LoginWithPassphrase(kAlice, kPassphrase, false);
    ASSERT_FALSE(err) << err.Message();
  }
  size_t Logins() { return t_.server().Count("login"); }
};

TEST_F(PassphraseStreamsTest, ACachedStreamIsCopiedWithoutALogin) {
  LogIn();
  const size_t logins = Logins();
  PassphraseUI never({});  // fails if asked
  using Get = std::function<base::Result<std::shared_ptr<PassphraseStream>>()>;
  const std::pair<std::string, Get> ops[] = {
      {"GetPassphraseStream", [&] { return state_->GetPassphraseStream(&never); }},
      {"GetPassphraseStreamForUser", [&] { return state_->GetPassphraseStreamForUser(&never, kAlice); }},
      {"GetPassphraseStreamWithPassphrase a wrong one",
       [&] { return state_->GetPassphraseStreamWithPassphrase("wrong horse"); }},
      {"GetPassphraseStreamStored", [&] { return state_->GetPassphraseStreamStored(&never); }},
  };
  std::shared_ptr<PassphraseStream> first;
  for (const auto& [name, get] : ops) {
    SCOPED_TRACE(name);
    base::Result<std::shared_ptr<PassphraseStream>> got = get();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_NE(*got, nullptr);
    EXPECT_TRUE(SameStream(**got, *right_stream_));
    EXPECT_NE(*got, first) << "each caller owns its copy";
    first = *got;
  }
  base::Result<std::pair<std::shared_ptr<Morwick>, int64_t>> morwick = state_->GetVerifiedMorwick(&never);
  ASSERT_TRUE(morwick.ok()) << morwick.error().Message();
  EXPECT_NE(morwick->first, nullptr);
  EXPECT_EQ(morwick->second, 5) << "the generation the server gave";
  EXPECT_TRUE(never.retries.empty());
  EXPECT_EQ(Logins(), logins);
}

TEST_F(PassphraseStreamsTest, WithoutACachedStreamTheServerChecksAFreshOne) {
  PassphraseUI ui({"wrong horse", kPassphrase});
  base::Result<std::shared_ptr<PassphraseStream>> got = state_->GetPassphraseStream(&ui);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(SameStream(**got, *right_stream_));
  EXPECT_EQ(ui.retries.size(), 2u);
  EXPECT_TRUE(keyrings_->calls.empty()) << "the forced prompt login skips the device key";
  EXPECT_TRUE(t_.log().Has("- GetPassphraseStream() -> ok"));

  ASSERT_FALSE(state_->Logout());
  PassphraseUI wrong({"wrong horse"});
  EXPECT_TRUE(base::isType<PassphraseError>(state_->GetVerifiedMorwick(&wrong).error()));
  EXPECT_EQ(wrong.retries.size(), 3u);
  PassphraseUI right({kPassphrase});
  base::Result<std::pair<std::shared_ptr<Morwick>, int64_t>> morwick = state_->GetVerifiedMorwick(&right);
  ASSERT_TRUE(morwick.ok()) << morwick.error().Message();
  EXPECT_NE(morwick->first, nullptr);
}

TEST_F(PassphraseStreamsTest, StoredWithoutASecretStoreGoesToThePrompt) {
  PassphraseUI ui({kPassphrase});
  base::Result<std::shared_ptr<PassphraseStream>> got = state_->GetPassphraseStreamStored(&ui);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(SameStream(**got, *right_stream_));
  EXPECT_FALSE(t_.log().Has("| trying to get passphrase stream from secret store"));
  EXPECT_TRUE(t_.log().Has("| using full GetPassphraseStream"));
  EXPECT_TRUE(t_.log().Has("| success using full GetPassphraseStream"));
}

TEST_F(PassphraseStreamsTest, WithPassphrase) {
  base::Result<std::shared_ptr<PassphraseStream>> got = state_->GetPassphraseStreamWithPassphrase(kPassphrase);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(SameStream(**got, *right_stream_));
  ASSERT_FALSE(state_->Logout());
  EXPECT_TRUE(base::isType<PassphraseError>(state_->GetPassphraseStreamWithPassphrase("wrong horse").error()));

  ASSERT_FALSE(t_.config().SwitchUser(NewNormalizedUsername("nobody")).Message().empty());
  ASSERT_TRUE(t_.g().GetEnv().GetUsername().IsNil());
  const size_t logins = Logins();
  EXPECT_EQ(state_->GetPassphraseStreamWithPassphrase(kPassphrase).error().Message(), "No current user to unlock.");
  EXPECT_EQ(Logins(), logins);
}

TEST_F(PassphraseStreamsTest, VerifyPlaintextPassphraseStretchesAnew) {
  LogIn();
  const size_t logins = Logins();
  base::Result<std::shared_ptr<PassphraseStream>> right = state_->VerifyPlaintextPassphrase(kPassphrase);
  ASSERT_TRUE(right.ok()) << right.error().Message();
  ASSERT_NE(*right, nullptr);
  EXPECT_TRUE(SameStream(**right, *right_stream_));
  EXPECT_EQ(Logins(), logins + 1) << "the server checks it even with a stream cached";

  base::Result<std::shared_ptr<PassphraseStream>> wrong = state_->VerifyPlaintextPassphrase("wrong horse");
  EXPECT_TRUE(base::isType<PassphraseError>(wrong.error()));
  base::Result<std::shared_ptr<PassphraseStream>> cached = state_->PassphraseStream();
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(*cached, nullptr) << "a wrong passphrase leaves no cached stream";
}

}  // namespace
}  // namespace libob
