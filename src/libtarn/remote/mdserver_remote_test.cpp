/*
 * Runs a metadata server client over RPC against an in-memory server living in the same process,
 * in two ways. First the client is wrapped as a local server, so the suite for local servers
 * exercises it through the same interface, with the test hooks bypassing RPC to reach the store.
 * Then a fixture with one laptop client checks what is specific to the remote side:
 * authentication, pings, reconnects, registrations, rekey notices and the checking of answers.
 * Those tests set faults and sessions before Start(), move a fake clock by hand, and judge the
 * outcome by the server's call log and by what the fake client configuration recorded.
 */
#include "libtarn/remote/mdserver_remote.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "libob/errors/prompt_errors.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/key_bundle_v3.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "libtarn/mdserver/testing/md_server_suite.h"  // IWYU pragma: keep
#include "libtarn/remote/testing/fake_remote_config.h"
#include "libtarn/remote/testing/test_md_server.h"
#include "rpc/testing/fakes.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using testing::FakeMDServerRemoteConfig;
using testing::MakeSigningDevice;
using testing::SigningDevice;
using testing::TestCodec;
using testing::TestLocalConfig;
using testing::TestMDServer;

// A local configuration whose session is one authenticated device.
class sessionConfig : public mdServerLocalConfig {
 public:
  // Everything but the session getter is forwarded to base, so configurations made for different
  // sessions share one clock, codec and team checker and differ only in who is calling.
  sessionConfig(std::shared_ptr<const mdServerLocalConfig> base, SessionInfo session)
      : base_(std::move(base)), session_(std::make_shared<testing::FakeSessionGetter>(std::move(session))) {}
  std::shared_ptr<base::Clock> Clock() const override { return base_->Clock(); }
  std::shared_ptr<tarncodec::Codec> Codec() const override { return base_->Codec(); }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string& m) const override { return base_->MakeLogger(m); }
  MetadataVer MetadataVersion() const override { return base_->MetadataVersion(); }
  std::shared_ptr<const CryptoCommon> cryptoPure() const override { return base_->cryptoPure(); }
  std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const override { return session_; }
  std::shared_ptr<TeamMembershipChecker> teamMembershipChecker() const override {
    return base_->teamMembershipChecker();
  }

 private:
  std::shared_ptr<const mdServerLocalConfig> base_;
  std::shared_ptr<testing::FakeSessionGetter> session_;
};

// An in-memory server behind a TestMDServer, for remote clients of any device.
struct remoteWorld {
  // The factory lambda captures base by value, so the shared pointer it holds keeps the base
  // configuration alive for as long as the server may ask for another session's configuration.
  explicit remoteWorld(std::shared_ptr<const mdServerLocalConfig> base)
      : server(NewMDServerMemory(base).value(),
               [base](const SessionInfo& s) { return std::make_shared<sessionConfig>(base, s); }, base->Clock(),
               base->Codec()) {}
  TestMDServer server;
};

// A remote client as the local servers' suite sees one: copies are more
// clients of the same server, the test hooks reach the server's store.
class remoteUnderTest : public mdServerLocal {
 public:
  // The order matters: the device is added to the server before the client exists, so that no
  // authentication attempt can arrive ahead of it.
  remoteUnderTest(std::shared_ptr<remoteWorld> world, std::shared_ptr<const mdServerLocalConfig> config)
      : world_(std::move(world)) {
    // A cast to a reference throws std::bad_cast when the type does not match, so the suite has to
    // pass a TestLocalConfig. It is the source of both the session and the signer that the remote
    // client logs in with.
    const auto& local = dynamic_cast<const TestLocalConfig&>(*config);
    SessionInfo session = local.session().GetCurrentSession(base::Context::Background()).value();
    world_->server.devices().Add(session);
    // The client's pings and waits run on a clock of their own: the suite
    // moves its clock for the server's timestamps only.
    remoteConfig_ = std::make_shared<FakeMDServerRemoteConfig>(session, local.signer(),
                                                               std::make_shared<base::FakeClock>());
    // Carries the metadata version the suite chose over to the remote client's own configuration.
    remoteConfig_->maxVersion = config->MetadataVersion();
    client_ = NewMDServerRemote(remoteConfig_, world_->server.address(), rpc_testing::QuietLogFactory());
  }
  // If a test has already called Shutdown(), this is the second call on the same client, so the
  // client's Shutdown() has to bear being repeated.
  ~remoteUnderTest() override { client_->Shutdown(); }

  // This hook and getCurrentMergedHeadRevision go straight to the server's backing store without
  // RPC, so they leave no trace in the connection and do not depend on its state.
  base::Error addNewAssertionForTest(const oxbeam1::UID& uid, const oxbeam1::SocialAssertion& a) override {
    return world_->server.backing().addNewAssertionForTest(uid, a);
  }
  // The copy gets a connection, session and client clock of its own from the config passed in.
  // Just world_ is shared, so a revision put through one is stored where the other looks, while
  // shutting one down leaves the other's client running.
  std::shared_ptr<mdServerLocal> copy(std::shared_ptr<const mdServerLocalConfig> config) override {
    return std::make_shared<remoteUnderTest>(world_, std::move(config));
  }
  base::Result<tarnmd::Revision> getCurrentMergedHeadRevision(const base::Context& ctx, const tlf::ID& id) override {
    return world_->server.backing().getCurrentMergedHeadRevision(ctx, id);
  }
  // Answers from the wrapper's own flag, which Shutdown() sets; the client is not asked.
  bool isShutdown() override { return shutdown_; }

  // From here on the overrides hand arguments and results through unchanged, so what the suite
  // sees is the client's own behaviour.
  void CancelRegistration(const base::Context& ctx, const tlf::ID& id) override {
    client_->CancelRegistration(ctx, id);
  }
  base::ErrorHandOff CheckForRekeys(const base::Context& ctx) override { return client_->CheckForRekeys(ctx); }
  void CheckReachability(const base::Context& ctx) override { client_->CheckReachability(ctx); }
  void DisableRekeyUpdatesForTesting() override { client_->DisableRekeyUpdatesForTesting(); }
  void FastForwardBackoff() override { client_->FastForwardBackoff(); }
  base::Result<MDServerHead> GetForHandle(const base::Context& ctx, const tlf::Handle& h, MergeStatus m) override {
    return client_->GetForHandle(ctx, h, m);
  }
  base::Result<RootMetadataSignedPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                                MergeStatus m) override {
    return client_->GetForTLF(ctx, id, bid, m);
  }
  base::Result<KeyBundles> GetKeyBundles(const base::Context& ctx, const tlf::ID& id, const TLFWriterKeyBundleID& w,
                                         const TLFReaderKeyBundleID& r) override {
    return client_->GetKeyBundles(ctx, id, w, r);
  }
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) override {
    return client_->GetLatestHandleForTLF(ctx, id);
  }
  base::Result<std::vector<RootMetadataSignedPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                            const BranchID& bid, MergeStatus m, tarnmd::Revision start,
                                                            tarnmd::Revision stop) override {
    return client_->GetRange(ctx, id, bid, m, start, stop);
  }
  bool IsConnected() override { return client_->IsConnected(); }
  ServerTimeOffset OffsetFromServerTime() override { return client_->OffsetFromServerTime(); }
  base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) override {
    return client_->PruneBranch(ctx, id, bid);
  }
  base::Error Put(const base::Context& ctx, const RootMetadataSigned& md,
                  std::shared_ptr<const ExtraMetadata> extra) override {
    return client_->Put(ctx, md, std::move(extra));
  }
  void RefreshAuthToken(const base::Context& ctx) override { client_->RefreshAuthToken(ctx); }
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision head) override {
    return client_->RegisterForUpdate(ctx, id, head);
  }
  void Shutdown() override {
    // Set before the client stops, so another thread that asks during a slow shutdown already gets
    // true.
    shutdown_ = true;
    client_->Shutdown();
  }
  base::Result<bool> TruncateLock(const base::Context& ctx, const tlf::ID& id) override {
    return client_->TruncateLock(ctx, id);
  }
  base::Result<bool> TruncateUnlock(const base::Context& ctx, const tlf::ID& id) override {
    return client_->TruncateUnlock(ctx, id);
  }

 private:
  // Declared first and so destroyed last: the client and its configuration are released before
  // this object's hold on the server they talk to.
  std::shared_ptr<remoteWorld> world_;
  std::shared_ptr<FakeMDServerRemoteConfig> remoteConfig_;
  std::shared_ptr<MDServerRemote> client_;
  // Atomic because the suite runs with runsThreads set, so the flag may be read on one thread
  // while another shuts down.
  std::atomic<bool> shutdown_{false};
};

// Each call builds a new world, so two servers made by the factory share no data; clients of the
// same server come from copy(). The config is copied into the world first and moved only in the
// last statement, since both need it.
std::shared_ptr<mdServerLocal> MakeRemote(std::shared_ptr<const mdServerLocalConfig> config) {
  auto world = std::make_shared<remoteWorld>(config);
  return std::make_shared<remoteUnderTest>(std::move(world), std::move(config));
}

using testing::MDServerSuite;
// errorsAsTheServerMadeThem is false because errors reach this client through the RPC layer and
// not as the server's own objects.
INSTANTIATE_TEST_SUITE_P(Remote, MDServerSuite,
                         ::testing::Values(testing::MDServerFactory{
                             .name = "MDServerRemote", .make = MakeRemote, .errorsAsTheServerMadeThem = false, .runsThreads = true}));

}  // namespace
}  // namespace libtarn

namespace libtarn {
namespace {

using testing::FirstRevision;
using testing::KeysOf;
using testing::SignedRevision;
using testing::TestCrypto;

// One remote client of the laptop against a fresh server.
class MDServerRemoteTest : public ::testing::Test {
 protected:
  // The initializers rely on declaration order: laptop_, clock_ and checker_ come before base_,
  // and base_ before world_. No client is made here, so a test can still change the session, mode,
  // ping interval or injected errors before it calls Start().
  MDServerRemoteTest()
      : base_(std::make_shared<TestLocalConfig>(laptop_.Session(), clock_, checker_,
                                                MetadataVer::SegregatedKeyBundles, laptop_.signer)),
        world_(base_),
        config_(std::make_shared<FakeMDServerRemoteConfig>(laptop_.Session(), laptop_.signer, clock_)) {
    world_.server.devices().Add(laptop_.Session());
    // Tests that check the interval set their own before Start(). Even with this value the client
    // still sends a first ping on connecting, which PingTimesOut waits for.
    world_.server.setPingInterval(0);
  }
  ~MDServerRemoteTest() override {
    // client_ is still null if a test ends before Start().
    if (client_) client_->Shutdown();
  }

  // Meant to be called once per test: a second call would replace client_ without shutting the
  // first client down.
  void Start() { client_ = NewMDServerRemote(config_, world_.server.address(), rpc_testing::QuietLogFactory()); }
  testing::CallLog& calls() { return world_.server.log(); }
  // Makes a call from the server to the connected client and returns the client's answer, so an
  // error here is how the client's handler replied.
  base::Error Announce(const std::string& method, const auto& arg) {
    return world_.server.callClient(method, codec::ValueRef::Of(arg));
  }
  tlf::Handle PrivateHandle() const {
    return *tlf::MakeHandle({laptop_.uid().AsUserOrTeam()}, {}, {}, {}, {});
  }
  // A private folder with its first revision.
  tlf::ID MakeFolder() {
    // Needs a started client. Asking for the handle yields the folder's ID, and the first revision
    // is then built for that ID and put. The signed revision stays in first_, where later steps
    // take its metadata, extra and key bundle IDs from.
    auto head = client_->GetForHandle(ctx_, PrivateHandle(), MergeStatus::Merged);
    EXPECT_TRUE(head.ok()) << head.error().Message();
    first_ = FirstRevision(head->id, PrivateHandle(), laptop_, KeysOf({laptop_.device}));
    EXPECT_FALSE(client_->Put(ctx_, first_.rmds, first_.extra));
    return head->id;
  }
  bool Connected() {
    // Looks at the newest notification and not the first, so failed attempts before the successful
    // one do not matter.
    return config_->notifications.waitFor([](const auto& n) {
      return !n.empty() && n.back().StatusCode == oxbeam1::FSStatusCode::START;
    });
  }

  const base::Context ctx_ = base::Context::Background();
  const SigningDevice laptop_ = MakeSigningDevice(1, "alice-laptop");
  // Shared by the server and the client's configuration, unlike in remoteUnderTest. Timers on it
  // fire when a test calls Advance, so a test must first make sure that the timer it wants is
  // armed.
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<testing::FixedTeamChecker> checker_ = std::make_shared<testing::FixedTeamChecker>();
  std::shared_ptr<TestLocalConfig> base_;
  remoteWorld world_;
  std::shared_ptr<FakeMDServerRemoteConfig> config_;
  std::shared_ptr<MDServerRemote> client_;
  SignedRevision first_;
};

TEST_F(MDServerRemoteTest, ConnectsAnonymouslyWithoutASession) {
  // Has to come before Start(), because the first connection attempt already asks for the session.
  // Having none is not a connection error: the client connects but skips the challenge.
  config_->session().Fail(NoCurrentSessionError());
  world_.server.setPingInterval(3);  // never asked: nobody authenticates
  Start();
  ASSERT_TRUE(Connected());
  EXPECT_TRUE(config_->logs().Contains("Logged-out user"));
  auto statuses = config_->statuses.values();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].first, "md-server");
  EXPECT_FALSE(statuses[0].second) << "the status is cleared";
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(client_->TruncateLock(ctx_, {}).error()))
      << "the server serves nothing to an anonymous client";
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_FALSE(client_->getIsAuthenticated());
  EXPECT_EQ(calls().count("getChallenge"), 0);
  // The first ping comes without the clock moving. Waiting for it first means that the second can
  // be put down to the 10 s step.
  ASSERT_TRUE(calls().waitFor("ping2", 1));
  clock_->Advance(base::kSecond * 10);
  EXPECT_TRUE(calls().waitFor("ping2", 2)) << "every 10 s while nobody is logged in";
}

TEST_F(MDServerRemoteTest, AuthenticatesAndAsksForRekeysOnce) {
  const tlf::ID a = testing::TestTlfID(tlf::Type::Private);
  const tlf::ID b = testing::TestTlfID(tlf::Type::Public);
  // Set before Start() because a successful authentication asks for these folders straight away.
  world_.server.setFoldersToRekey({a, b});
  world_.server.setPingInterval(7);
  Start();
  ASSERT_TRUE(Connected());
  EXPECT_TRUE(client_->getIsAuthenticated());
  ASSERT_TRUE(config_->rekeys.waitForCount(2));
  EXPECT_EQ(config_->rekeys.values(), (std::vector<tlf::ID>{a, b}));
  EXPECT_EQ(calls().count("getFoldersForRekey"), 1);
  ASSERT_TRUE(calls().waitFor("ping2", 1));
  clock_->Advance(base::kSecond * 7);
  EXPECT_TRUE(calls().waitFor("ping2", 2)) << "at the server's interval";

  // The counts are running totals. Connecting made 1 request; a refresh while authenticated adds
  // none; a refused one clears the authenticated state and adds none; the next success goes from
  // unauthenticated to authenticated and so makes the second.
  struct Step {
    const char* name;
    base::Error refuse;
    int wantRekeyRequests;
  } steps[] = {
      {"a refresh while authenticated", {}, 1},
      {"a failed refresh", tarnmd::ServerErrorUnauthorized(), 1},
      {"the refresh after it", {}, 2},
  };
  for (const Step& s : steps) {
    world_.server.setAuthError(s.refuse);
    client_->RefreshAuthToken(ctx_);
    EXPECT_EQ(client_->getIsAuthenticated(), !s.refuse) << s.name;
    EXPECT_EQ(calls().count("getFoldersForRekey"), s.wantRekeyRequests) << s.name;
  }
  EXPECT_TRUE(client_->IsConnected()) << "a failed refresh keeps the connection";

  // The context key marks a call as coming from within an authentication. The count of 4 is one
  // from connecting and one for each of the three steps above, so this call added nothing.
  client_->RefreshAuthToken(ctx_.WithValue(ctxMDServerResetKey, std::string("1")));
  EXPECT_TRUE(config_->logs().Contains("Avoiding resetAuth recursion"));
  EXPECT_EQ(calls().count("authenticate"), 4) << "a refresh inside an authentication does nothing";
}

TEST_F(MDServerRemoteTest, SingleOpModeNeverAsksForRekeys) {
  config_->mode = InitMode::SingleOp;
  Start();
  ASSERT_TRUE(Connected());
  EXPECT_TRUE(client_->getIsAuthenticated());
  EXPECT_EQ(calls().count("getFoldersForRekey"), 0);
  // In this mode the hand-off comes back already resolved, whereas otherwise the clock has to move
  // 5 s first.
  auto checked = client_->CheckForRekeys(ctx_);
  EXPECT_TRUE(checked.Ready().IsSet()) << "answers at once";
  EXPECT_TRUE(checked.Take(ctx_).ok());
}

TEST_F(MDServerRemoteTest, RefusedTokenRetriesEveryTwoSeconds) {
  world_.server.setAuthError(tarnmd::ServerErrorUnauthorized());
  // The attempt's status comes last, once the token's renewal is stopped;
  // then the rekey timer and the wait before the next attempt are armed.
  auto failedAttempt = [this](size_t n) {
    // Counts just the statuses that carry an error, since the list also holds cleared ones. n is a
    // running total over the whole test, not the number of new failures.
    ASSERT_TRUE(config_->statuses.waitFor([n](const auto& all) {
      size_t failed = 0;
      for (const auto& s : all) failed += s.second ? 1 : 0;
      return failed >= n;
    }));
    // Moving the clock before the retry wait is armed would lose the 2 s: the timer would then
    // start from the later time and no further attempt would come.
    ASSERT_TRUE(clock_->WaitForTimers(2));
    clock_->Advance(base::kSecond * 2);
  };
  Start();
  failedAttempt(1);
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(config_->statuses.values().back().second));
  EXPECT_TRUE(config_->logs().Contains("MDServerRemote: connection error: "));
  EXPECT_TRUE(config_->logs().Contains("authentication error: "));
  ASSERT_TRUE(calls().waitFor("authenticate", 2)) << "tried again 2 s later";
  EXPECT_FALSE(client_->IsConnected());
  // The second attempt is refused too before the server lets the third in.
  ASSERT_TRUE(config_->statuses.waitFor([](const auto& all) {
    size_t failed = 0;
    for (const auto& s : all) failed += s.second ? 1 : 0;
    return failed >= 2;
  }));
  world_.server.setAuthError({});
  // The second failure is already recorded, so this goes on to wait for the timers and then ends
  // the pause before the third attempt.
  failedAttempt(2);
  EXPECT_TRUE(Connected());
  EXPECT_TRUE(client_->getIsAuthenticated());
}

TEST_F(MDServerRemoteTest, ServerClockFromPings) {
  // Set before Start() so that the ping sent on connecting is the one that fails.
  calls().fail("ping2", tarnmd::ServerError());
  Start();
  ASSERT_TRUE(config_->logs().WaitFor("MDServerRemote: ping error", 1));
  EXPECT_FALSE(client_->OffsetFromServerTime().known) << "unknown before the first good ping";
  calls().fail("ping2", {});

  // The samples build on each other and must stay in this order. The client takes the server's
  // reading as made halfway through the round trip, but here the whole delay falls on one side of
  // it, so the offset is half the delay: 8 s gives 4 s, 5 s gives 2.5 s. One nanosecond over 5 s
  // is ignored, which leaves the previous 2.5 s in place.
  struct Sample {
    const char* name;
    base::Duration roundTrip;
    base::Duration wantOffset;
  } samples[] = {
      // The first sample counts whatever its round trip.
      {"the first sample", base::kSecond * 8, base::kSecond * 4},
      {"a trusted round trip", base::kSecond * 2, base::kSecond},
      {"just trusted", base::kSecond * 5, base::kMillisecond * 2500},
      {"too slow while the offset is positive", base::kSecond * 5 + base::Duration(1), base::kMillisecond * 2500},
  };
  for (const Sample& s : samples) {
    // The clock moves while the server handles the ping, so the client measures exactly this round
    // trip without any real waiting.
    world_.server.onPing([this, d = s.roundTrip] { clock_->Advance(d); });
    client_->pingOnce(ctx_);
    ServerTimeOffset got = client_->OffsetFromServerTime();
    EXPECT_TRUE(got.known) << s.name;
    EXPECT_EQ(got.offset, s.wantOffset) << s.name;
  }
}

// A ping that reaches its time limit on a connection that is up.
void PingTimesOut(MDServerRemote& client, TestMDServer& server, base::FakeClock& clock) {
  // The ping sent on connecting has to be through first, or the hook below could hold that one
  // instead of the ping made here.
  ASSERT_TRUE(server.log().waitFor("ping2", 1));
  base::Event release;
  // Holds the ping at the server until release is set. The 30 s limit keeps a failing run from
  // blocking the server's handler for good.
  server.onPing([release] { (void)release.WaitFor(base::kSecond * 30); });
  // The time limit runs on the fake clock, so it expires at the Advance below and not through real
  // delay.
  auto [ctx, cancel] = base::Context::Background().WithTimeout(kMDServerPingTimeout, clock);
  std::thread ping([&client, ctx = ctx] { client.pingOnce(ctx); });
  // The limit must pass while the call is in flight, so the clock stays still until the server has
  // the ping.
  ASSERT_TRUE(server.log().waitFor("ping2", 2));
  clock.Advance(kMDServerPingTimeout);
  // Joined before release is set: the ping has to return because its time ran out, not because an
  // answer came.
  ping.join();
  release.Set();
  // Lets the pings that follow, such as one from a rebuilt connection, be answered at once.
  server.onPing(nullptr);
  cancel();
}

TEST_F(MDServerRemoteTest, RetriesOnlyThrottlingAndProbesItsServer) {
  Start();
  ASSERT_TRUE(Connected());
  // The two questions differ. A throttled command is sent again, a refused token does not repeat
  // the command but does allow another connection attempt, and a cancelled input ends both.
  struct Case {
    base::Error err;
    bool retry, retryConnect;
  } cases[] = {
      {tarnmd::ServerErrorThrottle(base::NewError("slow down")), true, true},
      {tarnmd::ServerErrorUnauthorized(), false, true},
      {libob::InputCanceledError(), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_->ShouldRetry("oxbeam.1.metadata.getMetadata", c.err), c.retry) << c.err.Message();
    EXPECT_EQ(client_->ShouldRetryOnConnect(c.err), c.retryConnect) << c.err.Message();
  }

  client_->CheckReachability(ctx_);
  EXPECT_FALSE(config_->logs().Contains("CheckReachability(): failed")) << "a server that answers is left alone";
  // The one authentication is from connecting, so the check did not build a new connection.
  EXPECT_EQ(calls().count("authenticate"), 1);

  // Nothing listens on port 1: a client that never authenticated keeps its connection.
  std::shared_ptr<MDServerRemote> lost = NewMDServerRemote(config_, "localhost:1", rpc_testing::QuietLogFactory());
  lost->CheckReachability(ctx_);
  EXPECT_TRUE(config_->logs().Contains("MDServerRemote: CheckReachability(): failed to connect ("));
  EXPECT_TRUE(config_->logs().Contains("), but not reconnecting"));
  // The destructor shuts down client_ alone, so this extra client has to be stopped here, while
  // config_ is still there for it.
  lost->Shutdown();
}

TEST_F(MDServerRemoteTest, PingTimeoutRebuildsAnAuthenticatedConnection) {
  Start();
  ASSERT_TRUE(Connected());
  PingTimesOut(*client_, world_.server, *clock_);
  EXPECT_TRUE(config_->logs().Contains("Ping timeout -- reinitializing connection"));
  // The first authentication came from Start(), so the second shows that the connection was built
  // anew.
  EXPECT_TRUE(calls().waitFor("authenticate", 2)) << "a new connection authenticates";
}

TEST_F(MDServerRemoteTest, PingTimeoutKeepsAnAnonymousConnection) {
  // The same timeout as in the test above; the missing session alone makes the client keep its
  // connection.
  config_->session().Fail(NoCurrentSessionError());
  Start();
  ASSERT_TRUE(Connected());
  PingTimesOut(*client_, world_.server, *clock_);
  EXPECT_TRUE(config_->logs().Contains("Ping timeout but not reinitializing"));
  EXPECT_TRUE(client_->IsConnected());
}

TEST_F(MDServerRemoteTest, RegistrationsAnswerOnce) {
  Start();
  const tlf::ID folder = MakeFolder();
  // The folder is at revision 1 and the announcements carry revision 2, so each one reports
  // something newer than the registered head.
  const tarnmd::Revision head{1};
  auto announce = [&](const std::string& id) {
    return Announce("metadataUpdate", oxbeam1::MetadataUpdateArg{.FolderID = id, .Revision = 2});
  };

  auto first = client_->RegisterForUpdate(ctx_, folder, head);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_FALSE(first->Ready().IsSet());
  ASSERT_FALSE(announce(folder.String()));
  EXPECT_TRUE(first->Take(ctx_).ok()) << "an announcement resolves the registration";
  EXPECT_EQ(calls().count("registerForUpdates"), 1);

  auto cancelled = client_->RegisterForUpdate(ctx_, folder, head);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(calls().count("registerForUpdates"), 2) << "a resolved registration is sent anew";
  client_->CancelRegistration(ctx_, folder);
  EXPECT_EQ(cancelled->Take(ctx_).error().Message(), "Registration canceled");
  // Cancelling answers the local waiter but keeps the entry, because the server still holds its
  // registration. Registering again takes that entry over, which is why the count stays at 2.
  auto again = client_->RegisterForUpdate(ctx_, folder, head);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(calls().count("registerForUpdates"), 2) << "the server's registration is still outstanding";
  ASSERT_FALSE(announce(folder.String()));
  EXPECT_TRUE(again->Take(ctx_).ok());

  auto dropped = client_->RegisterForUpdate(ctx_, folder, head);
  ASSERT_TRUE(dropped.ok());
  client_->CancelRegistration(ctx_, folder);
  ASSERT_FALSE(announce(folder.String())) << "a cancelled registration takes the announcement silently";
  EXPECT_EQ(dropped->Take(ctx_).error().Message(), "Registration canceled");
  // The running total goes to 3 with the dropped registration and to 4 here, since the
  // announcement used up the cancelled entry and the server has to be asked again.
  ASSERT_TRUE(client_->RegisterForUpdate(ctx_, folder, head).ok());
  EXPECT_EQ(calls().count("registerForUpdates"), 4) << "the announcement ended the cancelled entry";

  EXPECT_FALSE(announce(testing::TestTlfID(tlf::Type::Public).String())) << "nobody registered: no error";
  EXPECT_TRUE(announce("not a folder")) << "a folder ID that does not parse";

  // A lost connection: the next command's reconnect drops every registration first.
  auto dropConnection = [&] {
    // Read before the connections are closed, so that the wait below is for the reset this drop
    // causes and not an earlier one.
    const size_t resets = config_->queueResets.values().size();
    world_.server.closeConnections();
    auto [cut, cancel] = ctx_.WithCancel();
    // The command runs on its own thread because it blocks until the reconnect is done, and that
    // needs the clock to be moved here. Its result does not matter; it just makes the client
    // notice the loss.
    std::thread command([this, &folder, cut = cut] { (void)client_->TruncateLock(cut, folder); });
    EXPECT_TRUE(config_->queueResets.waitForCount(resets + 1));
    // Then the rekey timer and the random reconnect delay are armed; end the delay.
    EXPECT_TRUE(clock_->WaitForTimers(2));
    // The delay is random within this window, so moving the clock by the whole window ends it
    // whatever was drawn.
    clock_->Advance(kMDServerInitialReconnectWindow);
    command.join();
    cancel();
  };
  client_->CancelRegistration(ctx_, folder);
  dropConnection();
  auto lost = client_->RegisterForUpdate(ctx_, folder, head);
  ASSERT_TRUE(lost.ok()) << lost.error().Message();
  EXPECT_EQ(calls().count("registerForUpdates"), 5) << "a cancelled entry does not outlive a reconnect";
  dropConnection();
  EXPECT_TRUE(base::isType<MDServerDisconnected>(lost->Take(ctx_).error()));
  EXPECT_TRUE(config_->logs().Contains("MDServerRemote is disconnected"));

  calls().fail("registerForUpdates", tarnmd::ServerErrorUnauthorized());
  auto refused = client_->RegisterForUpdate(ctx_, folder, head);
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(refused.error()));
  calls().fail("registerForUpdates", {});
  // Read after the refusal, so the check holds whether or not the log counts a call that was made
  // to fail.
  const int sent = calls().count("registerForUpdates");
  ASSERT_TRUE(client_->RegisterForUpdate(ctx_, folder, head).ok());
  EXPECT_EQ(calls().count("registerForUpdates"), sent + 1) << "a refused registration leaves no entry";
}

TEST_F(MDServerRemoteTest, RekeyNotices) {
  Start();
  ASSERT_TRUE(Connected());
  const tlf::ID a = testing::TestTlfID(tlf::Type::Private);
  const tlf::ID b = testing::TestTlfID(tlf::Type::Public);
  ASSERT_FALSE(Announce("folderNeedsRekey", oxbeam1::FolderNeedsRekeyArg{.FolderID = a.String(), .Revision = 1}));
  EXPECT_TRUE(Announce("folderNeedsRekey", oxbeam1::FolderNeedsRekeyArg{.FolderID = "x", .Revision = 1}));
  oxbeam1::FoldersNeedRekeyArg many;
  // The bad ID sits in the middle on purpose: b before it is enqueued and a after it is not. The a
  // in the expected list comes from the single notice above.
  many.Requests = {{.FolderID = b.String(), .Revision = 1}, {.FolderID = "x", .Revision = 1},
                   {.FolderID = a.String(), .Revision = 1}};
  EXPECT_TRUE(Announce("foldersNeedRekey", many)) << "the bad folder ID is the answer";
  EXPECT_EQ(config_->rekeys.values(), (std::vector<tlf::ID>{a, b})) << "the folders before it stay enqueued";

  client_->DisableRekeyUpdatesForTesting();
  ASSERT_FALSE(Announce("folderNeedsRekey", oxbeam1::FolderNeedsRekeyArg{.FolderID = a.String(), .Revision = 1}));
  // The batch still holds the bad ID that was answered with an error before, so getting no error
  // now shows that it was not looked at.
  ASSERT_FALSE(Announce("foldersNeedRekey", many)) << "squelched notices are not even parsed";
  EXPECT_EQ(config_->rekeys.values().size(), 2u);
  EXPECT_TRUE(config_->logs().Contains("MDServerRemote: rekey updates squelched for testing"));
}

TEST(RekeyDelayTest, SpansHalfAnHourToAnHourAndAHalf) {
  EXPECT_EQ(rekeyDelayForByte(0), base::kSecond * 1800);
  // One step is 3600 s / 255 cut to whole nanoseconds, 14,117,647,058 ns. Multiplied by 255 and
  // added to 1800 s, it ends 210 ns short of 5400 s.
  EXPECT_EQ(rekeyDelayForByte(255), base::Duration(5'399'999'999'790));
  EXPECT_EQ(rekeyDelayForByte(1), base::kSecond * 1800 + base::Duration(14'117'647'058));
}

TEST_F(MDServerRemoteTest, CheckForRekeysAnswersAfterFiveSeconds) {
  Start();
  ASSERT_TRUE(Connected());
  // Connecting has already asked for rekeys, so the check at the end is against this count and not
  // zero.
  const int before = calls().count("getFoldersForRekey");
  auto checked = client_->CheckForRekeys(ctx_);
  auto [done, cancel] = ctx_.WithCancel();
  auto abandoned = client_->CheckForRekeys(done);
  cancel();
  clock_->Advance(base::kSecond * 4);
  EXPECT_FALSE(checked.Ready().IsSet());
  clock_->Advance(base::kSecond);
  EXPECT_TRUE(checked.Take(ctx_).ok());
  EXPECT_EQ(abandoned.Take(ctx_).error(), base::ContextCanceled());
  // Two checks were made but one request went out: the one whose context was cancelled before the
  // delay passed did not reach the server.
  EXPECT_EQ(calls().count("getFoldersForRekey"), before + 1);
}

// A check's timer goes once it fired: a client that checks every so often
// does not pile them up until shutdown.
TEST_F(MDServerRemoteTest, CheckForRekeysKeepsNoTimerOnceTheCheckRan) {
  Start();
  ASSERT_TRUE(Connected());
  std::vector<base::ErrorHandOff> checks;
  for (int i = 0; i < 3; ++i) checks.push_back(client_->CheckForRekeys(ctx_));
  EXPECT_EQ(client_->PendingRekeyChecks(), 3u);
  clock_->Advance(kCheckForRekeysDelay);
  // Taking the answers waits for the checks to finish. Reading the pending count right after is
  // sound only if a check's timer is dropped before its hand-off resolves, an order the client has
  // to keep.
  for (base::ErrorHandOff& c : checks) ASSERT_TRUE(c.Take(ctx_).ok());
  EXPECT_EQ(client_->PendingRekeyChecks(), 0u);
  auto later = client_->CheckForRekeys(ctx_);
  EXPECT_EQ(client_->PendingRekeyChecks(), 1u);
  clock_->Advance(kCheckForRekeysDelay);
  ASSERT_TRUE(later.Take(ctx_).ok());
  EXPECT_EQ(client_->PendingRekeyChecks(), 0u);
}

// An extra of a kind no version knows.
class strangeExtra : public ExtraMetadata {
 public:
  base::Result<std::shared_ptr<ExtraMetadata>> DeepCopy(const tarncodec::Codec&) const override {
    return std::shared_ptr<ExtraMetadata>(std::make_shared<strangeExtra>());
  }
  base::Result<std::shared_ptr<ExtraMetadata>> MakeSuccessorCopy(const tarncodec::Codec& c) const override {
    return DeepCopy(c);
  }
  // Reports a version that does exist, so a refusal has to come from the type of the extra and not
  // from its version.
  MetadataVer MetadataVersion() const override { return MetadataVer::SegregatedKeyBundles; }
};

TEST_F(MDServerRemoteTest, PutRefusesExtrasItCannotSend) {
  Start();
  const tlf::ID folder = MakeFolder();
  std::shared_ptr<MutableBareRootMetadata> v2 =
      MakeInitialBareRootMetadata(MetadataVer::InitialExtra, folder, PrivateHandle()).value();
  // Signed without an extra, as metadata of this version carries none. Pairing it with
  // first_.extra below is the mismatch under test.
  const SignedRevision old = testing::SignAs(v2, nullptr, laptop_);
  // MakeFolder has already put one revision, so the check at the end compares with this count.
  const int puts = calls().count("putMetadata");
  struct Case {
    const RootMetadataSigned* md;
    std::shared_ptr<const ExtraMetadata> extra;
    std::string want;
  } cases[] = {
      {&old.rmds, first_.extra, "Unexpected non-nil extra: "},
      {&first_.rmds, std::make_shared<strangeExtra>(), "Extra of unexpected type "},
  };
  for (const Case& c : cases) {
    base::Error err = client_->Put(ctx_, *c.md, c.extra);
    // rfind with position 0 matches at the start alone, making this a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(err.Message().rfind(c.want, 0), 0u) << err.Message();
  }
  EXPECT_EQ(calls().count("putMetadata"), puts) << "nothing was sent";
}

TEST_F(MDServerRemoteTest, KeyBundleAnswersAreChecked) {
  Start();
  const tlf::ID folder = MakeFolder();
  const TLFWriterKeyBundleID wkbID = first_.md->GetTLFWriterKeyBundleID();
  const TLFReaderKeyBundleID rkbID = first_.md->GetTLFReaderKeyBundleID();
  const TLFWriterKeyBundleV3& stored = static_cast<const ExtraMetadataV3&>(*first_.extra).GetWriterKeyBundle();
  // Starts as a copy of the stored bundle and loses its ephemeral keys, so it is still well formed
  // but gets a different ID.
  TLFWriterKeyBundleV3 otherW = stored;
  otherW.TLFEphemeralPublicKeys.clear();
  TLFReaderKeyBundleV3 otherR;
  otherR.Keys = stored.Keys;
  const base::Bytes otherWBytes = *TestCodec()->Encode(otherW);
  const base::Bytes otherRBytes = *TestCodec()->Encode(otherR);
  // IDs are computed from the bundles' contents, so the expected messages can name exactly what
  // the client should arrive at by itself.
  const TLFWriterKeyBundleID otherWID = *MakeTLFWriterKeyBundleID(TestCrypto(), otherW);
  const TLFReaderKeyBundleID otherRID = *MakeTLFReaderKeyBundleID(TestCrypto(), otherR);
  // Each change is applied to the server's answer. The version 4 case also carries a bundle with
  // the wrong ID, yet the version error is wanted, so the version is checked before the ID. In the
  // reader cases the writer bundle is left untouched, which is how an already accepted half gets
  // discarded.
  struct Case {
    const char* name;
    std::function<void(oxbeam1::KeyBundleResponse&)> change;
    std::string want;
  } cases[] = {
      {"a writer bundle of another version", [](auto& r) { r.WriterBundle.Version = 2; },
       "Unsupported writer bundle version: 2"},
      {"a reader bundle of another version", [&](auto& r) { r.ReaderBundle = {.Version = 4, .Bundle = otherRBytes}; },
       "Unsupported reader bundle version: 4"},
      {"another writer bundle", [&](auto& r) { r.WriterBundle.Bundle = otherWBytes; },
       "Expected writer bundle ID " + wkbID.String() + ", got: " + otherWID.String()},
      {"another reader bundle", [&](auto& r) { r.ReaderBundle = {.Version = 3, .Bundle = otherRBytes}; },
       "Expected reader bundle ID " + rkbID.String() + ", got: " + otherRID.String()},
  };
  for (const Case& c : cases) {
    world_.server.onKeyBundles(c.change);
    base::Result<KeyBundles> got = client_->GetKeyBundles(ctx_, folder, wkbID, rkbID);
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
    EXPECT_FALSE(got.has_value()) << c.name << ": no bundle at all, not even a writer bundle that passed";
  }
  // With the hook gone the same request succeeds, so the errors above came from the altered
  // answers and not from the IDs asked for.
  world_.server.onKeyBundles(nullptr);
  base::Result<KeyBundles> got = client_->GetKeyBundles(ctx_, folder, wkbID, rkbID);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_NE(got->wkb, nullptr);
}

TEST_F(MDServerRemoteTest, KeyHalvesByUserDeviceAndID) {
  Start();
  const tarncrypto::CryptPublicKey device = laptop_.device.pub();
  const tarncrypto::TLFCryptKeyServerHalf half(tarncrypto::Byte32{7, 7, 7});
  UserDeviceKeyServerHalves halves;
  halves[laptop_.uid()][device] = half;
  ASSERT_FALSE(client_->PutTLFCryptKeyServerHalves(ctx_, halves));
  // The put carries no ID. The test derives it from user, device and half, and the lookup works
  // only if the server arrives at the same one.
  const TLFCryptKeyServerHalfID id{TestCrypto().GetTLFCryptKeyServerHalfID(laptop_.uid(), device, half).value()};
  auto got = client_->GetTLFCryptKeyServerHalf(ctx_, id, device);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, half);
  ASSERT_FALSE(client_->DeleteTLFCryptKeyServerHalf(ctx_, laptop_.uid(), device, id));
  EXPECT_TRUE(client_->GetTLFCryptKeyServerHalf(ctx_, id, device).error());
  // Taken after the first put so that the empty one can be seen as exactly one more call.
  const int puts = calls().count("putKeys");
  EXPECT_FALSE(client_->PutTLFCryptKeyServerHalves(ctx_, {}));
  EXPECT_EQ(calls().count("putKeys"), puts + 1) << "an empty map is still sent";
}

}  // namespace
}  // namespace libtarn
