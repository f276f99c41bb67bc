/*
 * Runs an engine against recording fakes and checks how it starts, stops, orders its locks,
 * declines operations, changes favorites and expires identifies. A test builds an EngineEnv, makes
 * an engine from it, reaches its inner methods through fboTestPeer, and compares the returned
 * errors with the calls and log lines the fakes kept. Head setters run inside UnderHeadLocks,
 * which takes the locks they need. Tests that make an engine shut it down before the environment
 * goes away, and tests that start threads join them before the locals those threads use are
 * destroyed.
 */
#include "libtarn/folder/folder_branch_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/favorites/testing/fake_favorites.h"
#include "libtarn/folder/fbo_detached_work.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::RevSpec;
using testing::UnderHeadLocks;

using base::testing::kCtx;

TEST(FolderBranchOpsLifecycleTest, LoggerNamesTheFolderAndBranch) {
  EngineEnv env;
  auto master = env.MakeEngine(tlf::Type::Private);
  auto branch = env.MakeEngine(tlf::Type::Public, "b1");
  const std::vector<std::string> names = env.logs.Names();
  EXPECT_NE(std::find(names.begin(), names.end(), "FBO 01234567"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "FBO 01234567 b1"), names.end());
  EXPECT_EQ(env.logs.Count("Created new folder-branch for " + testing::TestTlfID(tlf::Type::Private).String()), 1u);
  EXPECT_NE(master->nodeCache(), nullptr);
  // A base::Error is true when it holds an error, so ASSERT_FALSE here means that the shutdown
  // succeeded.
  ASSERT_FALSE(master->Shutdown(kCtx));
  ASSERT_FALSE(branch->Shutdown(kCtx));
}

TEST(FolderBranchOpsLifecycleTest, MinimalModeHasNoNodeCache) {
  EngineEnv env(InitMode::Minimal);
  auto fbo = env.MakeEngine();
  EXPECT_EQ(fbo->nodeCache(), nullptr);
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

TEST(FolderBranchOpsLifecycleTest, ShutdownStopsComponentsInOrderAndTheUpdateTask) {
  struct Case {
    const char* name;
    InitMode mode;
    BranchName branch;
    bool setHead;
    // Expected once the optional head is set: the update task runs for the master branch in
    // default mode with a head. A missing head, a named branch or single-op mode each leave it
    // unstarted.
    bool updateTask;
  } cases[] = {
      {"headless", InitMode::Default, "", false, false},
      {"master head", InitMode::Default, "", true, true},
      {"named branch", InitMode::Default, "b", true, false},
      {"single op", InitMode::SingleOp, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env(c.mode);
    auto fbo = env.MakeEngine(tlf::Type::Private, c.branch);
    if (c.setHead) {
      // Setting the first head is what can start the update task, so it has to come before the
      // check below.
      ASSERT_FALSE(UnderHeadLocks(
          *fbo, [&](lockState* l) { return fboTestPeer::setNewInitialHeadLocked(*fbo, kCtx, l, MakeRev({})); }));
    }
    EXPECT_EQ(fboTestPeer::updateTaskStartedForTest(*fbo), c.updateTask);
    // A cancelled context: a started update task must already be done, and
    // a headless engine must not wait at all.
    auto [ctx, cancel] = kCtx.WithCancel();
    // Cases without an update task hand Shutdown a context that has already ended, so any wait
    // inside it would surface as an error. With a task running the context stays live, because
    // Shutdown may need to wait for the task to end.
    if (!c.updateTask) cancel();
    ASSERT_FALSE(fbo->Shutdown(ctx));
    cancel();
    // The counts are exact: a part stopped twice fails the test just as one that was not stopped.
    EXPECT_EQ(env.cr->calls.Count("Shutdown"), 1u);
    EXPECT_EQ(env.fbm->calls.Count("shutdown"), 1u);
    EXPECT_EQ(env.fbm->calls.Count("waitForShutdown"), 1u);
    EXPECT_EQ(env.editHistory->calls.Count("Shutdown"), 1u);
    EXPECT_EQ(env.rekeyFSM->calls.Count("Shutdown"), 1u);
  }
}

// runUnlessShutdown gives up on its task at the shutdown and cancels it;
// the task may still be finishing its step, using the engine and its
// configuration, so the shutdown waits for it: a shutdown whose context
// ends first says so, and one given the time returns after the task.
TEST(FolderBranchOpsLifecycleTest, ShutdownWaitsForTheTasksItCancelled) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  base::Event started, cancelled, release;
  // Atomic because the task's thread writes it while the test thread reads it. The plain `given`
  // needs no such care, since it is read after the join.
  std::atomic<bool> finished{false};
  base::Error given;
  std::thread caller([&] {
    given = fboTestPeer::runUnlessShutdown(*fbo, [&](const base::Context& ctx) {
      started.Set();
      // The task notes its cancellation and then blocks on `release`, so it is still running after
      // it was cancelled. The time limits keep a failing run from hanging.
      if (ctx.Done().WaitFor(base::kSecond * 30)) cancelled.Set();
      (void)release.WaitFor(base::kSecond * 30);
      finished = true;
      return base::Error();
    });
  });
  // Shutdown must find the task already running; without this wait it could come first, and there
  // would be nothing to cancel.
  ASSERT_TRUE(started.WaitFor(base::kSecond * 30));
  auto [ended, cancel] = kCtx.WithCancel();
  cancel();
  EXPECT_TRUE(fbo->Shutdown(ended)) << "a shutdown that could not wait for its task said nothing";
  // The caller returns although its task is still blocked, because runUnlessShutdown stops waiting
  // at the shutdown. Joining before `release` is set is what proves that.
  caller.join();
  EXPECT_TRUE(base::isType<ShutdownHappenedError>(given)) << given.Message();
  EXPECT_TRUE(cancelled.WaitFor(base::kSecond * 30)) << "the task was not cancelled";
  EXPECT_FALSE(finished);
  release.Set();
  // A shutdown that failed can be called again. This one has a live context, so it waits for the
  // task, which also keeps the locals the task captured by reference alive until it is done with
  // them.
  ASSERT_FALSE(fbo->Shutdown(kCtx));
  EXPECT_TRUE(finished) << "the shutdown returned before its task";
}

// A write whose caller gave up, as the stop's own sync does at the stop's
// deadline, runs on and uses the registry's parts, which stop after the
// engine: the engine's stop waits for it even past its deadline, and says so.
TEST(FolderBranchOpsLifecycleTest, ShutdownWaitsPastItsDeadlineForAWriteStillRunning) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  base::Event release, stopped;
  std::atomic<bool> finished{false};
  // Not a structured binding: the stopper captures it.
  std::pair<base::Context, base::CancelFunc> scope = kCtx.WithTimeout(-base::kSecond);
  const base::Context& ended = scope.first;
  // The call returns the context's error at once while the write goes on in the background,
  // blocked on `release`.
  const base::Error given = fboTestPeer::runDetachedUnlessCanceled(*fbo, ended, [&] {
    (void)release.WaitFor(base::kSecond * 30);
    finished = true;
    return base::Error();
  });
  EXPECT_EQ(given, base::DeadlineExceeded());
  // Shutdown is expected to block until the write ends, and the write ends when this test sets
  // `release`. Calling it on the test's own thread would leave nobody to do that.
  std::thread stopper([&] {
    (void)fbo->Shutdown(ended);
    stopped.Set();
  });
  // The log line shows that Shutdown has reached its wait. Checking `stopped` earlier would prove
  // nothing, as the thread might not have begun.
  EXPECT_TRUE(env.logs.WaitFor("Waiting past the stop's deadline for writes still running"));
  EXPECT_FALSE(stopped.IsSet()) << "the stop returned while a write still ran";
  release.Set();
  stopper.join();
  EXPECT_TRUE(finished) << "the stop returned before the write";
  // Cancelled last, since `ended` refers into `scope` and the stopper thread uses it until the
  // join.
  scope.second();
}

// Levels 1 to 3 have names; 0 and 4, the values just outside that range, must give the fallback
// text with the number in it.
TEST(FolderBranchOpsLockTest, LevelNames) {
  EXPECT_EQ(fboMutexLevelToString(1), "mdWriterLock");
  EXPECT_EQ(fboMutexLevelToString(2), "headLock");
  EXPECT_EQ(fboMutexLevelToString(3), "blockLock");
  EXPECT_EQ(fboMutexLevelToString(4), "Invalid fboMutexLevel 4");
  EXPECT_EQ(fboMutexLevelToString(0), "Invalid fboMutexLevel 0");
}

TEST(FolderBranchOpsLockDeathTest, HeadLockThenWriterLockStops) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  // A death test runs its statement in a child process, so the locks taken there do not stay held
  // in this one. The pattern accepts the two lock names in either order.
  EXPECT_DEATH(
      {
        lockState l = makeFboLockState();
        fboTestPeer::headLock(*fbo).Lock(&l);
        fboTestPeer::mdWriterLock(*fbo).Lock(&l);
      },
      "mdWriterLock.*headLock|headLock.*mdWriterLock");
  // The helper does hold the locks, but under its own lock state. The setter judges by the state
  // it is given, and the fresh `l` records none, so it must stop at mdWriterLock.
  EXPECT_DEATH(
      {
        lockState l = makeFboLockState();
        (void)UnderHeadLocks(*fbo, [&](lockState*) {
          // A head setter called with a lock state that holds nothing.
          return fboTestPeer::setHeadLocked(*fbo, kCtx, &l, MakeRev({}), headTrustStatus::headTrusted);
        });
      },
      "mdWriterLock");
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

TEST(FolderBranchOpsTest, DeclinedOperations) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  const std::pair<base::Error, const char*> cases[] = {
      {fboTestPeer::GetFavorites(*fbo), "GetFavorites"},
      {fboTestPeer::AddFavorite(*fbo), "AddFavorite"},
      {fboTestPeer::DeleteFavorite(*fbo), "DeleteFavorite"},
      {fboTestPeer::GetTLFCryptKeys(*fbo), "GetTLFCryptKeys"},
      {fboTestPeer::GetTLFID(*fbo), "GetTLFID"},
      {fboTestPeer::GetOrCreateRootNode(*fbo), "GetOrCreateRootNode"},
      {fboTestPeer::GetRootNode(*fbo), "GetRootNode"},
  };
  for (const auto& [err, op] : cases) {
    // The text begins with the operation's own name, so a method that reports another one's name
    // fails in its own row.
    EXPECT_EQ(err.Message(), std::string(op) + " is not supported by folderBranchOps");
  }
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

TEST(FolderBranchOpsTest, FavoritesOps) {
  struct Case {
    const char* name;
    // A plain number, cast to FavoritesOp at the call, so that the table can also hold 0 and 5,
    // which the engine must reject. In the rows below 1 adds, 2 adds as newly created, 3 deletes
    // and 4 changes nothing.
    int code;
    bool loggedIn;
    // An add takes the handle it is given and otherwise the one from the head. With neither, it
    // fails even when logged out, whereas a delete when logged out succeeds without looking for a
    // head.
    bool withHandle;
    bool withHead;
    std::string error;
    std::vector<std::string> calls;
  } cases[] = {
      {"add by handle", 1, true, true, false, "", {"AddAsync(alice#bob private)"}},
      {"add newly created", 2, true, true, false, "", {"AddAsync(alice#bob private created)"}},
      {"add from head", 1, true, false, true, "", {"AddAsync(alice#bob private)"}},
      {"add without handle or head", 1, true, false, false,
       "Couldn't handle the favorite operation: Can't add a favorite without a handle", {}},
      {"add logged out, no head", 1, false, false, false,
       "Couldn't handle the favorite operation: Can't add a favorite without a handle", {}},
      {"add logged out with handle", 1, false, true, false, "", {}},
      {"delete", 3, true, false, true, "", {"Delete(alice#bob private)"}},
      {"delete without head", 3, true, false, false,
       "Couldn't handle the favorite operation: Can't delete a favorite without a handle", {}},
      {"delete logged out", 3, false, false, false, "", {}},
      {"no change", 4, true, true, true, "", {}},
      {"code 0", 0, true, true, true, "invalid FavoritesOp", {}},
      {"code 5", 5, true, true, true, "invalid FavoritesOp", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env;
    // A failing session lookup is how the engine learns that nobody is logged in.
    if (!c.loggedIn) env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out"));
    auto fbo = env.MakeEngine();
    if (c.withHead) {
      ASSERT_FALSE(UnderHeadLocks(
          *fbo, [&](lockState* l) { return fboTestPeer::setNewInitialHeadLocked(*fbo, kCtx, l, MakeRev({})); }));
    }
    testing::FakeFavorites favs;
    std::shared_ptr<const TlfHandle> handle;
    if (c.withHandle) handle = std::make_shared<TlfHandle>(testing::HandleFor({}));
    base::Error err = fbo->doFavoritesOp(kCtx, favs, static_cast<FavoritesOp>(c.code), handle);
    EXPECT_EQ(err.Message(), c.error);
    std::vector<std::string> calls;
    for (const std::string& call : favs.calls.Calls()) calls.push_back(call);
    EXPECT_EQ(calls, c.calls);
    ASSERT_FALSE(fbo->Shutdown(kCtx));
  }
}

TEST(FolderBranchOpsTest, ReIdentifyExpiry) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  const base::Duration hour = std::chrono::hours(1);
  // An expired identify has to be done again before the next check, or the flag would already be
  // false and the check would pass without testing anything.
  auto identify = [&] { ASSERT_FALSE(fboTestPeer::identifyOnce(*fbo, kCtx, *MakeRev({}))); };

  identify();
  const base::Time at = env.clock->Now();
  // The limit is inclusive: with a validity of one hour, an identify exactly one hour old still
  // stands, and one second more expires it.
  fbo->markForReIdentifyIfNeeded(at + hour, hour);
  EXPECT_TRUE(fboTestPeer::identifyDoneForTest(*fbo)) << "still within the validity";
  fbo->markForReIdentifyIfNeeded(at + hour + base::Duration(std::chrono::seconds(1)), hour);
  EXPECT_FALSE(fboTestPeer::identifyDoneForTest(*fbo)) << "expired";
  EXPECT_EQ(env.logs.Count("Expiring identify from"), 1u);

  identify();
  // A time earlier than the identify gives a negative age, which must count as expired and not as
  // very fresh.
  fbo->markForReIdentifyIfNeeded(at - base::Duration(std::chrono::seconds(1)), hour);
  EXPECT_FALSE(fboTestPeer::identifyDoneForTest(*fbo)) << "a time before the identify";

  identify();
  fbo->markForReIdentifyIfNeeded(base::Time(), hour);
  EXPECT_FALSE(fboTestPeer::identifyDoneForTest(*fbo)) << "the zero time expires every identify";
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

}  // namespace
}  // namespace libtarn
