/*
 * Drives a folder engine over scripted metadata operations through its ordinary, rekey and
 * garbage-collection finalize paths, and checks what a put's outcome does to the folder.
 * FinalizeFolder sets an engine at revision 1 and offers it revision 2; the tests then compare the
 * returned error, the branch, the head revision and the calls that the fakes recorded.
 * PuttingMDOps plays the server or, through its hooks, a journal, while OpCountingBlockManager
 * records what reaches archiving. Engine internals are reached through fboTestPeer, and the
 * ordinary and rekey finalize calls are made with the writer lock held.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/replay.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/node/testing/node_values.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/rm_op.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeMD;
using testing::MakeRev;
using testing::MDIDOf;

using base::testing::kCtx;

// Metadata operations that answer a put with the revision put, unless an
// error is scripted; `rebase` moves the revision onto a branch as a
// journal would.
class PuttingMDOps : public testing::FakeMDOps {
 public:
  // The base fake sees the call first, so the put is counted and a scripted failure ends it before
  // anything is written: onWritten does not run then. On success the base's own answer is dropped
  // and the revision built here is returned.
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& key) override {
    if (auto scripted = FakeMDOps::Put(ctx, md, key); !scripted.ok()) return scripted.error();
    ImmutableRootMetadataPtr written = Written(std::move(md), key);
    if (failAfterWrite) return failAfterWrite;
    return written;
  }
  base::Result<ImmutableRootMetadataPtr> PutUnmerged(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                                     const tarncrypto::VerifyingKey& key) override {
    if (auto scripted = FakeMDOps::PutUnmerged(ctx, md, key); !scripted.ok()) return scripted.error();
    md->SetUnmerged();
    // A revision that has no branch yet is given one, as after a conflict on master; one already
    // on a branch keeps it.
    if (md->BID() == NullBranchID) md->SetBranchID(testing::BranchOf(5));
    return Written(std::move(md), key);
  }

  // Read in Written, which both puts share, so it changes merged and unmerged puts alike. A merged
  // put then succeeds and still returns a revision that is on a branch.
  bool rebase = false;
  // A merged put that writes its revision and then fails, as a journal's
  // does when it cannot cache the revision it took.
  base::Error failAfterWrite;
  // Runs on each revision written, before the put returns it.
  std::function<void(const ImmutableRootMetadataPtr&)> onWritten;

 private:
  // Changes the caller's record before wrapping it, because the wrapped revision is const.
  ImmutableRootMetadataPtr Written(std::shared_ptr<RootMetadata> md, const tarncrypto::VerifyingKey& key) {
    if (rebase) {
      md->SetUnmerged();
      md->SetBranchID(testing::BranchOf(6));
      md->SetPrevRoot(MDIDOf(99));
    }
    // The id follows from the revision number, so revision 2 gets MDIDOf(2). The cast keeps the
    // low eight bits only, so ids repeat from revision 256 on.
    auto irmd = std::make_shared<const ImmutableRootMetadata>(
        md, key, MDIDOf(static_cast<uint8_t>(tarnmd::Number(md->Revision()))), base::Time::FromUnix(200), true);
    if (onWritten) onWritten(irmd);
    return irmd;
  }
};

// Keeps how many operations each revision handed over for archiving lists
// as it is handed over.
class OpCountingBlockManager : public testing::FakeFolderBlockManager {
 public:
  // The count is taken at the moment of the call, since the record is shared with its writer and
  // may list more operations later. The record is read here, so a null one must not be passed. The
  // lock is released before the base fake is called.
  void archiveUnrefBlocks(std::shared_ptr<const ReadOnlyRootMetadata> md) override {
    {
      std::lock_guard lock(mu_);
      archivedOps_.push_back(md->md().Data().Changes.Ops.size());
    }
    FakeFolderBlockManager::archiveUnrefBlocks(std::move(md));
  }
  // Returns a copy made under the lock, so a test can compare it while archiving may still be
  // going on.
  std::vector<size_t> ArchivedOps() {
    std::lock_guard lock(mu_);
    return archivedOps_;
  }

 private:
  std::mutex mu_;
  std::vector<size_t> archivedOps_;
};

// An engine at revision 1 whose puts succeed unless scripted.
class FinalizeFolder {
 public:
  // The fakes are put into the environment before MakeEngine builds the engine from it. The first
  // head is then set with the writer lock taken before the head lock, and both are released in
  // reverse order.
  FinalizeFolder() {
    env.fbm = fbm;
    env.config->SetMDOps(mdops);
    env.config->SetBlockCache(bcache);
    env.mdops = mdops;
    fbo = env.MakeEngine();
    head = MakeRev({.revision = 1, .id = 1});
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    fboTestPeer::headLock(*fbo).Lock(&l);
    // An error converts to true when it is set, so EXPECT_FALSE on a call that returns one means
    // that the call succeeded.
    EXPECT_FALSE(fboTestPeer::setInitialHeadTrustedLocked(*fbo, kCtx, &l, head));
    fboTestPeer::headLock(*fbo).Unlock(&l);
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
  }
  // Stops the engine while the members it works with still exist; a failed stop fails the test
  // that made the folder.
  ~FinalizeFolder() { EXPECT_FALSE(fbo->Shutdown(kCtx)); }

  void SetBranch(const BranchID& bid) {
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    fboTestPeer::setBranchIDLocked(*fbo, &l, bid);
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
  }
  bool OnMaster() {
    lockState l = makeFboLockState();
    return fboTestPeer::isMasterBranch(*fbo, &l);
  }
  tarnmd::Revision HeadRev() {
    lockState l = makeFboLockState();
    return fboTestPeer::getCurrMDRevision(*fbo, &l);
  }

  // Finalizes revision 2 on top of the head.
  base::Error Finalize(bool excl, const base::Context& ctx, std::shared_ptr<RootMetadata> md = nullptr) {
    // The default revision links to the head: its prev of 1 matches the id of 1 that the
    // constructor gave revision 1.
    if (!md) md = MakeMD({.revision = 2, .id = 2, .prev = 1});
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    // The callback counts its runs and returns afterWriteErr, so a test can let the put succeed
    // and the step after it fail.
    base::Error err =
        fboTestPeer::finalizeMDWriteLocked(*fbo, ctx, &l, md, &bps, excl, [&](ImmutableRootMetadataPtr irmd) {
          ++afterWrites;
          EXPECT_EQ(tarnmd::Number(irmd->md().Revision()), 2);
          return afterWriteErr;
        });
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    return err;
  }
  // The ordinary finalize refuses a context without a cancellation delayer, so this overload
  // supplies one; kCtx alone would give NoCancellationDelayerError.
  base::Error Finalize(bool excl) { return Finalize(excl, BackgroundContextWithCancellationDelayer()); }

  // Members are destroyed in reverse order of declaration, so the environment and the fakes,
  // declared before fbo, outlive the engine.
  EngineEnv env;
  std::shared_ptr<OpCountingBlockManager> fbm = std::make_shared<OpCountingBlockManager>();
  std::shared_ptr<PuttingMDOps> mdops = std::make_shared<PuttingMDOps>();
  std::shared_ptr<testing::FakeBlockCache> bcache = std::make_shared<testing::FakeBlockCache>();
  std::unique_ptr<folderBranchOps> fbo;
  ImmutableRootMetadataPtr head;
  blockPutState bps;
  int afterWrites = 0;
  base::Error afterWriteErr;
};

// Gives each TEST_F an engine of its own and direct use of its members. Tables that need a fresh
// engine for each case create a FinalizeFolder in their loop instead.
class FinalizeTest : public ::testing::Test, public FinalizeFolder {};

const base::Error kConflict = tarnmd::ServerErrorConflictRevision();

TEST(Finalize, BranchTransitions) {
  struct Case {
    std::string name;
    BranchID startBranch;
    bool excl;
    base::Error putErr, putUnmergedErr;
    // What the folder ends with.
    std::string err;
    bool master;
    int64_t head;
    // The exact Resolve call expected, arguments included; an empty string means that conflict
    // resolution must not be started.
    std::string resolve;
    size_t puts, unmergedPuts, fetches;
  };
  const BranchID unmerged = testing::BranchOf(5);
  // Takes "conflict goes unmerged" as the example: Put fails with kConflict, PutUnmerged succeeds,
  // the folder leaves master with revision 2 as its head, and Resolve(2 2) is asked for. The same
  // conflict with excl set must not land on a branch, so there is no unmerged put; the newer
  // revisions are fetched instead. A wrapped conflict has the same message but is handled as a
  // plain failure, with no unmerged put.
  const std::vector<Case> cases = {
      {"merged put", NullBranchID, false, {}, {}, "", true, 2, "", 1, 0, 0},
      {"conflict goes unmerged", NullBranchID, false, kConflict, {}, "", false, 2, "Resolve(2 2)", 1, 1, 0},
      {"exclusive conflict stays on master", NullBranchID, true, kConflict, {}, ExclOnUnmergedError().Message(),
       true, 1, "", 1, 0, 1},
      {"journal conflict counts as a conflict", NullBranchID, false, MDJournalConflictError(), {}, "", false, 2,
       "Resolve(2 2)", 1, 1, 0},
      {"merged put fails", NullBranchID, false, base::NewError("network down"), {}, "network down", true, 1, "",
       1, 0, 0},
      {"wrapped conflict is no conflict", NullBranchID, false, base::Wrap(kConflict), {}, kConflict.Message(), true,
       1, "", 1, 0, 0},
      {"exclusive on an unmerged branch", unmerged, true, {}, {}, ExclOnUnmergedError().Message(), false, 1, "", 0,
       0, 0},
      {"unmerged put", unmerged, false, {}, {}, "", false, 2, "Resolve(2 0)", 0, 1, 0},
      {"unmerged self conflict", unmerged, false, {}, kConflict,
       UnmergedSelfConflictError(kConflict).Message(), false, 1, "", 0, 1, 0},
      {"unmerged put fails", unmerged, false, {}, base::NewError("network down"), "network down", false, 1, "", 0,
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Branch and head outlast a finalize, so a case needs a fresh engine to start from revision 1.
    FinalizeFolder f;
    f.SetBranch(c.startBranch);
    // Drops whatever the setup recorded, so the Resolve counts below come from the finalize alone.
    f.env.cr->calls.Clear();
    if (c.putErr) f.mdops->calls.FailWith("Put", c.putErr);
    if (c.putUnmergedErr) f.mdops->calls.FailWith("PutUnmerged", c.putUnmergedErr);
    base::Error err = f.Finalize(c.excl);
    EXPECT_EQ(err ? err.Message() : "", c.err);
    EXPECT_EQ(f.OnMaster(), c.master);
    EXPECT_EQ(tarnmd::Number(f.HeadRev()), c.head);
    // The bare name counts Resolve with any arguments and the check below counts the exact call;
    // together they show that the single call had the expected arguments.
    EXPECT_EQ(f.env.cr->calls.Count("Resolve"), c.resolve.empty() ? 0u : 1u);
    if (!c.resolve.empty()) {
      EXPECT_EQ(f.env.cr->calls.Count(c.resolve), 1u) << c.resolve;
    }
    EXPECT_EQ(f.mdops->calls.Count("Put"), c.puts);
    EXPECT_EQ(f.mdops->calls.Count("PutUnmerged"), c.unmergedPuts);
    EXPECT_EQ(f.mdops->calls.Count("GetRange"), c.fetches) << "an exclusive write applies the newer revisions";
    // A head of 2 stands for a written revision here. Wherever the head stays at 1, neither the
    // callback nor the archiving may have run.
    EXPECT_EQ(f.afterWrites, c.head == 2 ? 1 : 0) << "the callback runs once the revision is the head";
    EXPECT_EQ(f.env.fbm->calls.Count("archiveUnrefBlocks"), c.head == 2 ? 1u : 0u);
  }
}

TEST_F(FinalizeTest, NothingIsPutWithoutADelayerASessionOrWhenCanceled) {
  base::Error noDelayer = Finalize(false, kCtx);
  EXPECT_TRUE(base::isType<NoCancellationDelayerError>(noDelayer)) << noDelayer.Message();

  // Canceled before the delay was armed: through the delayer, or directly.
  auto [parent, cancelParent] = base::Context::Background().WithCancel();
  base::Result<base::Context> delayed = NewContextWithCancellationDelayer(
      NewContextReplayable(parent, [](const base::Context& c) { return c; }), *env.clock);
  ASSERT_TRUE(delayed.ok());
  cancelParent();
  EXPECT_EQ(Finalize(false, *delayed), base::ContextCanceled());
  auto [canceled, cancel] = BackgroundContextWithCancellationDelayer().WithCancel();
  cancel();
  EXPECT_EQ(Finalize(false, canceled), base::ContextCanceled());

  // Scripted last, so the errors above come from the contexts alone. The put count and the head
  // checked below cover all four attempts.
  env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out"));
  EXPECT_EQ(Finalize(false).Message(), "logged out");
  EXPECT_EQ(mdops->calls.Count("Put"), 0u);
  EXPECT_EQ(tarnmd::Number(HeadRev()), 1);
}

// Both devices wrote a revision 2, so the head's number alone does not tell them apart; the
// callback count of 0 shows that it is not this folder's own. The fetched one has id 20 and
// follows id 1, so it fits on the current head. With no such reply scripted, the exclusive
// conflict in BranchTransitions leaves the head at 1.
TEST_F(FinalizeTest, AnExclusiveConflictAppliesWhatTheOtherDeviceWrote) {
  lockState l = makeFboLockState();
  fboTestPeer::headLock(*fbo).Lock(&l);
  fboTestPeer::setLatestMergedRevisionLocked(*fbo, kCtx, &l, tarnmd::Revision(1), false);
  fboTestPeer::headLock(*fbo).Unlock(&l);
  mdops->calls.FailWith("Put", kConflict);
  mdops->calls.Reply("GetRange", std::vector<ImmutableRootMetadataPtr>{MakeRev({.revision = 2, .id = 20, .prev = 1})});
  base::Error err = Finalize(true);
  EXPECT_TRUE(base::isType<ExclOnUnmergedError>(err)) << err.Message();
  EXPECT_TRUE(OnMaster());
  EXPECT_EQ(tarnmd::Number(HeadRev()), 2) << "the other device's revision is the head";
  EXPECT_EQ(afterWrites, 0);
  EXPECT_EQ(mdops->calls.Count("PutUnmerged"), 0u);
}

// The merged put succeeds here, so the engine has to learn of the branch from the revision it gets
// back, not from a conflict error. Resolve gets 0 as its second argument, as for a folder that was
// already unmerged, where a conflict on master gives 2.
TEST_F(FinalizeTest, ARebasedRevisionSwitchesBranchAndResolvesAgainstNothing) {
  mdops->rebase = true;
  ASSERT_FALSE(Finalize(false));
  EXPECT_FALSE(OnMaster());
  EXPECT_EQ(env.cr->calls.Count("Resolve(2 0)"), 1u);
  EXPECT_EQ(tarnmd::Number(HeadRev()), 2);
}

// An error from the callback comes after the put, so a caller must not read it as proof that
// nothing was written: the head has moved on and the rekey is queued all the same.
TEST_F(FinalizeTest, ARekeyFlagQueuesTheFolderAndACallbackErrorIsReturned) {
  auto md = MakeMD({.revision = 2, .id = 2, .prev = 1});
  md->SetRekeyBit();
  afterWriteErr = base::NewError("callback failed");
  EXPECT_EQ(Finalize(false, BackgroundContextWithCancellationDelayer(), md).Message(), "callback failed");
  EXPECT_EQ(tarnmd::Number(HeadRev()), 2) << "the revision is written and is the head";
  EXPECT_EQ(env.rekeyQueue->calls.Count("Enqueue"), 1u);
}

// The same successful put archives once in BranchTransitions. With a journal, archiving waits for
// the report that the revision was flushed.
TEST_F(FinalizeTest, WithAJournalNothingIsArchived) {
  env.JournalStartsAt(0);
  ASSERT_FALSE(Finalize(false));
  EXPECT_EQ(env.fbm->calls.Count("archiveUnrefBlocks"), 0u);
}

// The journal may report a revision flushed while its writer still swaps
// its moved-out block changes back into the record it shares with the
// metadata cache, which until then lists no operation: the revision is then
// archived by the writer once its changes are back, and by the report
// itself otherwise, each with every operation. A writer that fails after
// the journal took the revision leaves the report to be handled as usual.
TEST(FinalizeJournalFlush, ARevisionIsArchivedWithItsChanges) {
  struct Case {
    const char* name;
    bool movedOut;
    bool reportedDuringPut;
    base::Error failAfterWrite;
    // How often the writer, not the report, does the archiving. It is 1 only where the changes
    // were moved out and the report came during the put, whether or not that put then fails.
    size_t writerKeeps;
  };
  const std::vector<Case> cases = {
      {"moved out, reported during the put", true, true, {}, 1},
      {"moved out, reported after it", true, false, {}, 0},
      {"embedded, reported during the put", false, true, {}, 0},
      {"moved out, reported during a put that then fails", true, true, base::NewError("cache full"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalizeFolder f;
    f.env.JournalStartsAt(0);
    // The second argument decides whether block changes stay in the record: a limit of 1 forces
    // them out, while 8 * 1024 leaves room for this one small operation. The check of
    // hasUnswappedChanges below confirms it.
    f.env.config->SetBlockSplitter(
        *BlockSplitterSimple::New(64 * 1024, c.movedOut ? 1 : 8 * 1024, *f.env.config->Codec()));
    // Builds a new record on each call, so the one served as the journal's stored copy lists its
    // operations even while the writer's record has them moved out.
    const auto withOp = [] {
      auto md = MakeMD({.revision = 2, .id = 2, .prev = 1});
      md->AddOp(*newRmOp("gone", testing::NodePtr(1000)));
      return md;
    };
    auto md = withOp();
    // Counted before the changes can be moved out, since the record may list none afterwards.
    const size_t ops = md->Data().Changes.Ops.size();
    const auto report = [&f] {
      f.fbo->onMDFlush(NullBranchID, tarnmd::Revision(2));
      EXPECT_FALSE(fboTestPeer::waitForJournalHandlers(*f.fbo, kCtx));
    };
    // As the journal does: the written revision is cached, and may be
    // flushed at once. One that failed to cache it reads it back from its
    // own store.
    f.mdops->failAfterWrite = c.failAfterWrite;
    // Runs inside the engine's put, with the writer lock still held by this test and any moved-out
    // changes not yet swapped back.
    f.mdops->onWritten = [&](const ImmutableRootMetadataPtr& irmd) {
      if (c.failAfterWrite) {
        auto stored = std::make_shared<const ImmutableRootMetadata>(withOp(), irmd->LastModifyingWriterVerifyingKey(),
                                                                    irmd->MdID(), irmd->LocalTimestamp(), true);
        f.mdops->calls.Reply("GetRange", std::vector<ImmutableRootMetadataPtr>{stored});
      } else {
        ASSERT_FALSE(f.env.config->MDCache()->Replace(irmd, irmd->md().BID()));
      }
      if (!c.reportedDuringPut) return;
      // The report lambda would not do here: it waits for the handlers on kCtx, and a kept report
      // ends only once the writer takes it, which cannot happen before this hook returns.
      fboTestPeer::handleMDFlush(*f.fbo, kCtx, NullBranchID, tarnmd::Revision(2));
      // Until its writer took it, a kept report is a handler still running,
      // which a stop waits for before it waits for the archives.
      auto [canceled, cancel] = kCtx.WithCancel();
      cancel();
      // With a context that is already canceled the wait is a mere probe: it gives ContextCanceled
      // while a handler is running, and cannot hold up the put.
      EXPECT_EQ(fboTestPeer::waitForJournalHandlers(*f.fbo, canceled) == base::ContextCanceled(), c.writerKeeps == 1);
    };
    const base::Context ctx = BackgroundContextWithCancellationDelayer();
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*f.fbo).Lock(&l);
    // Must come before the finalize: it moves the changes out if they are too large and gives the
    // block put state that the finalize takes. Both run under one hold of the writer lock.
    base::Result<std::shared_ptr<blockPutState>> bps = fboTestPeer::maybeUnembedAndPutBlocks(*f.fbo, ctx, md);
    ASSERT_TRUE(bps.ok()) << bps.error().Message();
    EXPECT_EQ(md->hasUnswappedChanges(), c.movedOut);
    base::Error err = fboTestPeer::finalizeMDWriteLocked(*f.fbo, ctx, &l, md, bps->get(), false, nullptr);
    fboTestPeer::mdWriterLock(*f.fbo).Unlock(&l);
    EXPECT_EQ(err, c.failAfterWrite);
    if (!c.reportedDuringPut) report();
    EXPECT_FALSE(fboTestPeer::waitForJournalHandlers(*f.fbo, kCtx));
    // The braces make a list with the single entry ops, so a missing archive, a second one, or one
    // that listed fewer operations would each fail the check.
    EXPECT_EQ(f.fbm->ArchivedOps(), std::vector<size_t>{ops});
    EXPECT_EQ(f.env.logs.Count("Revision 2 is archived by its writer once its block changes are back"),
              c.writerKeeps);
  }
}

class RekeyFinalizeTest : public FinalizeTest {
 protected:
  // Unlike Finalize, this path is given the plain kCtx, with no cancellation delayer.
  base::Error FinalizeRekey() {
    auto md = MakeMD({.revision = 2, .id = 2, .prev = 1});
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    base::Error err = fboTestPeer::finalizeMDRekeyWriteLocked(*fbo, kCtx, &l, md, tarncrypto::VerifyingKey());
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    return err;
  }
  // Sets what the journal says about itself. A revisionEnd other than 0 means that revisions are
  // still waiting to be flushed, and a non-empty lastFlushErr that its last flush failed; either
  // one makes the rekey refuse to put. May be called again on the same engine to change the
  // answer.
  void ScriptJournal(int64_t revisionEnd, std::string lastFlushErr) {
    env.JournalStartsAt(0);
    TLFJournalStatus s;
    s.RevisionEnd = revisionEnd;
    s.LastFlushErr = std::move(lastFlushErr);
    s.BranchID = NullBranchID.String();
    env.journal->calls.Reply("JournalStatus", s);
    env.journal->delegate = delegate;
  }

  // Kept apart from mdops so that the call counts show which way a put went.
  std::shared_ptr<PuttingMDOps> delegate = std::make_shared<PuttingMDOps>();
};

TEST_F(RekeyFinalizeTest, JournalMustBeFlushedAndThePutBypassesIt) {
  struct Case {
    int64_t revisionEnd;
    std::string lastFlushErr;
    std::string err;
  };
  const std::vector<Case> cases = {
      {3, "", "Couldn't flush all MD revisions; current revision end for the journal is 3"},
      {0, "disk full", "Couldn't flush the journal: disk full"},
  };
  for (const Case& c : cases) {
    ScriptJournal(c.revisionEnd, c.lastFlushErr);
    EXPECT_EQ(FinalizeRekey().Message(), c.err);
    EXPECT_EQ(delegate->calls.Count("Put"), 0u);
  }
  // Works on the same engine because the refusals above put nothing: the head is still 1, so
  // revision 2 still follows it.
  ScriptJournal(0, "");
  ASSERT_FALSE(FinalizeRekey());
  EXPECT_EQ(delegate->calls.Count("Put"), 1u);
  EXPECT_EQ(mdops->calls.Count("Put"), 0u) << "never through the journal";
  EXPECT_EQ(tarnmd::Number(HeadRev()), 2);
  lockState l = makeFboLockState();
  EXPECT_EQ(tarnmd::Number(fboTestPeer::getLatestMergedRevision(*fbo, &l)), 2);
}

// No journal is set up, so the put goes to mdops itself. The conflict comes back as
// RekeyConflictError with the folder queued for another rekey, and the head stays at 1.
TEST_F(RekeyFinalizeTest, AConflictQueuesARekeyAndIsNotRetried) {
  mdops->calls.FailWith("Put", kConflict);
  base::Error err = FinalizeRekey();
  EXPECT_TRUE(base::isType<RekeyConflictError>(err)) << err.Message();
  EXPECT_EQ(env.rekeyQueue->calls.Count("Enqueue"), 1u);
  EXPECT_EQ(tarnmd::Number(HeadRev()), 1);
}

// A garbage-collection revision is always merged: refused on a branch,
// and every put failure, a conflict too, is the caller's.
TEST(FinalizeGC, OneMergedRevisionOrNothing) {
  struct Case {
    const char* name;
    // Runs on the fresh engine just before the finalize, to put it on a branch or to script a
    // failure.
    std::function<void(FinalizeFolder&)> setup;
    std::string err;
    int64_t head;
    size_t puts;
  };
  const std::vector<Case> cases = {
      {"on master", [](FinalizeFolder&) {}, "", 2, 1},
      {"on an unmerged branch", [](FinalizeFolder& f) { f.SetBranch(testing::BranchOf(5)); },
       "Unmerged puts are not allowed", 1, 0},
      {"a conflict", [](FinalizeFolder& f) { f.mdops->calls.FailWith("Put", kConflict); }, kConflict.Message(), 1, 1},
      {"no session",
       [](FinalizeFolder& f) { f.env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out")); },
       "logged out", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalizeFolder f;
    f.env.config->SetBlockSplitter(*BlockSplitterSimple::New(64 * 1024, 8 * 1024, *f.env.config->Codec()));
    c.setup(f);
    auto gc = std::make_shared<GCOp>();
    // Differs from the folder's own revisions 1 and 2, so a 7 found in LastGCRevision below must
    // have come from this operation.
    gc->LatestRev = tarnmd::Revision(7);

    // Called with no lock held and without a prepared record: the engine makes the revision itself
    // from the operation.
    EXPECT_EQ(f.fbo->finalizeGCOp(kCtx, gc).Message(), c.err);
    EXPECT_EQ(tarnmd::Number(f.HeadRev()), c.head);
    EXPECT_EQ(f.mdops->calls.Count("Put"), c.puts);
    EXPECT_EQ(f.mdops->calls.Count("PutUnmerged"), 0u);
    EXPECT_EQ(f.env.editHistory->calls.Count("UpdateHistory"), c.head == 2 ? 1u : 0u) << "the new head is notified";
    // The checks below read the new head's contents, which exist only where the revision was
    // written.
    if (c.head != 2) continue;
    lockState l = makeFboLockState();
    const ImmutableRootMetadataPtr head = fboTestPeer::getHead(*f.fbo, &l).first;
    EXPECT_EQ(head->md().Data().LastGCRevision, tarnmd::Revision(7));
    ASSERT_EQ(head->md().Data().Changes.Ops.size(), 1u);
    EXPECT_EQ(head->md().Data().Changes.Ops.front()->kind(), OpKind::GC);
    EXPECT_TRUE(f.OnMaster());
  }
}

}  // namespace
}  // namespace libtarn
