/*
 * Drives AuthToken with a fake clock, a handler that counts refreshes and a signer that counts
 * calls and can be made to fail. The renewal thread is real, so tests wait for its timer to be
 * armed before they advance the clock, and wait on an event before they read results. Each token
 * is local to its test and is therefore destroyed, and its thread joined, before the fixture's
 * handler and clock.
 */
#include "tarncrypto/auth_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "base/event.h"
#include "libob/naclwrap/sig_strings.h"
#include "protocol/oxbeam1/public_uid.h"

namespace tarncrypto {
namespace {

// 64 digits in both cases, so the mixed form is covered too.
const std::string kChallenge = std::string(32, 'a') + std::string(32, 'F');

class CountingHandler : public AuthTokenRefreshHandler {
 public:
  void RefreshAuthToken(const base::Context&) override {
    // The hook runs before the count and the event, so a test that has waited on first knows that
    // the hook has returned.
    if (onRefresh) onRefresh();
    if (++calls == 1) first.Set();
  }
  std::function<void()> onRefresh;  // set before the renewal starts
  std::atomic<int> calls{0};
  base::Event first;
};

class CountingSigner : public SigningKeySigner {
 public:
  CountingSigner() : SigningKeySigner(MakeFakeSigningKeyOrBust("device")) {}
  base::Result<std::string> SignToString(const base::Context& ctx, std::span<const uint8_t> data) override {
    // Counted before the failure check, so refused signings count as well.
    ++calls;
    if (fail) return base::NewError("signer is gone");
    return SigningKeySigner::SignToString(ctx, data);
  }
  int calls = 0;
  bool fail = false;
};

class AuthTokenTest : public ::testing::Test {
 protected:
  std::unique_ptr<AuthToken> MakeToken(int expire_in) {
    return NewAuthToken(signer_, "tarn_md", expire_in, "libtarn_mdserver_remote", "1.0", &handler_, clock_);
  }
  base::Result<std::string> SignWith(AuthToken& token, std::string challenge) {
    // The fixed server time lets a test tell it apart from the fake clock's time in the signed
    // token.
    return token.Sign(ctx_, libob::NewNormalizedUsername("alice"), oxbeam1::UID("0123456789abcdef0123456789abcd19"),
                      signer_->Key.GetVerifyingKey(), oxbeam1::ChallengeInfo{.Now = 1234567, .Challenge = challenge});
  }

  const base::Context ctx_ = base::Context::Background();
  base::FakeClock clock_;
  CountingHandler handler_;
  std::shared_ptr<CountingSigner> signer_ = std::make_shared<CountingSigner>();
};

TEST(ChallengeTest, Validity) {
  const struct {
    std::string text;
    // The cases sit on both sides of the length limit, with one bad digit at the right length and
    // the empty string.
    bool valid;
  } cases[] = {
      {std::string(64, '0'), true},      {kChallenge, true},           {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},     {std::string(63, 'a') + "g", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidChallenge(c.text), c.valid) << c.text;
}

TEST_F(AuthTokenTest, SignsTheTokenJSON) {
  auto token = MakeToken(7200);
  EXPECT_EQ(token->clientName(), "cpp libtarn_mdserver_remote windows 386");
  EXPECT_FALSE(token->renewing()) << "construction starts nothing";
  auto sig = SignWith(*token, kChallenge);
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  EXPECT_TRUE(token->renewing());
  auto verified = libob::NaclVerifyAndExtract(*sig);
  ASSERT_TRUE(verified.ok()) << verified.error().Message();
  EXPECT_EQ(verified->signer.GetKID(), signer_->Key.GetVerifyingKey().KID());
  const std::string json = verified->payload.str();
  // The payload is compared as text, so this pins the order of the JSON keys as well as their
  // values.
  EXPECT_TRUE(json.starts_with(R"({"body":{"auth":{"server":"tarn_md","session":")" + kChallenge + "\"")) << json;
  EXPECT_TRUE(json.ends_with(R"(,"tag":"signature"})")) << json;
  EXPECT_NE(json.find(R"("username":"alice","kid":")" + signer_->Key.GetVerifyingKey().KID().String()),
            std::string::npos);
  EXPECT_NE(json.find(R"("ctime":1234567,"expire_in":7200,)"), std::string::npos) << "the server's time";
  token->Shutdown();
}

TEST_F(AuthTokenTest, InvalidChallengeSignsNothingAndStartsNoTimer) {
  auto token = MakeToken(7200);
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "x"}) {
    auto sig = SignWith(*token, bad);
    ASSERT_FALSE(sig.ok());
    EXPECT_EQ(sig.error().Message(), "Invalid challenge");
    // The stack comes from the base::Wrap around the plain error.
    EXPECT_NE(sig.error().get()->Stack(), nullptr);
  }
  EXPECT_EQ(signer_->calls, 0);
  EXPECT_FALSE(token->renewing());
}

TEST_F(AuthTokenTest, SignerErrorsComeBackUnchanged) {
  signer_->fail = true;
  auto token = MakeToken(7200);
  EXPECT_EQ(SignWith(*token, kChallenge).error().Message(), "signer is gone");
  // The signer fails before startTicker is reached.
  EXPECT_FALSE(token->renewing());
}

TEST_F(AuthTokenTest, RenewalEveryHalfLifetime) {
  auto token = MakeToken(7200);
  EXPECT_EQ(token->refreshInterval(), base::kSecond * 3600);
  // Half of 100 is 50, below the floor of 60. This temporary token never signs, so it has no
  // thread.
  EXPECT_EQ(MakeToken(100)->refreshInterval(), base::kSecond * 60) << "never more often than every minute";
  ASSERT_TRUE(SignWith(*token, kChallenge).ok());
  ASSERT_TRUE(SignWith(*token, kChallenge).ok());
  // The thread arms its timer some time after Sign returns; advancing the clock earlier could make
  // the sleep start from the later time.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  EXPECT_EQ(clock_.ArmedTimers(), 1) << "one renewal task for two signings";

  // One second short of the 3600 interval, so the next single second must trigger the refresh.
  clock_.Advance(base::kSecond * 3599);
  EXPECT_EQ(handler_.calls, 0);
  clock_.Advance(base::kSecond);
  ASSERT_TRUE(handler_.first.WaitFor(base::kSecond * 30));
  // Waits until the task sleeps again, which proves that the handler call is over.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  EXPECT_EQ(handler_.calls, 1);

  token->Shutdown();
  EXPECT_FALSE(token->renewing());
  // Shutdown has joined the thread, so its sleep is gone by now and no wait is needed.
  EXPECT_EQ(clock_.ArmedTimers(), 0);
  clock_.Advance(base::kSecond * 100000);
  EXPECT_EQ(handler_.calls, 1) << "no renewal after Shutdown";

  // A later signing starts a new task.
  ASSERT_TRUE(SignWith(*token, kChallenge).ok());
  EXPECT_TRUE(clock_.WaitForTimers(1));
}

TEST_F(AuthTokenTest, ShortLifetimesRenewEveryMinute) {
  auto token = MakeToken(100);
  ASSERT_TRUE(SignWith(*token, kChallenge).ok());
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // 50 seconds is the plain half lifetime, where nothing may happen yet; ten more reach the
  // one-minute floor.
  clock_.Advance(base::kSecond * 50);
  EXPECT_EQ(handler_.calls, 0);
  clock_.Advance(base::kSecond * 10);
  ASSERT_TRUE(handler_.first.WaitFor(base::kSecond * 30));
}

// The handler may shut the token down; its task then ends on its own and the
// destructor joins it.
TEST_F(AuthTokenTest, TheHandlerMayShutTheTokenDown) {
  auto token = MakeToken(100);
  // Runs on the renewal thread, so Shutdown meets its own thread there and parks it instead of
  // joining.
  handler_.onRefresh = [&token] { token->Shutdown(); };
  ASSERT_TRUE(SignWith(*token, kChallenge).ok());
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(base::kSecond * 60);
  ASSERT_TRUE(handler_.first.WaitFor(base::kSecond * 30));
  EXPECT_FALSE(token->renewing());
  clock_.Advance(base::kSecond * 600);
  // The destructor joins the parked thread, so the count read next is final.
  token.reset();
  EXPECT_EQ(handler_.calls, 1);
}

TEST_F(AuthTokenTest, Userless) {
  auto token = MakeToken(7200);
  auto sig = token->SignUserless(ctx_, signer_->Key.GetVerifyingKey());
  ASSERT_TRUE(sig.ok());
  auto extracted = libob::SigExtractObPayloadAndKID(*sig);
  ASSERT_TRUE(extracted.ok());
  const std::string json = extracted->payload.str();
  // The empty session shows that a userless token skips the challenge check that Sign makes.
  EXPECT_NE(json.find(R"("session":"")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("uid":")" + oxbeam1::PublicUID().String() + R"(","username":"")"), std::string::npos);
  EXPECT_NE(json.find("\"ctime\":" + std::to_string(clock_.Now().Unix()) + ","), std::string::npos);
  EXPECT_TRUE(clock_.WaitForTimers(1)) << "a userless signing starts the renewal too";
}

}  // namespace
}  // namespace tarncrypto
