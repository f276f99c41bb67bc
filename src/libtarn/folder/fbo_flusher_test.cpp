#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/held_calls.h"
#include "libtarn/node/testing/node_values.h"
#include "libtarn/ops/rm_op.h"

namespace libtarn {
namespace {

using testing::EngineEnv;

using base::testing::kCtx;

BlockRef FileRef(int id) { return testing::NodePtr(static_cast<uint8_t>(id)).Ref(); }

// The folder's SyncAll as the flusher sees it: counts the syncs, can hold
// them, and before a sync finishes sets what the next pass finds.
class FakeSync {
 public:
  using afterSync = std::function<void(int n)>;

  std::function<base::Error(const base::Context&, const FolderBranch&)> Call() {
    return [this](const base::Context& ctx, const FolderBranch&) {
      calls_.Begin(ctx);
      afterSync after;
      base::Error failure;
      {
        std::lock_guard lock(mu_);
        after = after_;
        failure = failure_;
      }
      calls_.End(after);
      return ctx.Err() ? ctx.Err() : failure;
    };
  }
  void After(afterSync fn) {
    std::lock_guard lock(mu_);
    after_ = std::move(fn);
  }
  // The syncs that follow fail with `err`; an empty one lets them succeed.
  void FailWith(base::Error err) {
    std::lock_guard lock(mu_);
    failure_ = std::move(err);
  }
  void Hold(base::Event release) { calls_.Hold(std::move(release)); }
  bool WaitForStarted(int n) { return calls_.WaitForStarted(static_cast<size_t>(n)); }
  bool WaitForSyncs(int n) { return calls_.WaitForFinished(n); }
  bool WaitForCtxDone(size_t i) { return calls_.WaitForCtxDone(i); }
  int Syncs() { return calls_.Finished(); }

 private:
  testing::HeldCalls calls_;
  std::mutex mu_;
  afterSync after_;
  base::Error failure_;
};

struct FlusherEnv {
  FlusherEnv() {
    env.config->SetDirtyBlockCache(dirtyCache);
    dirtyCache->calls.Reply("ShouldForceSync", false);
    env.recordBlocks = true;
    env.config->SetDoBackgroundFlushes(true);
    env.background.syncAll = sync.Call();
    fbo = env.MakeEngine();
    // A successful sync empties the batch.
    sync.After([this](int) { fboTestPeer::setCachedDirOpsCountForTest(*fbo, 0); });
  }
  // Waits until the flusher collects changes for one flush period.
  bool WaitForCollecting() { return env.clock->WaitForTimers(1); }
  // Starts a flush whose sync waits for `release`, and then the engine's
  // stop on a thread of its own, which sets `stopped`; returns that thread
  // once the stop cancelled the sync.
  std::thread StopDuringHeldFlush(base::Event release, base::Error& stopped) {
    sync.Hold(std::move(release));
    fboTestPeer::setCachedDirOpsCountForTest(*fbo, 100);
    (void)fboTestPeer::syncNeededChan(*fbo).TrySend(true);
    EXPECT_TRUE(sync.WaitForStarted(1));
    std::thread stopper([this, &stopped] { stopped = fbo->Shutdown(kCtx); });
    EXPECT_TRUE(sync.WaitForCtxDone(0));
    return stopper;
  }

  EngineEnv env;
  std::shared_ptr<testing::FakeDirtyBlockCache> dirtyCache = std::make_shared<testing::FakeDirtyBlockCache>();
  FakeSync sync;
  std::unique_ptr<folderBranchOps> fbo;
};

TEST(BackgroundFlusherTest, BatchWaitsForThePeriodUntilItIsFull) {
  FlusherEnv t;
  // 99 operations wait for the flush period.
  fboTestPeer::setCachedDirOpsCountForTest(*t.fbo, 99);
  (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
  ASSERT_TRUE(t.WaitForCollecting());
  EXPECT_EQ(t.sync.Syncs(), 0);
  t.env.clock->Advance(base::kSecond);
  ASSERT_TRUE(t.sync.WaitForSyncs(1));

  // The 100th flushes at once, with the period not over.
  fboTestPeer::setCachedDirOpsCountForTest(*t.fbo, 99);
  (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
  ASSERT_TRUE(t.WaitForCollecting());
  fboTestPeer::setCachedDirOpsCountForTest(*t.fbo, 100);
  (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
  ASSERT_TRUE(t.sync.WaitForSyncs(2));
  EXPECT_EQ(t.env.logs.Count("Background sync triggered: 0 dirty files, 100 dir ops in batch"), 1u);

  // A full batch needs no signal at all, and a smaller batch size is read anew.
  t.env.config->SetBGFlushDirOpBatchSize(1);
  fboTestPeer::setCachedDirOpsCountForTest(*t.fbo, 1);
  (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
  ASSERT_TRUE(t.sync.WaitForSyncs(3));
  ASSERT_FALSE(t.fbo->Shutdown(kCtx));
}

// Counts the merkle fetches that wake-ups of the flusher start, and can hold
// them.
class CountingMerkleVEVUV : public testing::IdentifyingVEVUV {
 public:
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) override {
    ++fetches;
    calls.Begin(ctx);
    calls.End();
    return oxbeam1::MerkleRootV2{};
  }
  std::atomic<int> fetches{0};
  testing::HeldCalls calls;
};

TEST(BackgroundFlusherTest, ARunOfDirOpsSignalsOncePerPassAndAgainWhenTheBatchIsFull) {
  // No flusher runs: the test takes the signals and runs the passes.
  EngineEnv env;
  auto vevuv = std::make_shared<CountingMerkleVEVUV>();
  env.config->SetVEVUV(vevuv);
  FakeSync sync;
  env.background.syncAll = sync.Call();
  std::unique_ptr<folderBranchOps> fbo = env.MakeEngine();
  const auto dirOp = [&](int pending) {
    fboTestPeer::setCachedDirOpsCountForTest(*fbo, pending);
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    base::Error err = fboTestPeer::syncDirUpdateOrSignal(*fbo, kCtx, &l);
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    return err;
  };
  const auto taken = [&] { return fboTestPeer::syncNeededChan(*fbo).TryReceive().has_value(); };
  // Takes the signal once the merkle fetch it started ended.
  const auto signalled = [&] {
    EXPECT_FALSE(fboTestPeer::waitForMerkleFetchesForTest(*fbo, kCtx));
    return taken();
  };
  for (int n = 1; n <= 3; ++n) ASSERT_FALSE(dirOp(n));
  EXPECT_TRUE(signalled());
  // Taken, but no pass began yet: the coming one sees these anyway.
  ASSERT_FALSE(dirOp(4));
  EXPECT_FALSE(signalled());
  // A full batch wakes the flusher again, to flush at once.
  ASSERT_FALSE(dirOp(100));
  EXPECT_TRUE(signalled());
  fboTestPeer::flushPassForTest(*fbo);
  ASSERT_TRUE(sync.WaitForSyncs(1));
  // An operation after a pass began may be one it missed: it signals.
  ASSERT_FALSE(dirOp(1));
  EXPECT_TRUE(signalled());
  // A file write always signals.
  fboTestPeer::signalWrite(*fbo);
  EXPECT_TRUE(signalled());
  // One merkle fetch per pass that the signals asked for: the sync fetches
  // it anyway, and a write signals each time.
  EXPECT_EQ(vevuv->fetches, 2);

  // While a fetch is in flight, the first signal of the next pass starts no
  // other; once it ended, the next pass's does.
  base::Event release;
  vevuv->calls.Hold(release);
  const auto nextPass = [&](int syncs) {
    fboTestPeer::flushPassForTest(*fbo);
    ASSERT_TRUE(sync.WaitForSyncs(syncs));
    fboTestPeer::signalWrite(*fbo);
    EXPECT_TRUE(taken());
  };
  nextPass(2);
  ASSERT_TRUE(vevuv->calls.WaitForStarted(3));
  nextPass(3);
  release.Set();
  ASSERT_FALSE(fboTestPeer::waitForMerkleFetchesForTest(*fbo, kCtx));
  EXPECT_EQ(vevuv->fetches, 3);
  nextPass(4);
  ASSERT_FALSE(fboTestPeer::waitForMerkleFetchesForTest(*fbo, kCtx));
  EXPECT_EQ(vevuv->fetches, 4);
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

TEST(BackgroundFlusherTest, ForcedSyncFlushesAtOnceAndIsDroppedWhileFlushing) {
  FlusherEnv t;
  t.env.blocks->SetDirty(true, {FileRef(1)});
  base::Event release;
  t.sync.Hold(release);
  // During a flush period: flushes without the timer.
  (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
  ASSERT_TRUE(t.WaitForCollecting());
  EXPECT_TRUE(t.fbo->forceSync()->TryOffer());
  ASSERT_TRUE(t.sync.WaitForStarted(1));
  // While flushing, nobody waits for the signal.
  EXPECT_FALSE(t.fbo->forceSync()->TryOffer());
  release.Set();
  ASSERT_TRUE(t.sync.WaitForSyncs(1));
  EXPECT_EQ(t.env.logs.Count("Background sync triggered: 1 dirty files, 0 dir ops in batch"), 1u);
  ASSERT_FALSE(t.fbo->Shutdown(kCtx));
}

TEST(BackgroundFlusherTest, ForcedPassesStopAfterTenRepeatsOfTheSameDirtyFiles) {
  struct Case {
    const char* name;
    // The dirty files each forced pass finds; past the end the folder is clean.
    std::vector<std::vector<int>> passes;
    int dirOps;
    int backToBack;
  } cases[] = {
      {"same files", std::vector<std::vector<int>>(20, {1, 2}), 0, 11},
      {"a new set restarts the count", [] {
         std::vector<std::vector<int>> p(4, {1});
         p.insert(p.end(), 20, {1, 2});
         return p;
       }(), 0, 15},
      {"two empty sets are equal", std::vector<std::vector<int>>(20, std::vector<int>{}), 1, 11},
      {"drained after three", std::vector<std::vector<int>>(3, {1}), 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlusherEnv t;
    auto setPass = [&](int i) {
      const bool inRange = i < static_cast<int>(c.passes.size());
      std::vector<BlockRef> files;
      if (inRange) {
        for (int id : c.passes[static_cast<size_t>(i)]) files.push_back(FileRef(id));
      }
      fboTestPeer::setCachedDirOpsCountForTest(*t.fbo, inRange ? c.dirOps : 0);
      t.env.blocks->SetDirty(inRange, files);
    };
    // The first pass waits out a flush period; the cache demands the ones
    // that follow it.
    t.sync.After([&](int n) {
      t.dirtyCache->calls.Reply("ShouldForceSync", true);
      setPass(n);
    });
    setPass(0);
    (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
    ASSERT_TRUE(t.WaitForCollecting());
    t.env.clock->Advance(base::kSecond);
    ASSERT_TRUE(t.sync.WaitForSyncs(c.backToBack));
    // Then the flusher waits: a signal starts a flush period.
    (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
    ASSERT_TRUE(t.WaitForCollecting());
    EXPECT_EQ(t.sync.Syncs(), c.backToBack);
    EXPECT_EQ(t.env.logs.Count("Making no Sync progress"), 0u);
    ASSERT_FALSE(t.fbo->Shutdown(kCtx));
  }
}

TEST(BackgroundFlusherTest, WarnsFromTheHundredthRepeatOnAndResetsOnANothingPass) {
  FlusherEnv t;
  t.env.blocks->SetDirty(true, {FileRef(7)});
  // Every pass leaves the same file dirty; each follows a flush period.
  for (int pass = 1; pass <= 102; ++pass) {
    SCOPED_TRACE(pass);
    (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
    ASSERT_TRUE(t.WaitForCollecting());
    EXPECT_EQ(t.env.logs.Count("Making no Sync progress"), pass <= 101 ? 0u : 1u);
    t.env.clock->Advance(base::kSecond);
    ASSERT_TRUE(t.sync.WaitForSyncs(pass));
  }
  const std::vector<std::string> warnings = t.env.logs.Lines("Making no Sync progress on dirty files after ");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("after 100 attempts: [" + FileRef(7).String() + "]"), std::string::npos);
  EXPECT_NE(warnings[1].find("after 101 attempts"), std::string::npos);

  // A pass with nothing to flush syncs nothing and starts the count over.
  t.env.blocks->SetDirty(false, {});
  const size_t queries = t.env.blocks->calls.Count("GetDirtyFileBlockRefs");
  (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
  ASSERT_TRUE(t.WaitForCollecting());
  t.env.clock->Advance(base::kSecond);
  ASSERT_TRUE(t.env.blocks->WaitForDirtyFileQueries(queries + 1));
  t.env.blocks->SetDirty(true, {FileRef(7)});
  (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
  ASSERT_TRUE(t.WaitForCollecting());
  EXPECT_EQ(t.sync.Syncs(), 102);
  t.env.clock->Advance(base::kSecond);
  ASSERT_TRUE(t.sync.WaitForSyncs(103));
  EXPECT_EQ(t.env.logs.Count("Making no Sync progress"), 2u);
  ASSERT_FALSE(t.fbo->Shutdown(kCtx));
}

TEST(BackgroundFlusherTest, FailedSyncIsLoggedAndShutdownEndsTheFlusher) {
  FlusherEnv t;
  // Shutdown during a flush cancels the flush's sync and waits for it to end.
  base::Event release;
  base::Error stopped = base::NewError("not stopped");
  std::thread stopper = t.StopDuringHeldFlush(release, stopped);
  t.sync.After({});
  release.Set();
  stopper.join();
  ASSERT_FALSE(stopped) << stopped.Message();
  ASSERT_TRUE(t.sync.WaitForSyncs(1));
  // The sync saw its context cancelled by the shutdown.
  t.fbo.reset();
  EXPECT_EQ(t.env.logs.Count("Couldn't sync all: context canceled"), 1u);

  // Shutdown while waiting.
  FlusherEnv idle;
  (void)fboTestPeer::syncNeededChan(*idle.fbo).TrySend(true);
  ASSERT_TRUE(idle.WaitForCollecting());
  ASSERT_FALSE(idle.fbo->Shutdown(kCtx));
  idle.fbo.reset();
  EXPECT_EQ(idle.sync.Syncs(), 0);
}

// Without a journal a sync archives what its revision replaced itself, and
// nothing archives it again: a stop during the flush lets the flush's sync,
// once it put its revision, queue that archive and waits for it before the
// block manager stops, where a stopped one would drop it.
TEST(BackgroundFlusherTest, ShutdownWaitsForTheFlushsArchiveBeforeStoppingTheBlockManager) {
  FlusherEnv t;
  // Past its revision's put, the sync no longer stops for a cancel.
  t.sync.After([&t](int) { t.env.fbm->archiveUnrefBlocks(nullptr); });
  base::Event release;
  base::Error stopped = base::NewError("not stopped");
  std::thread stopper = t.StopDuringHeldFlush(release, stopped);
  // A stop that does not wait for the sync stops the block manager meanwhile.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (t.env.fbm->calls.Count("shutdown") == 0 && std::chrono::steady_clock::now() < patience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  release.Set();
  stopper.join();
  ASSERT_FALSE(stopped) << stopped.Message();
  std::vector<std::string> seen;
  for (const std::string& call : t.env.fbm->calls.Calls()) {
    if (call == "archiveUnrefBlocks" || call == "waitForArchives" || call == "shutdown") seen.push_back(call);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"archiveUnrefBlocks", "waitForArchives", "shutdown"}));
}

// While syncs fail for want of space, each holds the writer lock for the
// disk limiter's whole wait; passes back to back left a removal, which frees
// that space, no turn at the lock, and a removal that waited out a period
// shared its revision with the writes after it, which need space.
TEST(BackgroundFlusherTest, AFailedSyncIsRetriedAfterAGrowingWaitOrAtOnceForARemoval) {
  struct Case {
    const char* name;
    // The pending operations' kind while the flusher waits to retry.
    int dirOps;
    bool removal;
    bool atOnce;
  } cases[] = {
      {"a forced sync waits", 0, false, false},
      {"a full batch waits", 100, false, false},
      {"a removal passes at once", 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlusherEnv t;
    t.env.blocks->SetDirty(true, {FileRef(1)});
    t.sync.FailWith(base::NewError("no space"));
    // The first pass waits out a flush period; the cache demands the ones
    // after it.
    t.sync.After([&t](int) { t.dirtyCache->calls.Reply("ShouldForceSync", true); });
    (void)fboTestPeer::syncNeededChan(*t.fbo).TrySend(true);
    ASSERT_TRUE(t.WaitForCollecting());
    t.env.clock->Advance(base::kSecond);
    ASSERT_TRUE(t.sync.WaitForSyncs(1));
    // It failed: the flusher arms the retry's timer instead of forcing one.
    ASSERT_TRUE(t.WaitForCollecting());
    EXPECT_EQ(t.sync.Syncs(), 1);

    // Another change asked first: the removal must wake the flusher still.
    fboTestPeer::signalFlusher(*t.fbo, false);
    const auto dirOp = [&] {
      std::vector<cachedDirOp> ops(static_cast<size_t>(c.dirOps));
      if (c.removal) ops.back().dirOp = *newRmOp("gone", testing::NodePtr(9));
      fboTestPeer::setCachedDirOpsForTest(*t.fbo, std::move(ops));
      lockState l = makeFboLockState();
      fboTestPeer::mdWriterLock(*t.fbo).Lock(&l);
      EXPECT_FALSE(fboTestPeer::syncDirUpdateOrSignal(*t.fbo, kCtx, &l));
      fboTestPeer::mdWriterLock(*t.fbo).Unlock(&l);
    };
    dirOp();
    if (!c.atOnce) {
      EXPECT_EQ(t.sync.Syncs(), 1);
      t.env.clock->Advance(base::kSecond);
    }
    ASSERT_TRUE(t.sync.WaitForSyncs(2));

    // That one failed too: the next waits twice as long, and once a
    // removal's pass failed, a removal no longer ends the wait. Once a retry
    // succeeds, forced passes follow each other again.
    ASSERT_TRUE(t.WaitForCollecting());
    dirOp();
    t.env.clock->Advance(base::kSecond);
    EXPECT_EQ(t.env.clock->ArmedTimers(), 1);
    EXPECT_EQ(t.sync.Syncs(), 2);
    t.sync.FailWith({});
    t.env.clock->Advance(base::kSecond);
    ASSERT_TRUE(t.sync.WaitForSyncs(6));
    t.env.blocks->SetDirty(false, {});
    ASSERT_FALSE(t.fbo->Shutdown(kCtx));
  }
}

TEST(BackgroundFlusherTest, UnmergedWritesAreBlockedByHoldingTheWriterLock) {
  EngineEnv env;
  auto fbo = env.MakeEngine();
  lockState lState = makeFboLockState();
  fboTestPeer::setCachedDirOpsCountForTest(*fbo, 3);
  EXPECT_EQ(fboTestPeer::getCachedDirOpsCount(*fbo, &lState), 3);
  fbo->blockUnmergedWrites(&lState);
  fboTestPeer::mdWriterLock(*fbo).AssertLocked(&lState);
  fbo->unblockUnmergedWrites(&lState);
  fboTestPeer::mdWriterLock(*fbo).AssertUnlocked(&lState);
  ASSERT_FALSE(fbo->Shutdown(kCtx));
}

}  // namespace
}  // namespace libtarn
