// What the service sends the client over its link and what each message
// starts: the identify prompts that the client never shows, a cached paper
// key, the network coming and going, and an out-of-date client.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/event.h"
#include "base/testing/background.h"
#include "libob/errors/prompt_errors.h"
#include "libtarn/daemonrpc/testing/daemon_fixture.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "protocol/oxbeam1/identify.h"
#include "protocol/oxbeam1/notify.h"
#include "protocol/oxbeam1/reachability.h"
#include "protocol/oxbeam1/session.h"

namespace libtarn {
namespace {

using base::testing::kCtx;

// Sends notices and prompts through `service_.Program()`, the service's end of the link, into the
// client under test, then checks what the client logs, answers or asks of its metadata server. The
// fake metadata server raises an event once a rekey or reachability check has reached it, so the
// tests can wait for work that a handler starts. The fixture serves one fixed session, whose user
// decides which paper key counts as the client's own. Tests that need the metadata server put it
// into the registry themselves; otherwise there is none.
class WatchedMDServer : public testing::FakeMDServer {
 public:
  base::ErrorHandOff CheckForRekeys(const base::Context& ctx) override {
    // The base class runs first and the event is set last, so a test that has waited for the event
    // finds the call already in `calls`.
    base::ErrorHandOff outcome = FakeMDServer::CheckForRekeys(ctx);
    rekeyChecked.Set();
    return outcome;
  }
  void CheckReachability(const base::Context& ctx) override {
    FakeMDServer::CheckReachability(ctx);
    reachabilityChecked.Set();
  }
  base::Event rekeyChecked;
  base::Event reachabilityChecked;
};

class ServedNotificationsTest : public testing::DaemonTest {
 protected:
  ServedNotificationsTest() {
    // The UID is the one that the paper key test sends as the session's own, and both keys derive
    // from the same local user name, so the answer describes one consistent user.
    service_.Serve<oxbeam1::CurrentSessionArg>("session", "currentSession", [](const auto&) {
      return base::Result<oxbeam1::Session>(
          oxbeam1::Session{.Uid = oxbeam1::MakeTestUID(1), .Username = "u1",
                           .DeviceSubkeyKid = MakeLocalUserCryptPublicKeyOrBust("u1").KID(),
                           .DeviceSibkeyKid = MakeLocalUserVerifyingKeyOrBust("u1").KID()});
    });
  }
  // Runs before the base fixture is torn down, so the registry no longer holds the fake metadata
  // server by then.
  ~ServedNotificationsTest() override { config_->SetMDServer(nullptr); }

  std::shared_ptr<WatchedMDServer> mdserv_ = std::make_shared<WatchedMDServer>();
};

// Each prompt is logged and answered at once; none waits for a user.
TEST_F(ServedNotificationsTest, IdentifyPromptsAreLoggedAndAnsweredWithoutAUser) {
  Start();
  struct Case {
    std::string method;
    std::function<base::Error()> call;
    std::string log;  // or, starting with "!", a text that no line holds
  };
  // Builds the call for later: the argument gets session 41 and is captured by value, so each
  // table row keeps its own copy until the loop runs it.
  auto logged = [this](const std::string& method, auto arg) {
    arg.SessionID = 41;
    return [this, method, arg] { return testing::SendServed(*service_.Program(), "oxbeam.1.identifyUi." + method, arg); };
  };
  const Case cases[] = {
      {"start", logged("start", oxbeam1::StartArg{.Username = "u7"}), "Start({SessionID:41 Username:u7"},
      {"displayKey", logged("displayKey", oxbeam1::DisplayKeyArg{}), "DisplayKey({SessionID:41"},
      {"reportLastTrack", logged("reportLastTrack", oxbeam1::ReportLastTrackArg{}), "ReportLastTrack({SessionID:41"},
      {"launchNetworkChecks", logged("launchNetworkChecks", oxbeam1::LaunchNetworkChecksArg{}),
       "LaunchNetworkChecks({SessionID:41"},
      {"displayTrackStatement", logged("displayTrackStatement", oxbeam1::DisplayTrackStatementArg{}),
       "DisplayTrackStatement({SessionID:41"},
      {"finishWebProofCheck", logged("finishWebProofCheck", oxbeam1::FinishWebProofCheckArg{}),
       "FinishWebProofCheck({SessionID:41"},
      {"finishSocialProofCheck", logged("finishSocialProofCheck", oxbeam1::FinishSocialProofCheckArg{}),
       "FinishSocialProofCheck({SessionID:41"},
      {"displayCryptocurrency", logged("displayCryptocurrency", oxbeam1::DisplayCryptocurrencyArg{}),
       "DisplayCryptocurrency({SessionID:41"},
      {"reportTrackToken", logged("reportTrackToken", oxbeam1::ReportTrackTokenArg{}), "ReportTrackToken({SessionID:41"},
      {"displayUserCard", logged("displayUserCard", oxbeam1::DisplayUserCardArg{}), "DisplayUserCard({SessionID:41"},
      {"cancel", logged("cancel", oxbeam1::CancelArg{}), "Cancel(41)"},
      {"finish", logged("finish", oxbeam1::FinishArg{}), "Finish(41)"},
      {"displayTLFCreateWithInvite", logged("displayTLFCreateWithInvite", oxbeam1::DisplayTLFCreateWithInviteArg{}),
       "!DisplayTLFCreateWithInvite"},
      {"dismiss", logged("dismiss", oxbeam1::DismissArg{}), "!Dismiss"},
  };
  for (const Case& c : cases) {
    base::Error err = c.call();
    EXPECT_FALSE(err) << c.method << ": " << err.Message();
    // For "!Dismiss" the mark is cut off and the log must not hold "Dismiss"; a row such as
    // "Cancel(41)" must appear as it stands. Most rows stop early in the argument, so they don't
    // depend on the fields printed after it.
    if (c.log[0] == '!') {
      EXPECT_FALSE(sink().Contains(c.log.substr(1))) << c.method;
    } else {
      EXPECT_TRUE(sink().Contains(c.log)) << c.method;
    }
  }

  // Confirm has a result to check, so it stands outside the table: the client answers the default
  // result, which the log shows as false.
  base::Result<oxbeam1::ConfirmResult> confirmed =
      CallProgram<oxbeam1::ConfirmResult>("oxbeam.1.identifyUi.confirm", oxbeam1::ConfirmArg{.SessionID = 41});
  ASSERT_TRUE(confirmed.ok()) << confirmed.error().Message();
  EXPECT_EQ(*confirmed, oxbeam1::ConfirmResult{});
  EXPECT_TRUE(sink().Contains("Confirm({SessionID:41"));
  EXPECT_TRUE(sink().Contains(") (returning false)"));

  // Unlike the other prompts this one is refused: the caller gets a typed error, and the log shows
  // it beside the 0 that stands in for a session number.
  base::Result<int32_t> delegated =
      CallProgram<int32_t>("oxbeam.1.identifyUi.delegateIdentifyUI", oxbeam1::DelegateIdentifyUIArg{});
  EXPECT_TRUE(base::isType<libob::UIDelegationUnavailableError>(delegated.error())) << delegated.error().Message();
  EXPECT_TRUE(sink().Contains("DelegateIdentifyUI() (returning 0, UIDelegationUnavailableError{}"));
}

TEST_F(ServedNotificationsTest, APaperKeyOfTheSessionsUserStartsARekeyCheck) {
  config_->SetMDServer(mdserv_);
  Start();
  // The rekey check compares the notice's UID with the cached session, so the session must be
  // loaded before any notice; without it the notice for UID 1 would match no user.
  ASSERT_TRUE(daemon_->CurrentSession(kCtx, 0).ok());
  oxbeam1::NotifyPaperKeyClient paper(service_.Program());
  // The other user's key goes first. A rekey check started for UID 2 would add to the count, which
  // must be 1 after the notice for UID 1.
  ASSERT_FALSE(paper.PaperKeyCached(kCtx, {.Uid = oxbeam1::MakeTestUID(2)}));
  ASSERT_TRUE(sink().WaitFor("Paper key for " + oxbeam1::MakeTestUID(2).String() + " cached", 1));
  ASSERT_FALSE(paper.PaperKeyCached(kCtx, {.Uid = oxbeam1::MakeTestUID(1)}));
  ASSERT_TRUE(mdserv_->rekeyChecked.WaitFor(base::kSecond * 30));
  EXPECT_EQ(mdserv_->calls.Count("CheckForRekeys"), 1u);
  EXPECT_TRUE(sink().Contains("Paper key for " + oxbeam1::MakeTestUID(1).String() + " cached"));
}

TEST_F(ServedNotificationsTest, ReachabilityFollowsTheMetadataServer) {
  Start();
  oxbeam1::ReachabilityClient reach(service_.Program());
  // With no metadata server in the registry the call still succeeds and answers NO; being offline
  // is a value here, not an error.
  base::Result<oxbeam1::Reachability> without = reach.StartReachability(kCtx);
  ASSERT_TRUE(without.ok()) << without.error().Message();
  EXPECT_EQ(without->Reachable, oxbeam1::Reachable::NO);

  config_->SetMDServer(mdserv_);
  base::Result<oxbeam1::Reachability> with = reach.StartReachability(kCtx);
  ASSERT_TRUE(with.ok()) << with.error().Message();
  EXPECT_EQ(with->Reachable, oxbeam1::Reachable::YES);

  // The notice says NO, yet the metadata server is still told to check: the handler logs the
  // reported value and does not act on it.
  ASSERT_FALSE(reach.ReachabilityChanged(kCtx, {.Reachable = oxbeam1::Reachable::NO}));
  ASSERT_TRUE(mdserv_->reachabilityChecked.WaitFor(base::kSecond * 30));
  EXPECT_TRUE(sink().Contains("CheckReachability invoked: {Reachable:NO}"));
}

TEST_F(ServedNotificationsTest, AnOutOfDateClientIsOnlyLogged) {
  config_->SetMDServer(mdserv_);
  Start();
  // Counted after the start, so that calls made while starting don't blur the comparison; only
  // calls that follow the notice could change the number.
  const size_t calls = mdserv_->calls.Calls().size();
  ASSERT_FALSE(oxbeam1::NotifySessionClient(service_.Program())
                   .ClientOutOfDate(kCtx, {.UpgradeTo = "2.0", .UpgradeURI = "https://example.invalid"}));
  EXPECT_TRUE(sink().Contains("Client out of date: {UpgradeTo:2.0 UpgradeURI:https://example.invalid"));
  EXPECT_EQ(mdserv_->calls.Calls().size(), calls);
  // The handler doesn't look up the session either, and the start has not asked for it.
  EXPECT_EQ(service_.Count("oxbeam.1.session.currentSession"), 0);
}

}  // namespace
}  // namespace libtarn
