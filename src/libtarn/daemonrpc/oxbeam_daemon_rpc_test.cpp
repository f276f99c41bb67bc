// The service client against a fake local service on a real Unix socket: the
// connect sequence, the caches and what empties them, the key and team
// processing, identify, notifications, and the requests the service makes.
#include "libtarn/daemonrpc/oxbeam_daemon_rpc.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/event.h"
#include "base/testing/background.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/sig_errors.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/daemonrpc/oxbeam_service_base.h"
#include "libtarn/daemonrpc/testing/daemon_fixture.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/background_work.h"
#include "libtarn/facade/testing/fake_tarn_ops.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/testing/local_config.h"
#include "logger/single_context.h"
#include "logger/testing/recording_sink.h"
#include "protocol/oxbeam1/config.h"
#include "protocol/oxbeam1/testing/served_fakes.h"
#include "protocol/oxbeam1/zevedadu.h"

namespace libtarn {
namespace {

using base::testing::kCtx;
// Full wire names, as Count and ArgOf take them. Serve takes the last two parts separately, so the
// handler served as "session" and "currentSession" is counted as
// "oxbeam.1.session.currentSession".
const std::string kSession = "oxbeam.1.session.currentSession";
const std::string kUser = "oxbeam.1.user.loadUserPlusKeys";
const std::string kTeam = "oxbeam.1.teams.loadTeamPlusApplicationKeys";
const std::string kRoot = "oxbeam.1.teams.getTeamRootID";
const std::string& kHello = testing::kHelloMethod;

// The key ID must come out the same on each call with one name: the tests serve SibKID("u1") in
// one place and compare the client's answer with a fresh SibKID("u1") in another. SibKID stands
// for verifying keys, SubKID for encryption keys.
oxbeam1::KID SibKID(const std::string& name) { return MakeLocalUserVerifyingKeyOrBust(name).KID(); }
oxbeam1::KID SubKID(const std::string& name) { return MakeLocalUserCryptPublicKeyOrBust(name).KID(); }

// Takes the text of root team 7 and swaps its last two characters, which is enough for the client
// to treat the ID as a subteam: loading plain team 7 sends no root request, loading this one does.
// The fake service names team 7 as the root, so the two belong together.
oxbeam1::TeamID Subteam() {
  std::string text = oxbeam1::MakeTestTeamID(7).String();
  text.replace(text.size() - 2, 2, "25");
  return oxbeam1::TeamIDFromString(text).value();
}

// The handlers capture this and read the answer fields at call time, so a test may change a field
// after Start and the next request sees it. What the client has cached does not change with it.
class OxbeamDaemonRPCTest : public testing::DaemonTest {
 protected:
  OxbeamDaemonRPCTest() {
    service_.Serve<oxbeam1::CurrentSessionArg>("session", "currentSession", [this](const auto&) {
      return base::Result<oxbeam1::Session>(session_);
    });
    service_.Serve<oxbeam1::LoadUserPlusKeysArg>("user", "loadUserPlusKeys",
                                                 [this](const auto&) { return base::Result<oxbeam1::UserPlusKeys>(upk_); });
    // Works on a copy of team_. A nil Id is filled from the request, so that any team asked for
    // passes the client's ID check; writing it into team_ itself would pin the first ID and fail a
    // later load of another team. A test that wants a mismatch sets team_.Id.
    service_.Serve<oxbeam1::LoadTeamPlusApplicationKeysArg>("teams", "loadTeamPlusApplicationKeys", [this](const auto& a) {
      oxbeam1::TeamPlusApplicationKeys t = team_;
      if (t.Id.IsNil()) t.Id = a.Id;
      return base::Result<oxbeam1::TeamPlusApplicationKeys>(t);
    });
    service_.Serve<oxbeam1::GetTeamRootIDArg>("teams", "getTeamRootID", [](const auto&) {
      return base::Result<oxbeam1::TeamID>(oxbeam1::MakeTestTeamID(7));
    });
    // Sends the result and the error together, because Identify has to use the name and ID even
    // when the error says that the sig chain is missing. The Resolve3 handler below sends one or
    // the other.
    service_.Serve<oxbeam1::IdentifyLiteArg>("identify", "identifyLite", [this](const auto&) {
      return base::Result<oxbeam1::IdentifyLiteRes>(lite_, identifyErr_);
    });
    service_.Serve<oxbeam1::Resolve3Arg>("identify", "Resolve3", [this](const auto&) {
      if (identifyErr_) return base::Result<oxbeam1::UserOrTeamLite>(identifyErr_);
      return base::Result<oxbeam1::UserOrTeamLite>(lite_.Ul);
    });
    service_.Serve<oxbeam1::FSEventArg>("tarn", "FSEvent", [](const auto&) { return base::Error(); });
    // The upper-case name is deliberate input: the tests expect "u1" back, so the client has to
    // normalize what the service sends. Filling session_ after the handler is registered is fine,
    // as the handler reads it per call.
    session_ = {.Uid = oxbeam1::MakeTestUID(1), .Username = "U1", .DeviceSubkeyKid = SubKID("u1"),
                .DeviceSibkeyKid = SibKID("u1")};
  }
  // StopAll has to run here and not be left to the base class: the answer fields below are
  // destroyed before the base destructor starts, and the handlers still point at them.
  ~OxbeamDaemonRPCTest() override { StopAll(); }

  oxbeam1::Session session_;
  oxbeam1::UserPlusKeys upk_;
  oxbeam1::TeamPlusApplicationKeys team_;
  oxbeam1::IdentifyLiteRes lite_;
  // Shared by the identifyLite and Resolve3 handlers; while it is unset both succeed.
  base::Error identifyErr_;
};

TEST_F(OxbeamDaemonRPCTest, EveryConnectAsksForTheSixChannelsAndSaysHelloAsTarn) {
  Start();
  const auto channels = service_.ArgOf<oxbeam1::SetNotificationsArg>("oxbeam.1.notifyCtl.setNotifications").Channels;
  oxbeam1::NotificationChannels want;
  want.Session = want.Paperkeys = want.Keyfamily = want.Tarnrequest = want.Reachability = want.Team = true;
  // Compares the whole struct, so an extra channel fails the test just as a missing one does.
  EXPECT_EQ(channels, want);
  const oxbeam1::ClientDetails hello = service_.ArgOf<oxbeam1::HelloIAmArg>(kHello).Details;
  EXPECT_EQ(hello.ClientType, oxbeam1::ClientType::TARN);
  // Client and fake service share the test process, so the expected pid is the test's own.
  EXPECT_EQ(hello.Pid, static_cast<int32_t>(getpid()));
  EXPECT_FALSE(hello.Version.empty());

  // The service drops the pipe: the next call reconnects, repeats the whole
  // sequence over the new link, and finds the caches empty.
  ASSERT_TRUE(daemon_->CurrentSession(kCtx, 0).ok());
  service_.CloseConnections();
  // A base::Error is true when it holds a failure, so ASSERT_FALSE means success. Notify does the
  // reconnecting here because it leaves the session count alone: the second session request below
  // can then come only from the emptied cache.
  ASSERT_FALSE(daemon_->Notify(kCtx, {.Filename = "a"}));
  EXPECT_EQ(service_.Count(kHello), 2);
  ASSERT_TRUE(daemon_->CurrentSession(kCtx, 0).ok());
  EXPECT_EQ(service_.Count(kSession), 2);
  EXPECT_TRUE(sink().Contains("OxbeamDaemonRPC is disconnected"));
}

TEST_F(OxbeamDaemonRPCTest, TheServiceReachesTheServedProtocolsAndZevedaDUOnlyWhenGiven) {
  auto zevedadu = std::make_shared<oxbeam1::testing::FakeZevedaDU>();
  Start([zevedadu](Config&) { return zevedadu; });
  // The link runs both ways: Program is the service's end, used to call the protocols that the
  // client serves on the same connection.
  std::shared_ptr<rpc::GenericClient> program = service_.Program();
  ASSERT_NE(program, nullptr);
  base::Result<oxbeam1::Reachability> r = oxbeam1::ReachabilityClient(program).CheckReachability(kCtx);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Reachable, oxbeam1::Reachable::NO);  // no metadata server in this registry
  oxbeam1::OpID id{};
  // Built by hand with the full method name and a one-element argument array. The empty TargetRef
  // means that no result is decoded, just success or failure.
  base::Error err = program->Call(kCtx, "oxbeam.1.ZevedaDU.zevedaDUClose",
                                  codec::ValueRef::Of(oxbeam1::internal::ArgArray(
                                      codec::ValueRef::Of(oxbeam1::ZevedaDUCloseArg{.OpID = id}))),
                                  codec::TargetRef{});
  EXPECT_FALSE(err) << err.Message();
  // The reply alone would not show who answered, so the test also waits for the fake's own record
  // of the call.
  EXPECT_TRUE(zevedadu->log->WaitFor(1));
}

// The ZevedaDU server's background operations end with the connection, at
// the registry's shutdown.
TEST_F(OxbeamDaemonRPCTest, TheShutdownEndsTheZevedaDUServersBackgroundWork) {
  // The maker returns a ZevedaDUInterface pointer, whose type says nothing of BackgroundWork. The
  // test therefore needs one object that is both, to see that the client finds the second role by
  // itself.
  struct Server : oxbeam1::testing::FakeZevedaDU, BackgroundWork {
    void ShutdownBackgroundWork() override { ++shutdowns; }
    std::atomic<int> shutdowns{0};
  };
  auto zevedadu = std::make_shared<Server>();
  Start([zevedadu](Config&) { return zevedadu; });
  EXPECT_EQ(zevedadu->shutdowns, 0);
  daemon_->Shutdown();
  // Read straight after Shutdown returns, without waiting, so the background work must have been
  // told to end by then, and exactly once.
  EXPECT_EQ(zevedadu->shutdowns, 1);
}

TEST_F(OxbeamDaemonRPCTest, TheSessionIsFetchedOnceUntilTheServiceSaysTheUserChanged) {
  Start();
  base::Result<SessionInfo> s = daemon_->CurrentSession(kCtx, 0);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->Name.String(), "u1");
  EXPECT_EQ(s->VerifyingKey.KID(), SibKID("u1"));
  EXPECT_EQ(s->CryptPublicKey.KID(), SubKID("u1"));
  ASSERT_TRUE(daemon_->CurrentSession(kCtx, 0).ok());
  EXPECT_EQ(service_.Count(kSession), 1);

  // A log-in notification refetches at once; a log-out only forgets.
  oxbeam1::NotifySessionClient notify(service_.Program());
  ASSERT_FALSE(notify.LoggedIn(kCtx, "u1"));
  // There is no wait before this count: the refetch has to be finished when the LoggedIn call
  // returns.
  EXPECT_EQ(service_.Count(kSession), 2);
  ASSERT_FALSE(notify.LoggedOut(kCtx));
  // Wait until the log-out has been handled. Asking for the session too early could still be
  // answered from the cache and leave the count at 2 instead of 3.
  ASSERT_TRUE(sink().WaitFor("Current session logged out", 1));
  ASSERT_TRUE(daemon_->CurrentSession(kCtx, 0).ok());
  EXPECT_EQ(service_.Count(kSession), 3);
}

// The session call finds the link gone and reconnects; the reconnect empties
// the caches while the call waits for it.
TEST_F(OxbeamDaemonRPCTest, ASessionCallThatReconnectsEnds) {
  Start();
  service_.CloseConnections();
  // Only a stall reaches the deadline.
  auto [ctx, cancel] = kCtx.WithTimeout(base::kSecond * 60);
  base::Result<SessionInfo> s = daemon_->CurrentSession(ctx, 0);
  // Cancelled before the assertion, since a failing ASSERT returns from the test and would skip
  // it.
  cancel();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->Name.String(), "u1");
  // One hello from Start and one from the reconnect that the session call itself set off.
  EXPECT_EQ(service_.Count(kHello), 2);
}

TEST_F(OxbeamDaemonRPCTest, NoSessionAtTheServiceIsNotLoggedIn) {
  // Takes the place of the handler that the fixture's constructor registered for the same method.
  service_.Serve<oxbeam1::CurrentSessionArg>("session", "currentSession", [](const auto&) {
    return base::Result<oxbeam1::Session>(libob::NoSessionError());
  });
  Start();
  base::Result<SessionInfo> s = daemon_->CurrentSession(kCtx, 0);
  ASSERT_FALSE(s.ok());
  // The service's NoSessionError must arrive as the library's own NoCurrentSessionError, which is
  // the type callers test for.
  EXPECT_TRUE(base::isType<NoCurrentSessionError>(s.error())) << s.error().Message();
}

TEST_F(OxbeamDaemonRPCTest, DeviceKeysAreSortedNamedAndCachedUntilPolledForAnotherKey) {
  const oxbeam1::KID sib = SibKID("u1"), sub = SubKID("u1"), oldSib = SibKID("u2"), oldSub = SubKID("u2");
  upk_.Uid = oxbeam1::MakeTestUID(1);
  upk_.Username = "U1";
  // The encryption key has no description of its own; its ParentID points to the verifying key,
  // and that is where the name "laptop" expected below comes from. The third key carries a PGP
  // fingerprint and must be left out, of the names too.
  upk_.DeviceKeys = {
      oxbeam1::PublicKey{.KID = sib, .IsSibkey = true, .DeviceDescription = "laptop"},
      oxbeam1::PublicKey{.KID = sub, .ParentID = sib.String()},
      oxbeam1::PublicKey{.KID = SibKID("u3"), .PGPFingerprint = "abcd"},
  };
  // The same pairing for a revoked device: "phone" must reach both keys through ParentID, and the
  // revocation time must travel with each key into the revoked maps.
  upk_.RevokedDeviceKeys = {
      oxbeam1::RevokedKey{.Key = {.KID = oldSib, .IsSibkey = true, .DeviceDescription = "phone"},
                          .Time = {.Unix = 5000, .Chain = 3}},
      oxbeam1::RevokedKey{.Key = {.KID = oldSub, .ParentID = oldSib.String()}, .Time = {.Unix = 5000, .Chain = 3}},
  };
  Start();
  base::Result<UserInfo> u = daemon_->LoadUserPlusKeys(kCtx, upk_.Uid, oxbeam1::KID());
  ASSERT_TRUE(u.ok()) << u.error().Message();
  EXPECT_EQ(u->Name.String(), "u1");
  ASSERT_EQ(u->VerifyingKeys.size(), 1u);  // the PGP key is in no list
  EXPECT_EQ(u->VerifyingKeys[0].KID(), sib);
  ASSERT_EQ(u->CryptPublicKeys.size(), 1u);
  EXPECT_EQ(u->CryptPublicKeys[0].KID(), sub);
  EXPECT_EQ(u->KIDNames, (std::map<oxbeam1::KID, std::string>{
                             {sib, "laptop"}, {sub, "laptop"}, {oldSib, "phone"}, {oldSub, "phone"}}));
  ASSERT_EQ(u->RevokedVerifyingKeys.size(), 1u);
  EXPECT_EQ(u->RevokedVerifyingKeys.begin()->second.Unix, 5000);
  EXPECT_EQ(u->RevokedCryptPublicKeys.size(), 1u);

  struct Case {
    const char* name;
    oxbeam1::KID poll;
    // A running total, not a difference, so the order of the rows matters: the load above made the
    // first request, two rows are answered from the cache, and the last brings the total to 2.
    int calls;
  };
  const Case cases[] = {
      {"no poll key uses the cache", oxbeam1::KID(), 1},
      {"a cached verifying key uses the cache", sib, 1},
      {"a key only cached for encryption asks again", sub, 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(daemon_->LoadUserPlusKeys(kCtx, upk_.Uid, c.poll).ok()) << c.name;
    EXPECT_EQ(service_.Count(kUser), c.calls) << c.name;
  }
  // The key polled for is passed on, so that the service can tell why a cached user is being asked
  // for again.
  EXPECT_EQ(service_.ArgOf<oxbeam1::LoadUserPlusKeysArg>(kUser).PollForKID, sub);

  // A key-family change drops the user's entry only.
  ASSERT_FALSE(oxbeam1::NotifyKeyfamilyClient(service_.Program()).KeyfamilyChanged(kCtx, upk_.Uid));
  ASSERT_TRUE(sink().WaitFor("Flushing cache of unverified keys for user", 1));
  ASSERT_TRUE(daemon_->LoadUserPlusKeys(kCtx, upk_.Uid, oxbeam1::KID()).ok());
  EXPECT_EQ(service_.Count(kUser), 3);
}

TEST_F(OxbeamDaemonRPCTest, AKeyThatDoesNotImportFailsTheLoadAndCachesNothing) {
  upk_.Uid = oxbeam1::MakeTestUID(1);
  upk_.Username = "u1";
  // The verifying key itself is valid; the unreadable parent ID makes the import fail. One bad key
  // must fail the whole load rather than be dropped from the list.
  upk_.DeviceKeys = {oxbeam1::PublicKey{.KID = SibKID("u1"), .IsSibkey = true, .ParentID = "not a key"}};
  Start();
  EXPECT_FALSE(daemon_->LoadUserPlusKeys(kCtx, upk_.Uid, oxbeam1::KID()).ok());
  EXPECT_FALSE(daemon_->LoadUserPlusKeys(kCtx, upk_.Uid, oxbeam1::KID()).ok());
  // Two failed loads make two requests: neither the failure nor a half-built entry was kept.
  EXPECT_EQ(service_.Count(kUser), 2);
}

TEST_F(OxbeamDaemonRPCTest, TeamsAreCachedByGenerationAndMembership) {
  const oxbeam1::UID writer = oxbeam1::MakeTestUID(1), reader = oxbeam1::MakeTestUID(2);
  team_.Name = "core";
  team_.Writers = {oxbeam1::UserVersion{.Uid = writer}};
  team_.OnlyReaders = {oxbeam1::UserVersion{.Uid = reader}};
  // Generations 1 and 2 give a latest generation of 2 and two crypt keys below, and decide which
  // rows of the table count as cached.
  team_.ApplicationKeys = {oxbeam1::TeamApplicationKey{.KeyGeneration = 1, .Key = {1}},
                           oxbeam1::TeamApplicationKey{.KeyGeneration = 2, .Key = {2}}};
  Start();
  const oxbeam1::TeamID tid = oxbeam1::MakeTestTeamID(7);
  base::Result<TeamInfo> t = daemon_->LoadTeamPlusKeys(kCtx, tid, 0, {}, oxbeam1::TeamRole::NONE);
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_EQ(t->LatestKeyGen, 2);
  EXPECT_EQ(t->CryptKeys.size(), 2u);
  EXPECT_TRUE(t->RootID.IsNil());  // a root team asks for no root
  EXPECT_EQ(service_.Count(kRoot), 0);

  struct Case {
    const char* name;
    KeyGen gen;
    oxbeam1::UID user;
    oxbeam1::TeamRole role;
    // Whether the row must go to the service. In the two rows that do, the fake returns the same
    // team, still without the wanted writer or generation 3, and the load succeeds all the same:
    // the client asks for a refresh but does not insist that the answer meets the wish.
    bool fetches;
  };
  const Case cases[] = {
      {"any generation, nobody", 0, {}, oxbeam1::TeamRole::NONE, false},
      {"a cached generation", 2, {}, oxbeam1::TeamRole::NONE, false},
      {"a writer as writer", 0, writer, oxbeam1::TeamRole::WRITER, false},
      {"a reader as reader", 0, reader, oxbeam1::TeamRole::READER, false},
      {"a reader as writer", 0, reader, oxbeam1::TeamRole::WRITER, true},
      {"a newer generation", 3, {}, oxbeam1::TeamRole::NONE, true},
  };
  for (const Case& c : cases) {
    // Measured per row, so rows that are answered from the cache can be added freely. The fetching
    // rows are tied to the checks after the loop by their order.
    const int before = service_.Count(kTeam);
    ASSERT_TRUE(daemon_->LoadTeamPlusKeys(kCtx, tid, c.gen, {.Uid = c.user}, c.role).ok()) << c.name;
    EXPECT_EQ(service_.Count(kTeam) - before, c.fetches ? 1 : 0) << c.name;
  }
  // Without an index ArgOf gives the latest request, here the one for generation 3. Index 1 below
  // is the second request: 0 was the first load, 1 the reader asked for as a writer.
  const auto last = service_.ArgOf<oxbeam1::LoadTeamPlusApplicationKeysArg>(kTeam);
  EXPECT_EQ(last.Refreshers.NeedKeyGeneration, 3);
  EXPECT_EQ(last.Application, oxbeam1::TeamApplication::TARN);
  const auto asWriter = service_.ArgOf<oxbeam1::LoadTeamPlusApplicationKeysArg>(kTeam, 1);
  ASSERT_EQ(asWriter.Refreshers.WantMembers.size(), 1u);
  EXPECT_EQ(asWriter.Refreshers.WantMembers[0].Uid, reader);
  EXPECT_EQ(asWriter.Refreshers.WantMembersRole, oxbeam1::TeamRole::WRITER);

  // A team change drops the entry.
  ASSERT_FALSE(oxbeam1::NotifyTeamClient(service_.Program())
                   .TeamChanged(kCtx, {.TeamID = tid, .TeamName = "core", .Changes = {.KeyRotated = true}}));
  ASSERT_TRUE(sink().WaitFor("keyRotated=true", 1));
  const int before = service_.Count(kTeam);
  ASSERT_TRUE(daemon_->LoadTeamPlusKeys(kCtx, tid, 0, {}, oxbeam1::TeamRole::NONE).ok());
  EXPECT_EQ(service_.Count(kTeam), before + 1);
}

TEST_F(OxbeamDaemonRPCTest, ASubteamAsksForItsRootOnEveryLoadAndAForeignIDFails) {
  Start();
  team_.Name = "core.sub";
  team_.ApplicationKeys = {oxbeam1::TeamApplicationKey{.KeyGeneration = 1}};
  base::Result<TeamInfo> sub = daemon_->LoadTeamPlusKeys(kCtx, Subteam(), 0, {}, oxbeam1::TeamRole::NONE);
  ASSERT_TRUE(sub.ok()) << sub.error().Message();
  EXPECT_EQ(sub->RootID, oxbeam1::MakeTestTeamID(7));
  EXPECT_EQ(service_.Count(kRoot), 1);
  // Generation 2 is not in the cache, which holds generation 1, so this load goes to the service
  // again. The root is asked for again with it, not remembered from the first load.
  ASSERT_TRUE(daemon_->LoadTeamPlusKeys(kCtx, Subteam(), 2, {}, oxbeam1::TeamRole::NONE).ok());
  EXPECT_EQ(service_.Count(kRoot), 2);

  // A fixed Id stops the handler from echoing the request: team 8 is asked for and team 9 comes
  // back, which the client must refuse.
  team_.Id = oxbeam1::MakeTestTeamID(9);
  base::Result<TeamInfo> foreign = daemon_->LoadTeamPlusKeys(kCtx, oxbeam1::MakeTestTeamID(8), 0, {},
                                                             oxbeam1::TeamRole::NONE);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().Message(), "TID doesn't match: " + oxbeam1::MakeTestTeamID(8).String() + " vs " +
                                           oxbeam1::MakeTestTeamID(9).String());
}

TEST_F(OxbeamDaemonRPCTest, IdentifyIgnoresAMissingSigChainAndNamesUnknownUsers) {
  Start();
  lite_.Ul = {.Id = oxbeam1::MakeTestUID(3).AsUserOrTeam(), .Name = "u3"};
  // lite_ is still sent beside this error, and Identify must return it as a success.
  identifyErr_ = libob::NoSigChainError();
  base::Result<ResolvedAssertion> r = daemon_->Identify(kCtx, "u3", "reason");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->name.String(), "u3");
  const auto arg = service_.ArgOf<oxbeam1::IdentifyLiteArg>("oxbeam.1.identify.identifyLite");
  EXPECT_TRUE(arg.UseDelegateUI && arg.CanSuppressUI);
  EXPECT_EQ(arg.Reason.Reason, "reason");

  for (base::Error err : {base::Error(libob::NotFoundError()), base::Error(libob::ResolutionError())}) {
    identifyErr_ = err;
    // The unary plus turns each captureless lambda into a plain function pointer; two lambdas have
    // different types and could not share one braced list. With two errors, four combinations are
    // checked.
    for (auto call : {+[](OxbeamDaemonRPC& d) { return d.Identify(kCtx, "who", "r"); },
                      +[](OxbeamDaemonRPC& d) { return d.Resolve(kCtx, "who"); }}) {
      base::Result<ResolvedAssertion> res = call(*daemon_);
      ASSERT_FALSE(res.ok());
      // The message is built from the assertion text "who"; the service's own error text is not
      // shown to the caller.
      EXPECT_EQ(res.error().Message(), "who is not a Oxbeam user");
    }
  }
}

TEST_F(OxbeamDaemonRPCTest, RepeatedEventsForOneFileAreSentEachTimeAndLoggedOnce) {
  Start();
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(daemon_->Notify(kCtx, {.Filename = "/private/u1/a"}));
  // The two counts differ on purpose: dropping repeats applies to the log line, never to the event
  // sent to the service.
  EXPECT_EQ(service_.Count("oxbeam.1.tarn.FSEvent"), 2);
  EXPECT_EQ(sink().Count("Sending notification for /private/u1/a"), 1);
}

TEST_F(OxbeamDaemonRPCTest, LogLinesOfTheServiceKeepTheProgramRunning) {
  Start();
  // FATAL is the service's level, not the program's. If the client logged it as a fatal error of
  // its own, the process would end here and no reply would come back.
  base::Error err = service_.Program()->Call(
      kCtx, "oxbeam.1.logUi.log",
      codec::ValueRef::Of(oxbeam1::internal::ArgArray(codec::ValueRef::Of(
          oxbeam1::LogArg{.Level = oxbeam1::LogLevel::FATAL, .Text = {.Data = "service line"}}))),
      codec::TargetRef{});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(sink().Contains("service line"));
}

// Records the facade calls that the log-in and log-out steps make, in order.
class StepsTARNOps : public testing::FakeTARNOps {
 public:
  void RefreshCachedFavorites(const base::Context&) override { add("RefreshCachedFavorites"); }
  void PushStatusChange() override { add("PushStatusChange"); }
  void SessionChanged() override { add("SessionChanged"); }
  void ClearPrivateFolderMD(const base::Context&) override {
    add("ClearPrivateFolderMD");
    // Set after the step is recorded, so a test that wakes on the event finds ClearPrivateFolderMD
    // already in the list. The same order holds for renamed below.
    loggedOut.Set();
  }
  void TeamNameChanged(const base::Context&, const oxbeam1::TeamID&) override {
    add("TeamNameChanged");
    renamed.Set();
  }
  // Returns a copy made under the lock, since steps can still be added from other threads while
  // the test compares.
  std::vector<std::string> Steps() {
    std::lock_guard lock(mu);
    return steps;
  }
  base::Event loggedOut;
  base::Event renamed;

 private:
  void add(std::string step) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(step));
  }
  std::mutex mu;
  std::vector<std::string> steps;
};

// Adds an event to wait on, because a rekey check may start after the notification call has
// returned. The call still goes on to the fake, which supplies the hand-off.
class RekeyWatchMDServer : public testing::FakeMDServer {
 public:
  using FakeMDServer::FakeMDServer;
  base::ErrorHandOff CheckForRekeys(const base::Context& ctx) override {
    checked.Set();
    return FakeMDServer::CheckForRekeys(ctx);
  }
  base::Event checked;
};

TEST_F(OxbeamDaemonRPCTest, LogInAndOutStepsAndTheNotificationsThatReachTheFileSystem) {
  auto ops = std::make_shared<StepsTARNOps>();
  auto mdserv = std::make_shared<RekeyWatchMDServer>();
  auto bserv = std::make_shared<testing::FakeBlockServer>();
  // The fakes go in before Start because connecting already calls SessionChanged, which is the
  // first step expected below.
  config_->SetTARNOps(ops);
  config_->SetMDServer(mdserv);
  config_->SetBlockServer(bserv);
  Start();
  ASSERT_TRUE(daemon_->CurrentSession(kCtx, 0).ok());
  // The service's session cleared as it connected, then the log-in steps.
  EXPECT_EQ(ops->Steps(), (std::vector<std::string>{"SessionChanged", "SessionChanged", "RefreshCachedFavorites",
                                                    "PushStatusChange"}));
  EXPECT_EQ(mdserv->calls.Count("RefreshAuthToken"), 1u);
  EXPECT_EQ(bserv->calls.Count("RefreshAuthToken"), 1u);

  // A key-family change of another user checks for nothing; one of the
  // session's user starts a rekey check.
  oxbeam1::NotifyKeyfamilyClient keys(service_.Program());
  ASSERT_FALSE(keys.KeyfamilyChanged(kCtx, oxbeam1::MakeTestUID(2)));
  // The flush line shows that the notification was handled; without this wait the check that no
  // rekey started could pass merely because nothing had happened yet.
  ASSERT_TRUE(sink().WaitFor("Flushing cache of unverified keys for user", 1));
  EXPECT_FALSE(mdserv->checked.IsSet());
  ASSERT_FALSE(keys.KeyfamilyChanged(kCtx, session_.Uid));
  EXPECT_TRUE(mdserv->checked.WaitFor(base::kSecond * 30));

  ASSERT_FALSE(oxbeam1::NotifyTeamClient(service_.Program())
                   .TeamChanged(kCtx, {.TeamID = oxbeam1::MakeTestTeamID(3), .Changes = {.Renamed = true}}));
  EXPECT_TRUE(ops->renamed.WaitFor(base::kSecond * 30));

  ASSERT_FALSE(oxbeam1::NotifySessionClient(service_.Program()).LoggedOut(kCtx));
  // ClearPrivateFolderMD is the last log-out step, so after this wait the token count and the step
  // list are complete.
  ASSERT_TRUE(ops->loggedOut.WaitFor(base::kSecond * 30));
  EXPECT_EQ(mdserv->calls.Count("RefreshAuthToken"), 2u);
  // The list also holds the log-in steps and TeamNameChanged from above, so the comparison takes
  // just the last five entries.
  const std::vector<std::string> steps = ops->Steps();
  // The service forgets its session, then the log-out steps run.
  EXPECT_EQ(std::vector<std::string>(steps.end() - 5, steps.end()),
            (std::vector<std::string>{"SessionChanged", "SessionChanged", "RefreshCachedFavorites",
                                      "PushStatusChange", "ClearPrivateFolderMD"}));
  // Shutdown comes first because it waits for served calls under way; afterwards the fakes can be
  // taken out of the config without a notification still using them.
  daemon_->Shutdown();
  config_->SetTARNOps(nullptr);
  config_->SetMDServer(nullptr);
  config_->SetBlockServer(nullptr);
}

TEST(OxbeamServiceBaseDeathTest, ARoleOutsideTheThreeAllowedStopsTheProgram) {
  testing::NoServiceEnvironment env;
  OxbeamServiceBase base(nullptr, env, logger::NewNull());
  // The statement runs in a child process, and the text must appear in what it writes to stderr.
  // No service is running, so the role has to be rejected before any request is needed. ADMIN is
  // none of NONE, READER and WRITER, the roles used in the team tests above.
  EXPECT_DEATH((void)base.LoadTeamPlusKeys(kCtx, oxbeam1::MakeTestTeamID(1), 0, {}, oxbeam1::TeamRole::ADMIN),
               "Disallowed team role");
}

}  // namespace
}  // namespace libtarn
