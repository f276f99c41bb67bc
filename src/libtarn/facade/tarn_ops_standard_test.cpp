/*
 * Drives the facade through its public calls and its engine lookups, over fakes that record the
 * calls they get, and checks which engines, favorites, log lines and errors come out. The fixture
 * supplies the environment, the favorites store and a count of engines made; that count tells a
 * reused engine from a new one and shows which calls need none. Faults are planted in the fakes by
 * method name, and time moves only when a test advances the fake clock. Recorded calls and log
 * counts add up over a test, so later expectations include what earlier steps left. Each test
 * shuts its facade down before it returns.
 */
#include "libtarn/facade/tarn_ops_standard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/blocks/quota_reclaimer.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/testing/folder_node.h"
#include "libtarn/facade/testing_hooks.h"
#include "libtarn/favorites/testing/fake_favorites.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/identify/identify.h"
#include "libtarn/journal/testing/fake_journal_server.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/tlfhandle/tlf_handle.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::FakeFavorites;
using testing::FolderNode;
using testing::HandleFor;
using testing::MakeRev;
using testing::RevSpec;

using base::testing::kCtx;

// Repeated calls give equal folder-branches, so tests can name the same folder again without
// keeping a variable. The empty branch name is the master branch, the one the journal's news goes
// to.
FolderBranch PrivateFB() { return {testing::TestTlfID(tlf::Type::Private), ""}; }
FolderBranch PublicFB() { return {testing::TestTlfID(tlf::Type::Public), ""}; }

// A facade over engines made of the environment's fakes, counting the engines it makes.
class FacadeTest : public ::testing::Test {
 protected:
  // Uses the constructor that takes a favorites store, so the fake is reached instead of the
  // registry's own, and leaves the registry's entries unset; a test that needs them sets them
  // itself. The store is taken here but the engine parts only when an engine is made, so a swapped
  // `favs` must be in place before this call, a swapped part of `env` before the first lookup.
  std::shared_ptr<TARNOpsStandard> MakeFacade() {
    auto tarnOps = std::make_shared<TARNOpsStandard>(
        *env.config,
        [this](const base::Context& ctx, Config& config, const FolderBranch& fb) {
          // Engines can be made from several threads at once, which is why the counter is atomic.
          ++made;
          return std::make_shared<folderBranchOps>(ctx, config, fb, env.Components());
        },
        favs);
    tarnOps->Start();
    return tarnOps;
  }
  // The failure stays planted until it is replaced; planting an empty error under the same name
  // logs the user in again.
  void LogOut() { env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("no session")); }

  EngineEnv env;
  // Shared with the facade, so a test can read the recorded calls even after Shutdown.
  std::shared_ptr<FakeFavorites> favs = std::make_shared<FakeFavorites>();
  std::atomic<int> made{0};
};

TEST_F(FacadeTest, OneEnginePerFolderBranch) {
  auto tarnOps = MakeFacade();
  constexpr int kCallers = 16;
  // Sized up front so that each thread writes a slot of its own and the vector needs no lock; the
  // joins below make the slots readable here.
  std::vector<std::shared_ptr<folderBranchOps>> got(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value, since the loop changes it while earlier threads are still
    // running.
    callers.emplace_back([&, i] { got[i] = tarnOps->getOpsNoAdd(kCtx, PrivateFB()).value(); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(made.load(), 1);
  for (const auto& ops : got) EXPECT_EQ(ops, got.front());

  // The engine count goes from 1 to 3: the public folder adds one, and branch "b" of the same
  // private folder adds another, because the key is the folder and the branch together.
  EXPECT_NE(tarnOps->getOpsNoAdd(kCtx, PublicFB()).value(), got.front());
  EXPECT_NE(tarnOps->getOpsNoAdd(kCtx, {PrivateFB().Tlf, "b"}).value(), got.front()) << "a branch is its own engine";
  EXPECT_EQ(made.load(), 3);
  EXPECT_EQ(tarnOps->opsCountForTest(), 3u);
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, TheRegistryServesTheFacade) {
  auto tarnOps = NewTARNOpsStandard(*env.config, [this](const base::Context& ctx, Config& config,
                                                        const FolderBranch& fb) {
    return std::make_shared<folderBranchOps>(ctx, config, fb, env.Components());
  });
  // The casts matter: the facade has several base classes, and each registry entry has to be
  // compared as a pointer to the base it is stored as.
  EXPECT_EQ(env.config->TARNOps().get(), static_cast<TARNOps*>(tarnOps.get()));
  EXPECT_EQ(env.config->Notifier().get(), static_cast<Notifier*>(tarnOps.get()));
  EXPECT_EQ(env.clock->ArmedTimers(), 1) << "the re-identify ticks run";
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
  // Clears both entries so that the registry holds no facade once the test is over; the engine
  // maker above captures the fixture.
  env.config->SetTARNOps(nullptr);
  env.config->SetNotifier(nullptr);
}

// After Shutdown no call makes an engine, which nothing would shut down:
// each gets the error, and the journal's news of the folder is dropped.
TEST_F(FacadeTest, NoEngineIsMadeAfterShutdown) {
  auto tarnOps = MakeFacade();
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
  auto node = std::make_shared<FolderNode>(PrivateFB());
  const std::vector<std::pair<std::string, std::function<base::Error()>>> calls = {
      {"engine lookup", [&] { return tarnOps->getOpsNoAdd(kCtx, PrivateFB()).error(); }},
      {"node call", [&] { return tarnOps->Stat(kCtx, node).error(); }},
      {"folder call", [&] { return tarnOps->FolderStatus(kCtx, PrivateFB()).error(); }},
      {"change registration", [&] { return tarnOps->RegisterForChanges({PrivateFB()}, nullptr); }},
  };
  // The four calls enter by different routes, a bare lookup, a node, a folder-branch and a list of
  // them, yet must fail with the same error type.
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    base::Error err = call();
    EXPECT_TRUE(base::isType<ShutdownHappenedError>(err)) << err.Message();
  }
  // These two return nothing, so the error cannot be seen; the engine counts below are what show
  // that the news was dropped.
  tarnOps->onMDFlush(PrivateFB().Tlf, NullBranchID, tarnmd::Revision(4));
  tarnOps->onTLFBranchChange(PrivateFB().Tlf, testing::BranchOf(3));
  EXPECT_EQ(made.load(), 0);
  EXPECT_EQ(tarnOps->opsCountForTest(), 0u);
}

TEST_F(FacadeTest, ZeroFolderBranchIsFatal) {
  auto tarnOps = MakeFacade();
  // The death check runs the call in a child process, so the facade in this process lives on and
  // still has to be shut down.
  EXPECT_DEATH((void)tarnOps->getOpsNoAdd(kCtx, FolderBranch{}), "zero FolderBranch in getOps");
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, LookupsWithoutAHeadLogTheFavoriteFailure) {
  auto tarnOps = MakeFacade();
  FolderNode node(PrivateFB());
  // The engine comes back although adding the favorite failed: an engine with no head has no
  // handle to name the folder by, and that failure is logged, not returned.
  EXPECT_NE(tarnOps->getOpsByNode(kCtx, node).value(), nullptr);
  EXPECT_EQ(env.logs.Count("Couldn't add favorite: Couldn't handle the favorite operation: "
                           "Can't add a favorite without a handle"),
            1u);
  auto status = tarnOps->FolderStatus(kCtx, PrivateFB());
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(env.logs.Count("Couldn't add favorite"), 1u) << "op 4 leaves the favorites alone";
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, ACallAddsItsFolderToTheFavoritesOnce) {
  auto tarnOps = MakeFacade();
  auto h = std::make_shared<const TlfHandle>(HandleFor(RevSpec{}));
  env.mdops->calls.Reply("GetForHandle", MDForHandle{PrivateFB().Tlf, MakeRev({})});
  // Opening the root gives the engine a head and so a handle, without which no favorite could be
  // added. Opening may add the folder by itself, so the count is taken afterwards as the baseline.
  auto root = tarnOps->GetRootNode(kCtx, h, "");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  const size_t opened = favs->calls.Count("AddAsync");
  FolderNode node(PrivateFB());
  // Returns the running total of adds, not the adds of this round; the expectations therefore
  // climb from `opened` to `opened + 1` and `opened + 2`.
  auto callsAdd = [&](int calls) {
    for (int i = 0; i < calls; ++i) EXPECT_NE(tarnOps->getOpsByNode(kCtx, node).value(), nullptr);
    return favs->calls.Count("AddAsync");
  };
  LogOut();
  // The logged-out calls must also leave the folder unmarked. Were it marked as added here, the
  // first call after the login would skip it and the next expectation would fail.
  EXPECT_EQ(callsAdd(2), opened) << "logged out: nothing to add to";
  env.vevuv->calls.FailWith("GetCurrentSession", base::Error());
  EXPECT_EQ(callsAdd(3), opened + 1) << "logged in: the first call adds the folder";
  // Deleting drops the mark along with the favorite, so the next call by node counts as a first
  // one again.
  ASSERT_FALSE(tarnOps->DeleteFavorite(kCtx, h->ToFavorite()));
  EXPECT_EQ(favs->calls.Count("Delete"), 1u);
  EXPECT_EQ(callsAdd(2), opened + 2) << "a call after the delete adds it again";
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, SyncAllReachesTheFolderBranchsEngine) {
  auto tarnOps = MakeFacade();
  ASSERT_FALSE(tarnOps->SyncAll(kCtx, PrivateFB())) << "nothing dirty, nothing to write";
  EXPECT_EQ(made.load(), 1);
  // The engine has no head, so the add cannot succeed; its logged failure is the evidence that it
  // was tried.
  EXPECT_EQ(env.logs.Count("Couldn't add favorite"), 1u) << "op 1 adds the folder to the favorites";
  EXPECT_EQ(env.logs.Count("SyncAll done"), 1u);
  EXPECT_EQ(env.mdops->calls.Count("Put"), 0u);
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, RenameAcrossFoldersTouchesNothing) {
  auto tarnOps = MakeFacade();
  auto a = std::make_shared<FolderNode>(PrivateFB());
  auto b = std::make_shared<FolderNode>(PublicFB());
  auto branch = std::make_shared<FolderNode>(FolderBranch{PrivateFB().Tlf, "b"});
  // Covers both ways to differ: another folder, and another branch of the same folder. The refusal
  // comes before any engine lookup, so no engine is made and no favorite is added.
  for (const auto& other : {b, branch}) {
    base::Error err = tarnOps->Rename(kCtx, a, "x", other, "y");
    EXPECT_TRUE(base::isType<RenameAcrossDirsError>(err)) << err.Message();
    EXPECT_EQ(err.Message(), "Cannot rename across directories");
  }
  EXPECT_EQ(made.load(), 0);
  EXPECT_TRUE(favs->calls.Calls().empty());
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, FavoritesFollowTheSession) {
  const Favorite fav{"alice", tlf::Type::Private};
  {
    auto tarnOps = MakeFacade();
    ASSERT_FALSE(tarnOps->AddFavorite(kCtx, fav));
    ASSERT_FALSE(tarnOps->DeleteFavorite(kCtx, fav)) << "no engine: the store deletes it";
    auto got = tarnOps->GetFavorites(kCtx);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got.value().empty());
    tarnOps->RefreshCachedFavorites(kCtx);
    ASSERT_FALSE(tarnOps->Shutdown(kCtx));
    // Compares the whole call list, so an extra, repeated or reordered call to the store fails
    // too, and Shutdown must come last.
    EXPECT_EQ(favs->calls.Calls(),
              (std::vector<std::string>{"Add(alice private)", "Delete(alice private)", "Get", "RefreshCache",
                                        "Shutdown"}));
  }
  // A fresh store starts with an empty call list. It has to be swapped in before the second facade
  // is made, which keeps the store it was given.
  favs = std::make_shared<FakeFavorites>();
  LogOut();
  auto tarnOps = MakeFacade();
  ASSERT_FALSE(tarnOps->AddFavorite(kCtx, fav));
  ASSERT_FALSE(tarnOps->DeleteFavorite(kCtx, fav));
  // Checked before Shutdown, which is itself recorded by the store and would make the list
  // non-empty.
  EXPECT_TRUE(favs->calls.Calls().empty()) << "without a session nothing is touched";
  EXPECT_EQ(made.load(), 0);
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, StatusWithAndWithoutASession) {
  auto tarnOps = MakeFacade();
  // With no metadata server the quota is not asked for, and usage reads -1, meaning unknown.
  env.config->SetMDServer(nullptr);
  tarnOps->PushConnectionStatusChange("md", base::NewError("down"));
  auto with = tarnOps->Status(kCtx);
  ASSERT_TRUE(with.ok()) << with.error().Message();
  EXPECT_EQ(with.value().status.CurrentUser, "alice");
  ASSERT_EQ(with.value().status.FailingServices.size(), 1u);
  EXPECT_EQ(with.value().status.FailingServices.at("md").Message(), "down");
  EXPECT_FALSE(with.value().changed.IsSet());
  // An empty error reports the service as working again: it leaves the failing list and sets the
  // signal handed out with the earlier status. That status is a snapshot and keeps its old values.
  tarnOps->PushConnectionStatusChange("md", {});
  EXPECT_TRUE(with.value().changed.IsSet()) << "a recovery wakes the watchers";

  EXPECT_EQ(with.value().status.UsageBytes, -1) << "no metadata server, no quota";
  env.config->SetMDServer(std::make_shared<testing::FakeMDServer>());
  auto connected = tarnOps->Status(kCtx);
  ASSERT_TRUE(connected.ok()) << connected.error().Message();
  EXPECT_TRUE(connected.value().status.IsConnected);
  EXPECT_EQ(connected.value().status.UsageBytes, 0) << "the block server's quota";
  EXPECT_EQ(connected.value().status.LimitBytes, std::numeric_limits<int64_t>::max());

  LogOut();
  auto without = tarnOps->Status(kCtx);
  // The result carries an error and a value together: callers without a session still get a
  // status, with an empty user name and -1 for both quota figures. The failing list is empty
  // because "md" recovered above.
  EXPECT_EQ(without.error().Message(), "no session");
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without.value().status.CurrentUser, "");
  EXPECT_EQ(without.value().status.UsageBytes, -1);
  EXPECT_EQ(without.value().status.LimitBytes, -1);
  EXPECT_TRUE(without.value().status.FailingServices.empty());
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
  env.config->SetMDServer(nullptr);
}

// The journal's unflushed bytes count against a known quota only.
TEST_F(FacadeTest, StatusWithTheJournal) {
  auto tarnOps = MakeFacade();
  env.config->SetMDServer(nullptr);
  auto journal = std::make_shared<testing::FakeJournalServer>();
  // The 50 bytes are there for both status calls below; only the second, where the quota is known,
  // may add them.
  journal->status.status.UnflushedBytes = 50;
  journal->status.status.RootDir = "/j/v1";
  auto bserv = journal->newJournalBlockServer();
  env.config->SetBlockServer(bserv);
  auto unknown = tarnOps->Status(kCtx);
  ASSERT_TRUE(unknown.ok()) << unknown.error().Message();
  // Adding blindly would give -1 + 50 = 49, which looks like a real usage.
  EXPECT_EQ(unknown.value().status.UsageBytes, -1) << "an unknown usage stays unknown";
  ASSERT_TRUE(unknown.value().status.JournalServer.has_value());
  EXPECT_EQ(unknown.value().status.JournalServer->RootDir, "/j/v1");

  tarnblock::QuotaInfo quota;
  quota.Limit = 1000;
  std::static_pointer_cast<testing::FakeBlockServer>(bserv)->calls.Reply("GetUserQuotaInfo", quota);
  env.config->SetMDServer(std::make_shared<testing::FakeMDServer>());
  auto known = tarnOps->Status(kCtx);
  ASSERT_TRUE(known.ok()) << known.error().Message();
  // The quota reply sets only a limit, so the user's stored bytes count as 0 and the journal's 50
  // make up the whole figure, against a limit of 1000.
  EXPECT_EQ(known.value().status.UsageBytes, 50);
  EXPECT_EQ(known.value().status.LimitBytes, 1000);
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
  env.config->SetMDServer(nullptr);
  env.config->SetBlockServer(env.blockServer);
}

// The file system's status lists the unflushed paths of every journaled
// folder, as each folder's engine reports them: a complete list replaces the
// journal server's byte totals with the folders' sums, an incomplete one
// keeps them and ends with "...", and a folder whose status fails fails the
// whole status.
TEST_F(FacadeTest, StatusListsTheFoldersUnflushedPaths) {
  // `folderPaths` is what the private folder's journal reports; `paths` and the two byte counts
  // are what the file system's status should show. The failing case checks only the error, so its
  // last three values are not read.
  struct Case {
    const char* name;
    std::vector<std::string> folderPaths;
    bool folderFails;
    std::vector<std::string> paths;
    int64_t storedBytes;
    int64_t unflushedBytes;
  } cases[] = {
      {"complete", {"/tarn/private/alice/a", "/tarn/private/alice/b"}, false,
       {"/tarn/private/alice/a", "/tarn/private/alice/b"}, 10, 7},
      {"incomplete", {"/tarn/private/alice/a", "..."}, false, {"/tarn/private/alice/a", "..."}, 999, 500},
      {"nothing unflushed", {}, false, {}, 10, 7},
      {"a folder's status fails", {"/tarn/private/alice/a"}, true, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own environment, so replies, heads and planted failures do not carry
    // over.
    EngineEnv folderEnv(InitMode::SingleOp);  // no update task to serve
    folderEnv.JournalStartsAt(3);
    TLFJournalStatus folder;
    folder.RevisionStart = 3;
    folder.StoredBytes = 10;
    folder.UnflushedBytes = 7;
    folder.UnflushedPaths = c.folderPaths;
    folderEnv.journal->calls.Reply("JournalStatusWithPaths", folder);
    // The public folder has no head yet, so no journal part: it adds nothing.
    folderEnv.journal->status.tlfIDs = {PrivateFB().Tlf, PublicFB().Tlf};
    // Chosen to differ from the folder's own 10 and 7, so the result tells which source was used:
    // 10 and 7 for a complete list, 999 and 500 when the folder's list ends in "...".
    folderEnv.journal->status.status.StoredBytes = 999;
    folderEnv.journal->status.status.UnflushedBytes = 500;
    folderEnv.vevuv->calls.Reply("GetNormalizedUsername", libob::NewNormalizedUsername("alice"));
    folderEnv.config->SetBlockServer(folderEnv.journal->newJournalBlockServer());
    // Built by hand because the fixture's helper would use the fixture's environment, not this
    // case's.
    auto tarnOps = std::make_shared<TARNOpsStandard>(
        *folderEnv.config,
        [&folderEnv](const base::Context& ctx, Config& config, const FolderBranch& fb) {
          return std::make_shared<folderBranchOps>(ctx, config, fb, folderEnv.Components());
        },
        favs);
    tarnOps->Start();
    folderEnv.config->SetTARNOps(tarnOps);
    auto fbo = tarnOps->getOpsNoAdd(kCtx, PrivateFB()).value();
    // The private engine needs a head to have a journal part in its status; revision 4 lies after
    // the journal's start at 3.
    ASSERT_FALSE(testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.revision = 4}), headTrustStatus::headTrusted);
    }));
    // Planted only after the head is set, so that the failure strikes the status call and not the
    // setup.
    if (c.folderFails) folderEnv.vevuv->calls.FailWith("GetNormalizedUsername", base::NewError("no such user"));

    auto status = tarnOps->Status(kCtx);
    if (c.folderFails) {
      EXPECT_EQ(status.error().Message(), "no such user");
    } else {
      ASSERT_TRUE(status.ok()) << status.error().Message();
      ASSERT_TRUE(status.value().status.JournalServer.has_value());
      const JournalServerStatus& j = *status.value().status.JournalServer;
      EXPECT_EQ(j.UnflushedPaths, c.paths);
      EXPECT_EQ(j.StoredBytes, c.storedBytes);
      EXPECT_EQ(j.UnflushedBytes, c.unflushedBytes);
    }
    ASSERT_FALSE(tarnOps->Shutdown(kCtx));
    folderEnv.config->SetTARNOps(nullptr);
    folderEnv.config->SetBlockServer(folderEnv.blockServer);
  }
}

TEST_F(FacadeTest, TheJournalsNewsReachTheMasterBranchEngine) {
  auto tarnOps = MakeFacade();
  tarnOps->onTLFBranchChange(PrivateFB().Tlf, testing::BranchOf(3));
  tarnOps->onMDFlush(PrivateFB().Tlf, NullBranchID, tarnmd::Revision(4));
  EXPECT_EQ(made.load(), 1);
  // Looking the folder up with the empty branch name makes no further engine, which shows that the
  // journal's news went to the master branch's engine and not to one for the branch it named.
  EXPECT_NE(tarnOps->getOpsNoAdd(kCtx, PrivateFB()).value(), nullptr);
  EXPECT_EQ(made.load(), 1) << "one engine, on the master branch";
  // The handlers work apart from the calls that deliver the news, so their log lines are counted
  // only after they have finished.
  ASSERT_FALSE(fboTestPeer::waitForJournalHandlers(*tarnOps->getOpsNoAdd(kCtx, PrivateFB()).value(), kCtx));
  EXPECT_EQ(env.logs.Count("Journal branch change: " + testing::BranchOf(3).String()), 1u);
  EXPECT_EQ(env.logs.Count("Considering archiving references for flushed MD revision 4"), 1u);
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, RegisterForChanges) {
  auto tarnOps = MakeFacade();
  ASSERT_FALSE(tarnOps->RegisterForChanges({}, nullptr));
  EXPECT_EQ(made.load(), 0) << "an empty list registers nothing";
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

// Ticks every tenth of the validity; an identify expires on the first tick
// more than the validity after it.
TEST_F(FacadeTest, ReIdentifyOnTheClock) {
  const base::Duration kDay = base::kHour * 24;
  struct Case {
    base::Duration configured;
    base::Duration validity;
  } cases[] = {
      {base::kSecond * 10, base::kHour * 6},
      {base::kSecond * 10 + base::Duration(1), base::kSecond * 10 + base::Duration(1)},
      {base::kSecond * 11, base::kSecond * 11},
      {kDay * 365, kDay * 365},
      {kDay * 366, base::kHour * 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured.String());
    EXPECT_EQ(reIdentifyValidity(c.configured), c.validity);
    env.config->SetTLFValidDuration(c.configured);
    auto tarnOps = MakeFacade();
    auto fbo = tarnOps->getOpsNoAdd(kCtx, PrivateFB()).value();
    ASSERT_FALSE(fboTestPeer::identifyOnce(*fbo, kCtx, *MakeRev({})));
    // For 11 seconds the period is 1.1 seconds. The tenth tick falls at exactly 11 seconds, which
    // is not yet more than the validity, so the eleventh, at 12.1 seconds, expires the identify.
    // For the 6-hour fallback the period is 36 minutes and the expiring tick comes at 6 hours 36
    // minutes.
    const base::Duration period = c.validity / 10;
    const base::Duration expiringTick = period * (c.validity / period + 1);
    // Stops one unit short of the expiring tick, having run the ten before it, then takes the last
    // unit alone, so the expiry is pinned to that one tick.
    env.clock->Advance(expiringTick - base::Duration(1));
    EXPECT_TRUE(fboTestPeer::identifyDoneForTest(*fbo));
    env.clock->Advance(base::Duration(1));
    EXPECT_FALSE(fboTestPeer::identifyDoneForTest(*fbo));
    ASSERT_FALSE(tarnOps->Shutdown(kCtx));
    EXPECT_EQ(env.clock->ArmedTimers(), 0) << "shutdown stops the ticks";
  }
  // One expiry per case: the log is shared by the whole loop, and earlier ticks must not have
  // logged any.
  EXPECT_EQ(env.logs.Count("Expiring identify from"), std::size(cases));
}

TEST_F(FacadeTest, ShutdownErrors) {
  const base::Error a = base::NewError("a"), b = base::NewError("b");
  EXPECT_FALSE(combineShutdownErrors({}));
  // A lone error comes back as it is, so callers can still test its type; only two or more are
  // folded into a new message, in the order given.
  EXPECT_EQ(combineShutdownErrors({a}), a);
  EXPECT_EQ(combineShutdownErrors({a, b}).Message(), "Multiple errors on shutdown: [a b]");

  favs->calls.FailWith("Shutdown", a);
  auto tarnOps = MakeFacade();
  (void)tarnOps->getOpsNoAdd(kCtx, PrivateFB());
  EXPECT_EQ(tarnOps->Shutdown(kCtx), a) << "the engines still shut down";
}

// A metadata server whose update registrations hang until released, as a
// slow server's do, so an engine's update task cannot end on request.
class HangingMDServer : public testing::FakeMDServer {
 public:
  // Counts the caller in, then waits without holding the lock; otherwise the second engine's
  // registration could not get in and WaitForHanging could not read the count. The wait is capped
  // at 60 seconds, so a failed test still ends.
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision currHead) override {
    {
      std::lock_guard lock(mu_);
      ++hanging_;
    }
    cv_.notify_all();
    (void)release.WaitFor(base::kSecond * 60);
    return FakeMDServer::RegisterForUpdate(ctx, id, currHead);
  }
  // False if fewer than `n` registrations arrive within 60 seconds. The count does not go down
  // when callers are released.
  bool WaitForHanging(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return hanging_ >= n; });
  }
  base::Event release;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int hanging_ = 0;
};

// Two engines whose update tasks do not end within the shutdown's context:
// both failures come back, and the facade still shuts every part down.
TEST_F(FacadeTest, ShutdownWithTwoFailingEnginesReportsBothAndFinishes) {
  auto server = std::make_shared<HangingMDServer>();
  env.config->SetMDServer(server);
  auto tarnOps = MakeFacade();
  const struct {
    FolderBranch fb;
    RevSpec head;
  } folders[] = {{PrivateFB(), RevSpec{}}, {PublicFB(), RevSpec{.type = tlf::Type::Public}}};
  std::vector<std::shared_ptr<folderBranchOps>> engines;
  for (const auto& f : folders) {
    engines.push_back(tarnOps->getOpsNoAdd(kCtx, f.fb).value());
    ASSERT_FALSE(testing::UnderHeadLocks(*engines.back(), [&](lockState* l) {
      // Setting the first head is what gets each engine's update task going; the head's type has
      // to match its folder's, hence the separate public one.
      return fboTestPeer::setNewInitialHeadLocked(*engines.back(), kCtx, l, MakeRev(f.head));
    }));
  }
  // Without this wait Shutdown might run before the tasks are stuck in the server, and there would
  // be no failure to report.
  ASSERT_TRUE(server->WaitForHanging(2)) << "both update tasks run";

  auto [ctx, cancel] = kCtx.WithCancel();
  // Cancelled beforehand, so each engine gives up waiting for its task at once with "context
  // canceled".
  cancel();
  base::Error err = tarnOps->Shutdown(ctx);
  // Released before the checks, so the tasks can end even when an expectation fails.
  server->release.Set();
  EXPECT_EQ(err.Message(), "Multiple errors on shutdown: [context canceled context canceled]");
  EXPECT_EQ(favs->calls.Count("Shutdown"), 1u);
  EXPECT_EQ(env.fbm->calls.Count("shutdown"), 2u) << "the second engine shuts down after the first failed";
  EXPECT_EQ(env.cr->calls.Count("Shutdown"), 2u);
  // The vector keeps both engines alive while their tasks finish; returning earlier would tear the
  // environment down under running threads.
  for (const auto& fbo : engines) {
    std::optional<base::Event> done = fboTestPeer::updateDoneChanForTest(*fbo);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->WaitFor(base::kSecond * 60)) << "the released task ends on the shutdown it missed";
  }
}

// Counts calls recorded so far whose text starts with "Identify("; the bracket keeps out methods
// whose names merely begin the same way.
int IdentifyCalls(const testing::IdentifyingVEVUV& vevuv) {
  int n = 0;
  for (const std::string& call : vevuv.calls.Calls()) n += call.rfind("Identify(", 0) == 0 ? 1 : 0;
  return n;
}

TEST_F(FacadeTest, AFolderKnownByNameOnly) {
  auto tarnOps = MakeFacade();
  auto h = std::make_shared<const TlfHandle>(HandleFor(RevSpec{}));
  // An ID with no head: the folder exists but has no metadata yet. As GetRootNode may not create
  // it, the answer is success with a null node.
  env.mdops->calls.Reply("GetForHandle", MDForHandle{PrivateFB().Tlf, nullptr});
  auto got = tarnOps->GetRootNode(kCtx, h, "");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value().node, nullptr);
  EXPECT_GT(IdentifyCalls(*env.vevuv), 0) << "the users are identified";
  EXPECT_EQ(made.load(), 1);
  EXPECT_NE(tarnOps->opsByFavForTest(h->ToFavorite()), nullptr) << "remembered under its favorite";
  EXPECT_EQ(favs->calls.Calls(), std::vector<std::string>{"AddAsync(alice#bob private)"});
  EXPECT_EQ(env.logs.Count("getMaybeCreateRootNode("), 1u);
  EXPECT_EQ(env.logs.Count("#bob, , false)"), 1u) << "path, branch, create";

  // With neither ID nor head there is nothing to make an engine for, so the same call now fails.
  env.mdops->calls.Reply("GetForHandle", MDForHandle{});
  got = tarnOps->GetRootNode(kCtx, h, "");
  EXPECT_EQ(got.error().Message(), "No ID or MD");
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, ExistingFoldersIdentifiedOnlyForChat) {
  auto tarnOps = MakeFacade();
  auto h = std::make_shared<const TlfHandle>(HandleFor(RevSpec{}));
  env.mdops->calls.Reply("GetForHandle", MDForHandle{PrivateFB().Tlf, MakeRev({})});
  for (int behavior = 0; behavior <= 6; ++behavior) {
    SCOPED_TRACE(behavior);
    // The behaviors are walked by number, 0 to 6; only 1, 2 and 3 may identify the users of a
    // folder that already has a head.
    auto ctx = makeExtendedIdentify(kCtx, static_cast<oxbeam1::TLFIdentifyBehavior>(behavior));
    ASSERT_TRUE(ctx.ok());
    // The record grows across the loop, so each round compares with its own starting count.
    const int before = IdentifyCalls(*env.vevuv);
    auto got = tarnOps->getOrInitializeNewMDMaster(ctx.value(), *env.mdops, h, false, FavoritesOp::FavoritesOpAdd);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_FALSE(got.value().initialized);
    EXPECT_NE(got.value().md, nullptr);
    EXPECT_EQ(IdentifyCalls(*env.vevuv) > before, behavior >= 1 && behavior <= 3);
  }
  EXPECT_EQ(made.load(), 0) << "an existing folder needs no engine here";
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(FacadeTest, AHandleChangeRefilesTheEngine) {
  auto tarnOps = MakeFacade();
  auto oldHandle = std::make_shared<const TlfHandle>(HandleFor(RevSpec{}));
  RevSpec renamed;
  renamed.writerName = "carol";
  auto newHandle = std::make_shared<const TlfHandle>(HandleFor(renamed));
  auto fbo = tarnOps->getOpsByHandle(kCtx, oldHandle, PrivateFB(), FavoritesOp::FavoritesOpNoChange).value();
  // The second lookup must not register the facade as an observer again; a double registration
  // would show below as two log lines for one change.
  EXPECT_EQ(tarnOps->getOpsByHandle(kCtx, oldHandle, PrivateFB(), FavoritesOp::FavoritesOpNoChange).value(), fbo);

  // The change is announced through the engine's observers, so this covers the registration as
  // well as the refiling: the new favorite gains the engine and the old one loses it.
  fbo->observers().tlfHandleChange(kCtx, newHandle);
  EXPECT_EQ(tarnOps->opsByFavForTest(newHandle->ToFavorite()), fbo);
  EXPECT_EQ(tarnOps->opsByFavForTest(oldHandle->ToFavorite()), nullptr);
  EXPECT_EQ(env.logs.Count("Changing handle: alice#bob -> carol#bob"), 1u) << "one observer, however often found";

  LogOut();
  ASSERT_FALSE(tarnOps->DeleteFavorite(kCtx, newHandle->ToFavorite())) << "the engine has no head: the store's turn";
  EXPECT_TRUE(favs->calls.Calls().empty()) << "and without a session nothing";
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

// The fake block manager that also reclaims quota on request, as the standard one does.
class ReclaimingBlockManager : public testing::FakeFolderBlockManager, public quotaReclaimer {
 public:
  // Recorded beside the fake's other calls, so the count at the end of the next test shows whether
  // the request got this far.
  void forceQuotaReclamation() override { (void)calls.Record("forceQuotaReclamation"); }
};

TEST_F(FacadeTest, TestingHooksNeedTheStandardFacade) {
  struct Hook {
    const char* name;
    std::function<base::Error(Config&)> run;
  } hooks[] = {
      {"DisableUpdatesForTesting", [](Config& c) { return DisableUpdatesForTesting(c, PrivateFB()).error(); }},
      {"DisableCRForTesting", [](Config& c) { return DisableCRForTesting(c, PrivateFB()); }},
      {"RestartCRForTesting", [](Config& c) { return RestartCRForTesting(kCtx, c, PrivateFB()); }},
      {"ForceQuotaReclamationForTesting", [](Config& c) { return ForceQuotaReclamationForTesting(c, PrivateFB()); }},
  };
  for (const Hook& hook : hooks) {
    SCOPED_TRACE(hook.name);
    EXPECT_EQ(hook.run(*env.config).Message(), "Unexpected TARNOps type") << "no facade";
  }
  // Must come before the first hook that reaches an engine, since the engine takes its block
  // manager from the environment when it is made.
  env.fbm = std::make_shared<ReclaimingBlockManager>();
  env.config->SetTARNOps(MakeFacade());
  // The pause waits for an update task, which an engine without a head has
  // not: the two-user run through the drive's control files shows it.
  const struct {
    Hook hook;
    std::string want;
    // The resolver's full record so far, not the calls of one hook, so the rows depend on their
    // order: the last hook adds nothing and repeats the list before it.
    std::vector<std::string> resolverCalls;
  } reached[] = {
      {hooks[1], "", {"Pause"}},
      {hooks[2], "", {"Pause", "Restart"}},
      {hooks[3], "", {"Pause", "Restart"}},
  };
  for (const auto& r : reached) {
    SCOPED_TRACE(r.hook.name);
    EXPECT_EQ(r.hook.run(*env.config).Message(), r.want);
    EXPECT_EQ(env.cr->calls.Calls(), r.resolverCalls) << "a folder on the master branch starts no resolution";
  }
  EXPECT_EQ(env.fbm->calls.Count("forceQuotaReclamation"), 1u) << "the reclamation reaches the block manager";
  EXPECT_EQ(made.load(), 1) << "every hook reaches the one engine";
  ASSERT_FALSE(env.config->TARNOps()->Shutdown(kCtx));
  env.config->SetTARNOps(nullptr);
}

}  // namespace
}  // namespace libtarn
