/*
 * Drives the folder engine against fake servers, block state and background workers, and checks
 * when it jumps to the newest revision, what a logout clears, how a shutdown copes with a stuck
 * update, and how a full sync ends. The fixtures configure the fakes first and then build the
 * engine, since the engine starts work with them. A test sets the head, scripts the replies, calls
 * the engine and compares the head, the recorded calls and the log lines. Where the update task
 * takes part, events hold it at a known point, so outcomes do not depend on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/engine_helpers.h"
#include "libtarn/folder/testing/fbo_test_peer.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;
using testing::RevSpec;
using testing::UnderHeadLocks;

using base::testing::kCtx;
// Differs from NullBranchID, so a head on it makes the engine count as staged.
const BranchID kForwardBranch = testing::BranchOf(7);

// Keeps the size of each batch, which lets a test tell an empty batch from none at all.
class CountingObserver : public Observer {
 public:
  void BatchChanges(const base::Context&, const std::vector<NodeChange>& changes) override {
    std::lock_guard lock(mu);
    batches.push_back(changes.size());
  }
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>&) override {}

  std::mutex mu;
  std::vector<size_t> batches;
};

// A metadata server that tells when the update task has registered.
class RegisteringServer : public testing::FakeMDServer {
 public:
  // The event is set after the base class has registered, so a test woken by it can fire an update
  // at once.
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision currHead) override {
    base::Result<base::ErrorHandOff> signal = FakeMDServer::RegisterForUpdate(ctx, id, currHead);
    registered.Set();
    return signal;
  }
  base::Event registered;
};

// An engine whose update task runs against a server the test can wait on.
struct UpdatingEnv {
  // The members are initialised before this body runs, so the server is in the config before a
  // test builds its engine.
  UpdatingEnv() { env.config->SetMDServer(server); }
  // Bounded, so that a task that never registers fails the test and does not hang it.
  bool Registered() { return server->registered.WaitFor(base::kSecond * 30); }
  EngineEnv env;
  std::shared_ptr<RegisteringServer> server = std::make_shared<RegisteringServer>();
};

// The ids form a chain: revision 12 has id 12 and predecessor 11. They are cast to one byte, so
// revision 500 gets id 244 and predecessor 243, while the revision number itself stays 500.
ImmutableRootMetadataPtr RevOn(int64_t n, BranchID bid = NullBranchID) {
  return MakeRev({.revision = n, .id = static_cast<uint8_t>(n), .prev = static_cast<uint8_t>(n - 1), .bid = bid});
}

// An engine at revision 10 of the master branch, with the block state recorded.
struct FastForwardFolder {
  // The block recording and the journal are set up before the engine is made. A journal starting
  // at 11 holds the revision right after head 10, so it counts as unflushed.
  explicit FastForwardFolder(bool journal = false) {
    env.recordBlocks = true;
    if (journal) env.JournalStartsAt(11);
    fbo = env.MakeEngine();
    fbo->observers().add(observer);
  }
  void SetHead(ImmutableRootMetadataPtr md) { EXPECT_FALSE(testing::SetHeadWithBranch(*fbo, md)); }
  // Takes its own lock state, so call it with no engine lock held.
  int64_t HeadRev() {
    lockState l = makeFboLockState();
    return tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l));
  }
  // Scripts only the reply to a head fetch; the engine's own head stays where SetHead put it.
  void ServerAt(int64_t n) { env.mdops->calls.Reply("GetForTLF", RevOn(n)); }

  // Declared before the engine, so it is destroyed after it and the fakes outlive their user.
  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
  std::shared_ptr<CountingObserver> observer = std::make_shared<CountingObserver>();
};

// Checks both thresholds at their edges and the states that forbid a jump. Whether the server was
// asked tells the early refusals (too soon, staged) from those made after the fetch (too few
// revisions, journal, dirty).
TEST(MaybeFastForwardTest, OnlyLongAfterTheLastUpdateAndFarBehind) {
  const base::Time t0 = base::Time::FromUnix(1000);
  // In the "too soon" case the server is at 70, which is 60 ahead and enough by itself, so only
  // the missing millisecond can stop the jump.
  struct Case {
    const char* name;
    base::Time last;
    // Added to t0, not to `last`: the "first update" case has a default `last` and a zero `since`,
    // and so is tried at t0 itself.
    base::Duration since;
    int64_t serverRev;
    bool unflushedJournal;
    bool staged;
    bool dirty;
    bool cachedNodes;
    bool fastForwarded;
    bool checkedServer;
  } cases[] = {
      {"too soon", t0, base::kSecond * 900 - base::kMillisecond, 70, false, false, false, false, false, false},
      {"just in time", t0, base::kSecond * 900, 60, false, false, false, true, true, true},
      {"49 ahead", t0, base::kSecond * 900, 59, false, false, false, false, false, true},
      {"first update", base::Time(), {}, 60, false, false, false, false, true, true},
      {"journal holds one", t0, base::kHour, 500, true, false, false, false, false, true},
      {"staged", t0, base::kHour, 500, false, true, false, false, false, false},
      {"dirty", t0, base::kHour, 500, false, false, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case, because a fast-forward changes the head, the observer's batches
    // and the recorded calls.
    FastForwardFolder f(c.unflushedJournal);
    f.SetHead(RevOn(10, c.staged ? kForwardBranch : NullBranchID));
    f.ServerAt(c.serverRev);
    f.env.blocks->SetDirty(c.dirty, {});
    if (c.cachedNodes) f.env.blocks->fastForwardChanges = {NodeChange{}, NodeChange{}};
    // Dropped after the set-up, so the Shutdown count below covers only the call under test.
    f.env.editHistory->calls.Clear();

    lockState l = makeFboLockState();
    base::Result<bool> done = fboTestPeer::maybeFastForward(*f.fbo, kCtx, &l, c.last, t0 + c.since);
    ASSERT_TRUE(done.ok()) << done.error().Message();
    EXPECT_EQ(*done, c.fastForwarded);
    EXPECT_EQ(f.env.mdops->calls.Count("GetForTLF"), c.checkedServer ? 1u : 0u);
    // A refusal must leave the head at 10, however far ahead the server is.
    EXPECT_EQ(f.HeadRev(), c.fastForwarded ? c.serverRev : 10);
    EXPECT_EQ(f.env.blocks->calls.Count("FastForwardAllNodes"), c.fastForwarded ? 1u : 0u);
    // The batch goes out only when nodes changed; the edit history is new either way.
    EXPECT_EQ(f.observer->batches, (c.fastForwarded && c.cachedNodes ? std::vector<size_t>{2} : std::vector<size_t>{}));
    EXPECT_EQ(f.env.editHistory->calls.Count("Shutdown"), c.fastForwarded ? 1u : 0u);
    if (c.fastForwarded) {
      lockState m = makeFboLockState();
      // The merged revision has to move with the head, since the next distance check is measured
      // from it.
      EXPECT_EQ(tarnmd::Number(fboTestPeer::getLatestMergedRevision(*f.fbo, &m)), c.serverRev);
      // The line names revision 10 because it is written before the head changes.
      EXPECT_EQ(f.env.logs.Count(base::Format("Fast-forwarding from rev 10 to rev %d", c.serverRev)), 1u);
    }
    f.env.blocks->SetDirty(false, {});
    ASSERT_FALSE(f.fbo->Shutdown(kCtx));
  }
}

// The server is 70 revisions ahead and the last update is a default time, so both thresholds pass
// and the failure comes from the node pass. That pass precedes the head change and the renewal of
// the edit history, so neither may have happened.
TEST(MaybeFastForwardTest, AFailedNodePassLeavesTheHead) {
  FastForwardFolder f;
  f.SetHead(RevOn(10));
  f.ServerAt(80);
  f.env.blocks->calls.FailWith("FastForwardAllNodes", base::NewError("no root"));
  lockState l = makeFboLockState();
  base::Result<bool> done = fboTestPeer::maybeFastForward(*f.fbo, kCtx, &l, base::Time(), base::Time::FromUnix(1));
  EXPECT_EQ(done.error().Message(), "no root");
  EXPECT_EQ(f.HeadRev(), 10);
  EXPECT_EQ(f.env.editHistory->calls.Count("Shutdown"), 0u);
  ASSERT_FALSE(f.fbo->Shutdown(kCtx));
}

// Follows a logout and the login after it. A private folder loses its head and gets it back from
// the server; a public one keeps its head; one that never had a head is not marked as cleared, so
// the forced fast-forward does nothing.
TEST(LogoutTest, ClearingAndForcedFastForwards) {
  struct Case {
    const char* name;
    tlf::Type type;
    bool head;
    bool cleared;
  } cases[] = {
      {"private", tlf::Type::Private, true, true},
      {"public", tlf::Type::Public, true, false},
      {"headless", tlf::Type::Private, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatingEnv u;
    EngineEnv& env = u.env;
    auto fbo = env.MakeEngine(c.type);
    if (c.head) {
      ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
        return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.type = c.type, .revision = 10, .id = 10}),
                                          headTrustStatus::headTrusted);
      }));
      // The update task must have registered before the clearing, or the count of cancelled
      // registrations below would depend on timing.
      ASSERT_TRUE(u.Registered());
    }
    // Taken before the clearing, because the task started after the login has an event of its own.
    const std::optional<base::Event> firstTask = fboTestPeer::updateDoneChanForTest(*fbo);
    fbo->ClearPrivateFolderMD(kCtx);
    lockState l = makeFboLockState();
    EXPECT_EQ(fboTestPeer::getHead(*fbo, &l).first == nullptr, c.cleared || !c.head);
    if (c.cleared) {
      ASSERT_TRUE(firstTask);
      // Checked without a wait: clearing returns only after the update task has ended.
      EXPECT_TRUE(firstTask->IsSet()) << "the update task has ended";
      EXPECT_EQ(u.server->calls.Count("CancelRegistration"), 1u);
      // Back to zero, so a later fast-forward logs that it starts from revision 0.
      EXPECT_EQ(tarnmd::Number(fboTestPeer::getLatestMergedRevision(*fbo, &l)), 0);
      EXPECT_EQ(env.logs.Count("Clearing folder MD"), 1u);
    }

    // At login the head comes back by a fast-forward, and with it the update task.
    env.mdops->calls.Reply("GetForTLF", MakeRev({.type = c.type, .revision = 12, .id = 12}));
    fbo->ForceFastForward(kCtx);
    // The call before this only queues a task; the head may be checked once the wait returns.
    ASSERT_FALSE(fboTestPeer::waitForForcedFastForwardsForTest(*fbo, kCtx));
    // Without a clearing the call returns before any task is queued, so the server is not asked.
    EXPECT_EQ(env.mdops->calls.Count("GetForTLF"), c.cleared ? 1u : 0u);
    if (c.cleared) {
      EXPECT_EQ(tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l)), 12);
      const std::optional<base::Event> secondTask = fboTestPeer::updateDoneChanForTest(*fbo);
      ASSERT_TRUE(secondTask);
      // The event is set when a task ends, so an unset one shows that the new task is still
      // running.
      EXPECT_FALSE(secondTask->IsSet()) << "a new update task runs";
    }
    ASSERT_FALSE(fbo->Shutdown(kCtx));
  }
}

// A logout over unsynced writes keeps the head they build on, so that they
// reach the server once the user is back and reads go on; synced, the next
// logout clears it and the login fast-forwards to the newest.
TEST(LogoutTest, UnsyncedWritesKeepTheirHead) {
  // This mode runs no update task, so only the calls made here can move the head.
  EngineEnv env(InitMode::SingleOp);
  env.recordBlocks = true;
  auto fbo = env.MakeEngine();
  ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*fbo, kCtx, l, RevOn(10), headTrustStatus::headTrusted);
  }));
  // The server is ahead of the head from the start, so 10 means the head was kept and 12 that it
  // was cleared and fetched anew.
  env.mdops->calls.Reply("GetForTLF", RevOn(12));
  // Both steps use the same engine and their order matters: the first must leave the head in place
  // for the second to clear.
  struct Step {
    const char* name;
    bool dirty;
    int64_t want;
  } steps[] = {{"unsynced writes", true, 10}, {"all synced", false, 12}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    env.blocks->SetDirty(s.dirty, s.dirty ? std::vector<BlockRef>{NodePtr(2000).Ref()} : std::vector<BlockRef>{});
    fbo->ClearPrivateFolderMD(kCtx);
    // After the first step the head is still set, so this call returns without queuing a task.
    fbo->ForceFastForward(kCtx);
    ASSERT_FALSE(fboTestPeer::waitForForcedFastForwardsForTest(*fbo, kCtx));
    lockState l = makeFboLockState();
    EXPECT_EQ(tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l)), s.want);
    // A read must find metadata both over the kept head and over the fetched one.
    base::Result<ImmutableRootMetadataPtr> md = fboTestPeer::getMDForReadNeedIdentify(*fbo, kCtx, &l);
    EXPECT_TRUE(md.ok()) << md.error().Message();
  }
  // Once for the two logouts: only the first had unsynced writes.
  EXPECT_EQ(env.logs.Count("Keeping the head of a folder with unsynced writes"), 1u);
  env.blocks->SetDirty(false, {});
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

// Three tasks are started while the head is null, and just one of them may set it.
TEST(LogoutTest, OfSeveralForcedFastForwardsOneSetsTheHead) {
  EngineEnv env(InitMode::SingleOp);  // no update task to stop
  auto fbo = env.MakeEngine();
  ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*fbo, kCtx, l, RevOn(10), headTrustStatus::headTrusted);
  }));
  fbo->ClearPrivateFolderMD(kCtx);
  env.mdops->calls.Reply("GetForTLF", RevOn(12));
  // Every task fetches, then queues behind the held lock.
  lockState held = makeFboLockState();
  // ForceFastForward reads the head under headLock_ alone, so the three calls below are not
  // blocked, while their tasks cannot set a head before the last call has looked.
  fboTestPeer::mdWriterLock(*fbo).Lock(&held);
  for (int i = 0; i < 3; ++i) fbo->ForceFastForward(kCtx);
  fboTestPeer::mdWriterLock(*fbo).Unlock(&held);
  ASSERT_FALSE(fboTestPeer::waitForForcedFastForwardsForTest(*fbo, kCtx));
  EXPECT_EQ(env.logs.Count("Forcing a fast-forward"), 3u);
  // The starting revision is 0 because the clearing reset the merged revision.
  EXPECT_EQ(env.logs.Count("Fast-forwarding from rev 0 to rev 12"), 1u);
  // The two later tasks find the head set; the empty error they log prints as <nil>.
  EXPECT_EQ(env.logs.Count("Already up-to-date: <nil>"), 2u);
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

// Clearing waits for the update task, and the cancelled task needs both engine locks before it can
// end. This completes only if clearing holds neither lock during that wait.
TEST(LogoutTest, ClearingWhileTheUpdateTaskWaitsInAnApplyCompletes) {
  UpdatingEnv u;
  EngineEnv& env = u.env;
  base::Event applying;
  // The callback is installed before the engine exists, so it goes through this pointer, which is
  // filled in before an update is fired.
  folderBranchOps* engine = nullptr;
  // The apply needs the engine's locks once it is cancelled.
  env.background.getAndApplyMDUpdates = [&](const base::Context& ctx, lockState* l) -> base::Error {
    applying.Set();
    (void)ctx.Done().Wait(base::Context::Background());
    // Writer lock first, then head lock, as the engine itself orders them.
    fboTestPeer::mdWriterLock(*engine).Lock(l);
    fboTestPeer::headLock(*engine).Lock(l);
    fboTestPeer::headLock(*engine).Unlock(l);
    fboTestPeer::mdWriterLock(*engine).Unlock(l);
    return ctx.Err();
  };
  auto fbo = env.MakeEngine();
  engine = fbo.get();
  ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*fbo, kCtx, l, RevOn(10), headTrustStatus::headTrusted);
  }));
  // Registration, then the update, then the start of the apply: after these three steps the task
  // is known to be inside the callback.
  ASSERT_TRUE(u.Registered());
  ASSERT_TRUE(u.server->Fire(fbo->folderBranch().Tlf));
  ASSERT_TRUE(applying.WaitFor(base::kSecond * 30));

  base::Event cleared;
  // Runs on its own thread so that the test can notice a hang and not be caught in it.
  std::thread clearing([&] {
    fbo->ClearPrivateFolderMD(kCtx);
    cleared.Set();
  });
  if (!cleared.WaitFor(base::kSecond * 60)) {
    ADD_FAILURE() << "clearing hangs";
    std::abort();  // the engine cannot be torn down while the two wait on each other
  }
  clearing.join();
  lockState l = makeFboLockState();
  EXPECT_EQ(fboTestPeer::getHead(*fbo, &l).first, nullptr);
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

// An engine at revision 10 whose update task, once Hold returns, is inside
// an apply that ends when `release` is set.
struct HeldUpdate {
  // The callback ignores the context it is given and waits on `release` alone, so cancelling the
  // update task does not end it. It is installed before the engine is made.
  HeldUpdate() {
    u.env.background.getAndApplyMDUpdates = [this](const base::Context&, lockState*) -> base::Error {
      applying.Set();
      (void)release.Wait(base::Context::Background());
      return {};
    };
    fbo = u.env.MakeEngine();
  }
  // The engine's end joins the update task.
  ~HeldUpdate() { release.Set(); }
  // A failed assertion returns only from this method, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void Hold() {
    ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, RevOn(10), headTrustStatus::headTrusted);
    }));
    ASSERT_TRUE(u.Registered());
    ASSERT_TRUE(u.server->Fire(fbo->folderBranch().Tlf));
    ASSERT_TRUE(applying.WaitFor(base::kSecond * 30));
  }

  // The members are destroyed in reverse order: the engine goes first, while the events and the
  // environment its task uses still exist.
  UpdatingEnv u;
  base::Event applying, release;
  std::unique_ptr<folderBranchOps> fbo;
};

// The context is cancelled beforehand and the update task is held, so clearing cannot finish its
// wait. It must give up before changing anything: the head stays and the registration is not
// cancelled.
TEST(LogoutTest, ACallerGivingUpKeepsTheHead) {
  HeldUpdate held;
  ASSERT_NO_FATAL_FAILURE(held.Hold());
  folderBranchOps& fbo = *held.fbo;
  auto [ctx, cancel] = kCtx.WithCancel();
  cancel();
  fbo.ClearPrivateFolderMD(ctx);
  EXPECT_EQ(held.u.env.logs.Count("Context canceled before updater was canceled"), 1u);
  lockState l = makeFboLockState();
  EXPECT_NE(fboTestPeer::getHead(fbo, &l).first, nullptr);
  EXPECT_EQ(held.u.server->calls.Count("CancelRegistration"), 0u);
  // The shutdown below waits for the update task, which ends only after this.
  held.release.Set();
  ASSERT_FALSE(fbo.Shutdown(kCtx));
}

// A shutdown whose wait for the update task runs out still stops the rest:
// the engine's tasks take no new work once it returns, and it reports that
// it could not wait.
TEST(ShutdownTest, AnUpdateThatOutlastsTheShutdownStopsNothingElse) {
  HeldUpdate held;
  ASSERT_NO_FATAL_FAILURE(held.Hold());
  folderBranchOps& fbo = *held.fbo;
  auto [ctx, cancel] = kCtx.WithCancel();
  cancel();
  // A true error is wanted here: the cancelled context cuts the wait short, and the shutdown must
  // say so.
  EXPECT_TRUE(fbo.Shutdown(ctx)) << "a shutdown that could not wait for its update task said nothing";

  std::atomic<bool> ran{false};
  // Tried while the update is still held, so the refusal comes from the shutdown that failed to
  // wait, not from the later one.
  EXPECT_TRUE(base::isType<ShutdownHappenedError>(fboTestPeer::runUnlessShutdown(fbo, [&](const base::Context&) {
    ran = true;
    return base::Error();
  })));
  held.release.Set();
  // With the update released and a live context, a second shutdown succeeds.
  ASSERT_FALSE(fbo.Shutdown(kCtx));
  // The engine is destroyed before the flag is read, so a body that had been let in could not
  // still be pending. The flag is declared after the fixture and would otherwise be gone before
  // the engine.
  held.fbo.reset();
  EXPECT_FALSE(ran) << "a task started after the shutdown";
}

// Runs the full sync to its different ends: nothing newer, a fetch, files left dirty, a branch
// that stays unmerged, a failed fetch and a folder of another engine.
TEST(SyncFromServerTest, Outcomes) {
  const BlockRef left = testing::NodePtr(77).Ref();
  struct Case {
    const char* name;
    // A default value stands for the engine's own folder and is replaced by it below.
    FolderBranch fb;
    bool staged;
    // Dirty files found after the sync.
    std::vector<BlockRef> dirtyAfterSync;
    // Returned by the range fetch; an empty one leaves the fake's normal answer.
    base::Error fetchErr;
    // Compared as a prefix, so "Ops for folder" matches without the folder names; empty means
    // success.
    std::string error;
    std::string logged;
  } cases[] = {
      {"up to date", {}, false, {}, MDRevisionMismatch(tarnmd::Revision(10), tarnmd::Revision(10)), "",
       "Already up-to-date with server"},
      {"fetched", {}, false, {}, {}, "", "SyncFromServerForTesting done: <nil>"},
      {"dirty", {}, false, {left, left}, {}, "can't sync from server while dirty", "DeCache entry left: "},
      {"staged", {}, true, {}, {}, "Conflict resolution didn't take us out of staging.", "SyncFromServerForTesting"},
      {"fetch fails", {}, false, {}, base::NewError("unreachable"), "unreachable", "SyncFromServerForTesting"},
      {"another folder", FolderBranch{testing::TestTlfID(tlf::Type::Public), ""}, false, {}, {},
       "Ops for folder", "SyncFromServerForTesting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FastForwardFolder f;
    f.SetHead(RevOn(10, c.staged ? kForwardBranch : NullBranchID));
    const FolderBranch fb = c.fb.Tlf == tlf::ID() ? f.fbo->folderBranch() : c.fb;
    // The first query finds nothing dirty and the second gets the case's list, so files can appear
    // dirty after the sync.
    f.env.blocks->dirtyFileAnswers = {{}, c.dirtyAfterSync};
    if (c.fetchErr) f.env.mdops->calls.FailWith("GetRange", c.fetchErr);
    base::Error err = f.fbo->SyncFromServerForTesting(kCtx, fb);
    EXPECT_EQ(err.Message().substr(0, c.error.size()), c.error);
    // An empty prefix matches any message, so success has to be checked separately.
    EXPECT_EQ(err.Message().empty(), c.error.empty());
    EXPECT_GE(f.env.logs.Count(c.logged), 1u);
    if (!c.dirtyAfterSync.empty()) {
      // One line per reference, with no merging of duplicates: the same block listed twice is
      // logged twice.
      EXPECT_EQ(f.env.logs.Count("DeCache entry left: "), c.dirtyAfterSync.size());
    }
    // The waits after a successful fetch, in their order.
    const bool fetched = c.name == std::string("fetched");
    if (fetched) {
      // The edit history's wait falls between the last two of these, but another fake records it,
      // so it is counted separately below.
      EXPECT_EQ(f.env.fbm->calls.Calls(),
                (std::vector<std::string>{"waitForArchives", "waitForDeletingBlocks", "waitForQuotaReclamations"}));
    }
    // The "up to date" case also succeeds but returns before the waits, hence 0 there.
    EXPECT_EQ(f.env.editHistory->calls.Count("Wait"), fetched ? 1u : 0u);
    // The resolver is waited for once; the fake leaves the branch as it is, so the sync ends with
    // an error and does not loop.
    EXPECT_EQ(f.env.cr->calls.Count("Wait"), c.staged ? 1u : 0u);
    ASSERT_FALSE(f.fbo->Shutdown(kCtx));
  }
}

}  // namespace
}  // namespace libtarn
