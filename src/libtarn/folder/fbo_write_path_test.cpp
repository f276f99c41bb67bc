/*
 * Drives the write path through fboTestPeer on an engine whose resolver, metadata server and block
 * layer record their calls and give scripted replies. RunWrites feeds the retry loop a list of
 * errors and counts the runs, which tells a retry from a final failure. CacheOp sends a create
 * operation through the caching path and counts the undo calls. The later tests cover the name,
 * size and unlinked-directory checks, and the merkle fetch that a write signal starts.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/recording_engine_test.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;

using base::testing::kCtx;

// SetBranch and RunWrites each make a lockState of their own, so SetBranch must have released
// mdWriterLock before RunWrites starts, as the loop takes that lock itself.
class WritePathTest : public testing::RecordingEngineTest {
 protected:
  // Runs the retry loop with a write step that fails with `errs[i]` on run
  // i (success past the end); gives the result and the number of runs.
  std::pair<base::Error, int> RunWrites(const base::Context& ctx, std::vector<base::Error> errs) {
    int runs = 0;
    lockState lState = makeFboLockState();
    base::Error err = fboTestPeer::doMDWriteWithRetry(*fbo, ctx, &lState, [&](lockState* l) {
      // The loop gives the lock up between tries and takes it again, so the step checks for it on
      // every run and not just the first.
      fboTestPeer::mdWriterLock(*fbo).AssertLocked(l);
      const size_t i = runs++;
      return i < errs.size() ? errs[i] : base::Error();
    });
    EXPECT_TRUE(lState.heldForTest().empty()) << "the loop releases its lock on the way out";
    return {err, runs};
  }

  void SetBranch(const BranchID& bid) {
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    fboTestPeer::setBranchIDLocked(*fbo, &l, bid);
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
  }

};

TEST_F(WritePathTest, RetriesOnlyTheTransientErrorsAndAtMostTenTimes) {
  const base::Error archived = tarnblock::BServerErrorBlockArchived();
  struct Case {
    std::string name;
    std::vector<base::Error> errs;
    int runs;
    bool fails;
    size_t crWaits;
  };
  // Eleven archived errors use up the first run and ten retries, and the error at index 10 is
  // returned. Two errors followed by success make three runs. The wrapped case shows that the
  // retry check looks at the error itself and not through base::Wrap, so a block error that is
  // wrapped on its way up is no longer retried.
  const std::vector<Case> cases = {
      {"success", {}, 1, false, 0},
      {"recoverable every time", std::vector<base::Error>(11, archived), 11, true, 0},
      {"recoverable then success", {archived, tarnblock::BServerErrorMaxRefExceeded()}, 3, false, 0},
      {"wrapped recoverable is final", {base::Wrap(archived)}, 1, true, 0},
      {"other error is final", {base::NewError("boom")}, 1, true, 0},
      {"excl on unmerged waits for the resolver", {ExclOnUnmergedError()}, 2, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one engine, so the count of resolver waits has to start from zero for each
    // of them.
    env.cr->calls.Clear();
    auto [err, runs] = RunWrites(kCtx, c.errs);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(static_cast<bool>(err), c.fails);
    if (c.fails) {
      // The error of the last run must come out: index 10 after eleven runs, index 0 after one.
      EXPECT_EQ(err.Message(), c.errs[runs - 1].Message());
    }
    EXPECT_EQ(env.cr->calls.Count("Wait"), c.crWaits);
  }
  // Ten of these lines come from the case that fails every time, whose last failure is returned
  // and not logged as a retry. The case that recovers adds another, hence a lower bound.
  EXPECT_GE(env.logs.Count("Trying again after retriable error: BServer: block is archived"), 10u);
}

// An error from the wait or the fetch takes the place of the write's own error and is returned
// without another run. The loop has already given up the lock by then and must not release it
// twice.
TEST_F(WritePathTest, AFailedStepBetweenTriesEndsTheLoop) {
  // The resolver wait after an exclusive write on an unmerged branch.
  env.cr->calls.FailWith("Wait", base::NewError("cr wait failed"));
  auto [waitErr, waitRuns] = RunWrites(kCtx, {ExclOnUnmergedError()});
  EXPECT_EQ(waitRuns, 1);
  EXPECT_EQ(waitErr.Message(), "cr wait failed");

  // The fetch of the newest unmerged head after a self conflict.
  SetBranch(testing::BranchOf(7));
  auto [fetchErr, fetchRuns] = RunWrites(kCtx, {UnmergedSelfConflictError(base::NewError("conflict"))});
  EXPECT_EQ(fetchRuns, 1);
  EXPECT_EQ(fetchErr.Message(), "Couldn't find an unmerged head");
  // One request shows that the failure came from asking the server and not from a check made
  // before it.
  EXPECT_EQ(env.mdops->calls.Count("GetUnmergedForTLF"), 1u);
  EXPECT_EQ(env.logs.Count("Got a revision conflict while unmerged (Unmerged self conflict: conflict); forcing a sync"),
            1u);
}

// A self conflict on an unmerged branch: another write of this device got
// its revision in first, so the loop takes the branch's newest head, the
// next revision, from the server and runs the write again on top of it.
TEST_F(WritePathTest, ASelfConflictAdoptsTheNewestUnmergedHeadAndRunsAgain) {
  const BranchID bid = testing::BranchOf(7);
  ASSERT_FALSE(testing::UnderHeadLocks(*fbo, [&](lockState* l) {
    fboTestPeer::setBranchIDLocked(*fbo, l, bid);
    return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.revision = 3, .id = 3, .prev = 2, .bid = bid}),
                                      headTrustStatus::headTrusted);
  }));
  // The head starts at 3, and this reply is 4 with 3 as its predecessor on the same branch, so a
  // single fetched revision brings the engine up to date.
  env.mdops->calls.Reply("GetUnmergedForTLF", MakeRev({.revision = 4, .id = 4, .prev = 3, .bid = bid}));
  auto [err, runs] = RunWrites(kCtx, {UnmergedSelfConflictError(base::NewError("conflict"))});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(runs, 2);
  // A bare retry would also make two runs; only the revision shows that the head moved in between.
  lockState l = makeFboLockState();
  EXPECT_EQ(fboTestPeer::getCurrMDRevision(*fbo, &l), tarnmd::Revision(4));
}

// The loop looks at the context after it has the lock and before it runs the step, so the lock is
// taken and released here although nothing is written.
TEST_F(WritePathTest, AnEndedContextNeverRunsTheWrite) {
  auto [ctx, cancel] = kCtx.WithCancel();
  cancel();
  auto [err, runs] = RunWrites(ctx, {});
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(base::isType<base::ContextCanceledError>(err)) << err.Message();
}

// The events fix the order: the body has started before the cancel, and it stays blocked until
// `release` is set, so the caller can return only by giving up its wait.
TEST_F(WritePathTest, ACancelledCallerReturnsWhileTheWriteRunsOnAndShutdownWaitsForIt) {
  auto [ctx, cancel] = kCtx.WithCancel();
  base::Event started, release, finished;
  std::atomic<bool> wroteAll{false};
  base::Event callerDone;
  base::Error callerErr;
  // `ctx` is a structured binding, which a lambda could not capture by name before C++20, so it is
  // captured through an initialiser.
  std::thread caller([&, &ctx = ctx] {
    callerErr = fboTestPeer::doMDWriteWithRetryUnlessCanceled(*fbo, ctx, [&](lockState*) {
      started.Set();
      // Waits on kCtx and not on the cancelled context, or the cancel would end the body too and
      // leave nothing for Shutdown to wait for.
      EXPECT_FALSE(release.Wait(kCtx));
      wroteAll = true;
      finished.Set();
      return base::Error();
    });
    callerDone.Set();
  });
  ASSERT_FALSE(started.Wait(kCtx));
  cancel();
  ASSERT_FALSE(callerDone.Wait(kCtx));
  caller.join();
  EXPECT_TRUE(base::isType<base::ContextCanceledError>(callerErr)) << callerErr.Message();
  EXPECT_FALSE(wroteAll) << "the caller did not wait for the write";
  // Shutting down waits for the body the caller left behind.
  std::thread shutdown([&] {
    EXPECT_FALSE(fbo->Shutdown(kCtx));
    EXPECT_TRUE(wroteAll) << "the engine outlives the write";
  });
  // Set only after the shutdown thread was started, so Shutdown may find the body still blocked.
  // Whichever gets there first, Shutdown may return only once `wroteAll` is true.
  release.Set();
  // The body refers to locals of this test, so it must have finished before they go out of scope.
  ASSERT_FALSE(finished.Wait(kCtx));
  shutdown.join();
  EXPECT_TRUE(wroteAll);
}

// On its way out the loop notes the branch while it still holds the lock, then unlocks and waits.
// The wait follows a failed write as well as a good one, and its own error is logged and dropped.
TEST_F(WritePathTest, OnThePendingSquashBranchAWriteWaitsForTheResolverButKeepsItsResult) {
  SetBranch(PendingLocalSquashBranchID);
  env.cr->calls.FailWith("Wait", base::NewError("cr timed out"));
  auto [err, runs] = RunWrites(kCtx, {base::NewError("own result")});
  EXPECT_EQ(err.Message(), "own result");
  EXPECT_EQ(env.cr->calls.Count("Wait"), 1u);
  EXPECT_EQ(env.logs.Count("Blocking until squash finishes"), 1u);
  EXPECT_EQ(env.logs.Count("Error while waiting for CR: cr timed out"), 1u);

  // Any other branch does not wait.
  env.cr->calls.Clear();
  SetBranch(testing::BranchOf(9));
  (void)RunWrites(kCtx, {});
  EXPECT_EQ(env.cr->calls.Count("Wait"), 0u);
}

// A cached directory operation in the folder root.
class DirOpTest : public WritePathTest {
 protected:
  void SetUp() override {
    WritePathTest::SetUp();
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1), "alice#bob", nullptr);
    child = *fbo->nodeCache()->GetOrCreate(NodePtr(2), "x", root);
  }

  // Leaves the operation either cached or rolled back, and in the second case `*undos` has gone up
  // by one. The lock is taken here because notifyAndSyncOrSignal asserts it.
  base::Error CacheOp(const std::string& name, int* undos) {
    OpPtr o = *newCreateOp(name, NodePtr(1), EntryType::File);
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    base::Error err = fboTestPeer::notifyAndSyncOrSignal(
        *fbo, kCtx, &l, [undos](lockState*) { ++*undos; }, {root, child}, o, MakeRev({.ops = {o}}));
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    return err;
  }
  std::vector<std::string> CachedOps() {
    lockState l = makeFboLockState();
    std::vector<std::string> names;
    for (const cachedDirOp& c : fboTestPeer::dirOpsForTest(*fbo, &l)) names.push_back(c.dirOp->String());
    return names;
  }

  std::shared_ptr<Node> root, child;
};

TEST_F(DirOpTest, ByDefaultOperationsAreCachedInOrderWithOnePendingSignal) {
  int undos = 0;
  ASSERT_FALSE(CacheOp("one", &undos));
  ASSERT_FALSE(CacheOp("two", &undos));
  EXPECT_EQ(CachedOps(), (std::vector<std::string>{"create one (FILE)", "create two (FILE)"}));
  EXPECT_EQ(undos, 0);
  EXPECT_TRUE(fboTestPeer::syncNeededChan(*fbo).TryReceive().has_value());
  EXPECT_FALSE(fboTestPeer::syncNeededChan(*fbo).TryReceive().has_value()) << "one signal at most";
  // Every call of signalFlusher cancels a running resolution, whether or not its signal went in.
  // The second operation is not the first to ask, so it cancels again but starts no second fetch.
  EXPECT_EQ(env.cr->calls.Count("ForceCancel"), 2u);
  ASSERT_FALSE(fbo->Shutdown(kCtx));  // waits for the merkle-root fetches
  EXPECT_EQ(env.vevuv->calls.Count("GetCurrentMerkleRoot"), 1u) << "only a signal that went in fetches";
  // addDirtyNode gives true only when it adds a mark, so false means that the node was marked
  // already.
  EXPECT_EQ(fbo->status().addDirtyNode(root), false) << "the touched nodes are dirty";
}

TEST_F(DirOpTest, WithBatchSizeOneAFailedSyncUndoesTheOperation) {
  // A batch size of one makes the write sync inside the call, under the caller's lock, in place of
  // signalling the flusher.
  env.config->SetBGFlushDirOpBatchSize(1);
  int undos = 0;
  // Nothing dirty in the block state: the sync has nothing to write.
  ASSERT_FALSE(CacheOp("clean", &undos));
  EXPECT_EQ(CachedOps().size(), 1u);
  EXPECT_FALSE(fboTestPeer::syncNeededChan(*fbo).TryReceive().has_value()) << "synced, not signalled";

  env.blocks->dirtyFiles = {NodePtr(2).Ref()};
  // The first operation left both nodes marked. With the child's mark taken off, the next call
  // adds that one anew and finds the root's in place, so its rollback may remove only the child's.
  const bool childWasDirty = !fbo->status().rmDirtyNode(child);
  ASSERT_FALSE(childWasDirty);
  base::Error err = CacheOp("fails", &undos);
  // The error gets out because nothing was written. Once the directory operations are written,
  // syncDirOpsNowLocked reports a later failure and returns success, and nothing is undone.
  ASSERT_TRUE(err);
  EXPECT_EQ(undos, 1);
  EXPECT_EQ(CachedOps().size(), 1u) << "only the failed operation is dropped";
  EXPECT_TRUE(fbo->status().addDirtyNode(child)) << "its dirty mark is taken back";
  EXPECT_FALSE(fbo->status().addDirtyNode(root)) << "a mark made before stays";
}

TEST(NameChecks, ReservedPrefixes) {
  struct Case {
    std::string name;
    InitMode mode;
    bool refused;
  };
  // The match is a case-sensitive test of the start of the name, so .tarnx is refused like
  // .tarn_status, while a.tarn and .TARN pass. SingleOp mode skips the check altogether.
  const std::vector<Case> cases = {
      {".tarn", InitMode::Default, true},       {".tarn_status", InitMode::Default, true},
      {".tarnx", InitMode::Minimal, true},      {"a.tarn", InitMode::Default, false},
      {".tar", InitMode::Default, false},       {".TARN", InitMode::Default, false},
      {".tarn", InitMode::SingleOp, false},     {"plain", InitMode::Default, false},
  };
  for (const Case& c : cases) {
    base::Error err = checkDisallowedPrefixes(c.name, c.mode);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << c.name;
    if (const auto* e = base::errorAs<DisallowedPrefixError>(err)) {
      EXPECT_EQ(e->name, c.name);
      EXPECT_EQ(e->prefix, ".tarn");
    }
  }
}

TEST_F(DirOpTest, DirectorySizeLimit) {
  const uint64_t limit = env.config->MaxDirBytes();
  ASSERT_EQ(limit, 524288u);
  // `rootSize` matters only for the root path; a path with a valid parent takes its size from
  // GetDirtyEntry.
  auto check = [&](const path& dir, const std::string& name, uint64_t rootSize) {
    auto md = testing::MakeMD({});
    md->Data().Dir.Size = rootSize;
    auto rmd = std::make_shared<const ReadOnlyRootMetadata>(md);
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    base::Error err = fboTestPeer::checkNewDirSize(*fbo, kCtx, &l, rmd, dir, name);
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    return err;
  };
  const path rootPath = fbo->nodeCache()->PathFromNode(*root);
  // The name's length in bytes is added to the size, and only a sum above the limit is refused:
  // 524284 + 4 gives 524288 and passes, 524285 + 4 gives 524289 and fails.
  EXPECT_FALSE(check(rootPath, "name", limit - 4)) << "exactly the limit";
  base::Error tooBig = check(rootPath, "name", limit - 3);
  const auto* e = base::errorAs<DirTooBigError>(tooBig);
  ASSERT_NE(e, nullptr) << tooBig.Message();
  EXPECT_EQ(e->size, limit + 1);
  EXPECT_EQ(e->maxAllowedBytes, limit);

  // Below the root the size comes from the directory's dirty entry.
  DirEntry de;
  de.Size = limit;
  env.blocks->calls.Reply("GetDirtyEntry", de);
  const path childPath = fbo->nodeCache()->PathFromNode(*child);
  EXPECT_TRUE(base::errorAs<DirTooBigError>(check(childPath, "n", 0)));
  // One lookup in all shows that the root checks above made none.
  EXPECT_EQ(env.blocks->calls.Count("GetDirtyEntry"), 1u);
  de.Size = limit - 1;
  env.blocks->calls.Reply("GetDirtyEntry", de);
  EXPECT_FALSE(check(childPath, "n", 0));
}

TEST_F(DirOpTest, UnlinkedDirectoriesAndCanonicalPaths) {
  EXPECT_FALSE(fboTestPeer::checkForUnlinkedDir(*fbo, *child));
  EXPECT_EQ(fboTestPeer::PathType(*fbo), PathType::Private);
  base::Result<std::string> p = fboTestPeer::canonicalPath(*fbo, kCtx, *child, "new");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // The folder type gives the private part, the node's path gives alice#bob/x, and the name is
  // appended without looking up an entry.
  EXPECT_EQ(*p, "/oxbeam/private/alice#bob/x/new");

  // Taken while the node is still linked, since Unlink is handed the path. The error below shows
  // that the node can still be named by it afterwards.
  const path childPath = fbo->nodeCache()->PathFromNode(*child);
  (void)fbo->nodeCache()->Unlink(NodePtr(2).Ref(), childPath, DirEntry());
  base::Error err = fboTestPeer::checkForUnlinkedDir(*fbo, *child);
  // The check wraps its error, and errorAs finds the type through the wrapping.
  const auto* e = base::errorAs<UnsupportedOpInUnlinkedDirError>(err);
  ASSERT_NE(e, nullptr) << err.Message();
  EXPECT_EQ(e->Dirpath, "alice#bob/x");
}

// Answers the merkle root only once the call's context ends (or after a
// minute), and counts the calls under way.
class StallingMerkleVEVUV : public testing::IdentifyingVEVUV {
 public:
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) override {
    // Goes up before `started` is set, so a test that has seen the event knows that the fetch is
    // already counted.
    ++running;
    started.Set();
    (void)ctx.Done().WaitFor(base::kMinute);
    --running;
    return ctx.Err() ? ctx.Err() : base::NewError("the fetch was never cancelled");
  }

  std::atomic<int> running{0};
  base::Event started;
};

// The merkle fetch that a write asks for ends with the engine, which does
// not outlive its caller waiting for the network.
TEST(WritePathLifetime, TheMerkleFetchOfAWriteEndsBeforeTheEngine) {
  // The engine may be dropped without a Shutdown, so its destructor alone must end the fetch too.
  for (const bool shutDown : {false, true}) {
    SCOPED_TRACE(shutDown ? "shut down, then dropped" : "dropped");
    EngineEnv env;
    // The test keeps its own reference, so that the counter can still be read once the engine is
    // gone.
    auto vevuv = std::make_shared<StallingMerkleVEVUV>();
    env.config->SetVEVUV(vevuv);
    std::unique_ptr<folderBranchOps> fbo = env.MakeEngine();
    fboTestPeer::signalWrite(*fbo);
    // An engine dropped before the fetch began would have nothing to cancel, and the check would
    // prove nothing.
    ASSERT_TRUE(vevuv->started.WaitFor(base::kSecond * 30));
    if (shutDown) {
      ASSERT_FALSE(fbo->Shutdown(kCtx));
    }
    fbo.reset();
    EXPECT_EQ(vevuv->running, 0) << "the fetch outlived the engine";
  }
}

TEST(PathTypes, FollowTheFolderType) {
  const std::vector<std::pair<tlf::Type, PathType>> cases = {
      {tlf::Type::Private, PathType::Private}, {tlf::Type::Public, PathType::Public},
      {tlf::Type::SingleTeam, PathType::Team}};
  for (const auto& [type, want] : cases) {
    EngineEnv env;
    auto fbo = env.MakeEngine(type);
    EXPECT_EQ(fboTestPeer::PathType(*fbo), want);
    ASSERT_FALSE(fbo->Shutdown(kCtx));
  }
}

}  // namespace
}  // namespace libtarn
