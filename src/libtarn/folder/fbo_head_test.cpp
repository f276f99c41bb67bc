/*
 * Drives the head handling of a folder engine inside a test environment and checks what the head,
 * its trust, the latest merged revision, the branch ID and the observers show afterwards. The
 * fixture makes one engine per test; its helpers call the engine's internal setters through
 * fboTestPeer with the head locks held, and read the results back with a fresh lock state.
 * Revisions come from MakeRev, where a successor's prev has to name the id of the current head. An
 * error converts to true, so ASSERT_FALSE around a setter means that it succeeded. Tests that need
 * several environments build their own engines and shut them down themselves.
 */
#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/identify/identify.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::RevSpec;
using testing::UnderHeadLocks;

using base::testing::kCtx;

// Records the handle changes observers hear of.
class HandleObserver : public Observer {
 public:
  void BatchChanges(const base::Context&, const std::vector<NodeChange>&) override {}
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  // Keeps the names in order of arrival, so a repeated notification would show up as an extra
  // entry.
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>& h) override {
    names.push_back(h->GetCanonicalName());
  }
  std::vector<oxbeam1::CanonicalTlfName> names;
};

class HeadTest : public ::testing::Test {
 protected:
  void SetUp() override { fbo = env.MakeEngine(); }
  // Shutdown returns an error, so this also checks that the engine stops without one after each
  // test.
  void TearDown() override { ASSERT_FALSE(fbo->Shutdown(kCtx)); }

  // Goes straight to setHeadLocked, past the successor and handle checks, so any revision can be
  // made the head.
  base::Error SetHead(ImmutableRootMetadataPtr md, headTrustStatus trust = headTrustStatus::headTrusted) {
    return UnderHeadLocks(*fbo, [&](lockState* l) { return fboTestPeer::setHeadLocked(*fbo, kCtx, l, md, trust); });
  }
  // Takes the checked path; with rebased set, the revision need not follow the head.
  base::Error Successor(ImmutableRootMetadataPtr md, bool rebased = false) {
    return UnderHeadLocks(
        *fbo, [&](lockState* l) { return fboTestPeer::setHeadSuccessorLocked(*fbo, kCtx, l, md, rebased); });
  }
  // Counts as a head read, so it moves the timestamp that HeadReadsStampTheClock looks at.
  ImmutableRootMetadataPtr Head() {
    lockState l = makeFboLockState();
    return fboTestPeer::getHead(*fbo, &l).first;
  }
  ImmutableRootMetadataPtr TrustedHead() {
    lockState l = makeFboLockState();
    return fbo->getTrustedHead(&l);
  }
  // Zero means that no merged revision has been recorded yet.
  int64_t LatestMerged() {
    lockState l = makeFboLockState();
    return tarnmd::Number(fboTestPeer::getLatestMergedRevision(*fbo, &l));
  }

  // Declared before the engine, because members are destroyed in reverse order and the engine has
  // to go before the environment it was made from.
  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
};

// The head is revision 5 in each case, and the journal's start decides the latest merged revision.
// A start of 7 gives 6, one below the start and not the head's own 5. A start of 1 gives no value
// but still installs the head, while a journal on a branch is an error and installs none.
TEST_F(HeadTest, FirstMergedHeadAndTheJournal) {
  struct Case {
    const char* name;
    // Without a value no journal is set up at all, which differs from a start of 0, an existing
    // but empty journal.
    std::optional<int64_t> journalStart;
    std::string journalBranch;
    int64_t latestMerged;
    std::string error;
  } cases[] = {
      {"no journal", std::nullopt, "", 5, ""},
      {"journal from 7", 7, NullBranchID.String(), 6, ""},
      {"empty journal", 0, NullBranchID.String(), 5, ""},
      {"nothing ever flushed", 1, NullBranchID.String(), 0, ""},
      {"journal on a branch", 7, testing::BranchOf(3).String(), 0,
       "Cannot find most recent merged revision while staged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env;
    if (c.journalStart) env.JournalStartsAt(*c.journalStart, c.journalBranch);
    auto fbo = env.MakeEngine();
    ImmutableRootMetadataPtr md = MakeRev({.revision = 5});
    base::Error err = UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, md, headTrustStatus::headTrusted);
    });
    EXPECT_EQ(err.Message(), c.error);
    lockState l = makeFboLockState();
    EXPECT_EQ(tarnmd::Number(fboTestPeer::getLatestMergedRevision(*fbo, &l)), c.latestMerged);
    // After an error there must be no trace of the revision: no trusted head, and a current
    // revision of zero.
    EXPECT_EQ(fbo->getTrustedHead(&l), err ? nullptr : md);
    EXPECT_EQ(tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l)), err ? 0 : 5);
    ASSERT_FALSE(fbo->Shutdown(kCtx));
  }
}

// The empty journal lets the first head set the value to 5. Revision 6 was not put to the server,
// so the value stays at 5, and 7 then takes it straight to 7 while the head moves at each step.
TEST_F(HeadTest, LaterJournalOnlyHeadKeepsTheLatestMergedRevision) {
  env.JournalStartsAt(0);
  ASSERT_FALSE(SetHead(MakeRev({.revision = 5, .id = 5})));
  ASSERT_FALSE(Successor(MakeRev({.revision = 6, .id = 6, .prev = 5, .putToServer = false})));
  EXPECT_EQ(LatestMerged(), 5);
  ASSERT_FALSE(Successor(MakeRev({.revision = 7, .id = 7, .prev = 6})));
  EXPECT_EQ(LatestMerged(), 7);
  lockState l = makeFboLockState();
  EXPECT_EQ(tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l)), 7);
}

TEST_F(HeadTest, FirstUnmergedHeadSetsTheBranchAndQueuesAResolution) {
  const BranchID bid = testing::BranchOf(9);
  ASSERT_FALSE(SetHead(MakeRev({.revision = 4, .bid = bid})));
  // The order matters: the resolver has to learn of the new branch before it is asked to resolve.
  // The 4 is the unmerged revision, and the 0 says that no merged one is known.
  EXPECT_EQ(env.cr->calls.Calls(), (std::vector<std::string>{"BeginNewBranch", "Resolve(4 0)"}));
  EXPECT_EQ(LatestMerged(), 0);
  lockState l = makeFboLockState();
  EXPECT_FALSE(fboTestPeer::isMasterBranch(*fbo, &l));
  EXPECT_TRUE(fboTestPeer::updateTaskStartedForTest(*fbo)) << "the task follows the branch name, not the branch ID";
}

// Covers both ways out of the untrusted state that setHeadLocked offers, and the mismatch that
// leaves the head untrusted.
TEST_F(HeadTest, UntrustedHeadIsTrustedByTheSameOrValidatedByANewRevision) {
  ImmutableRootMetadataPtr first = MakeRev({.revision = 3, .id = 3});
  ASSERT_FALSE(SetHead(first, headTrustStatus::headUntrusted));
  // The same head is hidden from one reader and shown by the other, since Head leaves the
  // judgement of trust to its caller.
  EXPECT_EQ(TrustedHead(), nullptr);
  EXPECT_EQ(Head(), first);

  // Another folder's revision does not validate it.
  base::Error err = SetHead(MakeRev({.revision = 4, .id = 4, .tlf = testing::TestTlfID(tlf::Type::Public)}));
  EXPECT_TRUE(base::isType<MDTlfIDMismatch>(err)) << err.Message();
  EXPECT_EQ(TrustedHead(), nullptr);
  EXPECT_EQ(env.logs.Count("Fake untrusted TLF encountered"), 1u);

  // The same revision only marks it trusted.
  ASSERT_FALSE(SetHead(MakeRev({.revision = 3, .id = 3})));
  EXPECT_EQ(TrustedHead(), first) << "the head object itself stays";
  // The one line is from the first head: the mismatch and the repeated revision both return before
  // the message is logged.
  EXPECT_EQ(env.logs.Count("Setting head revision to"), 1u);
}

// EXPECT_DEATH runs its statement in a child process, so the engine here keeps revision 3 as its
// head from one check to the next.
TEST_F(HeadTest, ProgrammingErrorsStop) {
  ASSERT_FALSE(SetHead(MakeRev({.revision = 3, .id = 3})));
  EXPECT_DEATH((void)SetHead(MakeRev({.revision = 4, .id = 4}), headTrustStatus::headUntrusted),
               "setHeadLocked: Trying to set an untrusted head over an existing head");
  EXPECT_DEATH((void)SetHead(MakeRev({.revision = 3, .id = 3})), "Re-putting the same MD: ");
  // No lock is held here, so the lock assertion stops the process before the check for zero is
  // reached.
  EXPECT_DEATH(
      {
        lockState l = makeFboLockState();
        fboTestPeer::setLatestMergedRevisionLocked(*fbo, kCtx, &l, tarnmd::Revision(0), false);
      },
      "headLock");
  // With the locks held the zero itself is fatal, and passing true shows that permission to move
  // back does not excuse it.
  EXPECT_DEATH((void)UnderHeadLocks(*fbo,
                                    [&](lockState* l) {
                                      fboTestPeer::setLatestMergedRevisionLocked(*fbo, kCtx, l, tarnmd::Revision(0),
                                                                                 true);
                                      return 0;
                                    }),
               "Cannot set latest merged revision to an uninitialized value");
}

// Walks one engine through the rule: 5 is set, another 5 changes nothing, 3 is refused, 3 with
// permission is taken, and 8 moves forward from there.
TEST_F(HeadTest, LatestMergedRevisionMovesForwardUnlessAllowedBack) {
  auto set = [&](int64_t rev, bool back) {
    (void)UnderHeadLocks(*fbo, [&](lockState* l) {
      fboTestPeer::setLatestMergedRevisionLocked(*fbo, kCtx, l, tarnmd::Revision(rev), back);
      return 0;
    });
    return LatestMerged();
  };
  EXPECT_EQ(set(5, false), 5);
  EXPECT_EQ(set(5, false), 5);
  EXPECT_EQ(set(3, false), 5);
  EXPECT_EQ(env.logs.Count("Local latestMergedRevision (5) is higher than the new revision (3); won't update."), 1u);
  EXPECT_EQ(set(3, true), 3);
  EXPECT_EQ(set(8, false), 8);
}

// The same kind of revision is refused by the fixture's engine, which is left without a head, and
// accepted by one in minimal mode.
TEST_F(HeadTest, UnswappedBlockChangesAreRefusedOutsideMinimalMode) {
  base::Error err = SetHead(MakeRev({.unswappedChanges = true}));
  EXPECT_EQ(err.Message(), "Must swap in block changes before setting head");
  EXPECT_EQ(Head(), nullptr);

  EngineEnv minimal(InitMode::Minimal);
  auto mfbo = minimal.MakeEngine();
  ASSERT_FALSE(UnderHeadLocks(*mfbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*mfbo, kCtx, l, MakeRev({.unswappedChanges = true}),
                                      headTrustStatus::headTrusted);
  }));
  ASSERT_FALSE(mfbo->Shutdown(kCtx));
}

// Revision 2 is unreadable and reports nothing, 3 makes the head readable and reports once, and 4
// adds no second report.
TEST_F(HeadTest, ReadSuccessIsReportedOnceTheHeadBecomesReadable) {
  ASSERT_FALSE(SetHead(MakeRev({.revision = 2, .id = 2, .readable = false})));
  EXPECT_TRUE(env.reporter->Notifications().empty());
  ASSERT_FALSE(Successor(MakeRev({.revision = 3, .id = 3, .prev = 2})));
  EXPECT_EQ(env.reporter->Notifications().size(), 1u);
  ASSERT_FALSE(Successor(MakeRev({.revision = 4, .id = 4, .prev = 3})));
  EXPECT_EQ(env.reporter->Notifications().size(), 1u) << "already readable";
}

// The refused revision 5 leaves the engine without a head, so the same number can then go in
// through the variant that accepts any first revision. From there on both setters fail on the
// existing head, which they check before anything else.
TEST_F(HeadTest, FirstHeadChecks) {
  base::Error err = UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setNewInitialHeadLocked(*fbo, kCtx, l, MakeRev({.revision = 5}));
  });
  EXPECT_EQ(err.Message(), "setNewInitialHeadLocked unexpectedly called with revision 5");
  ASSERT_FALSE(UnderHeadLocks(*fbo, [&](lockState* l) {
    return fboTestPeer::setInitialHeadTrustedLocked(*fbo, kCtx, l, MakeRev({.revision = 5}));
  }));
  err = UnderHeadLocks(*fbo,
                       [&](lockState* l) { return fboTestPeer::setNewInitialHeadLocked(*fbo, kCtx, l, MakeRev({})); });
  EXPECT_EQ(err.Message(), "Unexpected non-nil head in setNewInitialHeadLocked");
  err = UnderHeadLocks(
      *fbo, [&](lockState* l) { return fboTestPeer::setInitialHeadTrustedLocked(*fbo, kCtx, l, MakeRev({})); });
  EXPECT_EQ(err.Message(), "Unexpected non-nil head in setInitialHeadUntrustedLocked");
}

TEST_F(HeadTest, SuccessorChecks) {
  // Without a head a successor becomes the first trusted head.
  ASSERT_FALSE(Successor(MakeRev({.revision = 5, .id = 5})));
  EXPECT_NE(TrustedHead(), nullptr);

  // Jumps from 5 to 7 with the right prev, so it is the revision number that fails.
  base::Error err = Successor(MakeRev({.revision = 7, .id = 7, .prev = 5}));
  EXPECT_TRUE(base::isType<MDRevisionMismatch>(err)) << err.Message();
  // The number 6 is right this time, but prev names id 4 while the head has id 5.
  err = Successor(MakeRev({.revision = 6, .id = 6, .prev = 4}));
  EXPECT_TRUE(base::isType<MDPrevRootMismatch>(err)) << err.Message();
  EXPECT_EQ(tarnmd::Number(Head()->md().Revision()), 5) << "a refused successor changes nothing";
  // A rebased revision skips the successor check.
  ASSERT_FALSE(Successor(MakeRev({.revision = 9, .id = 9, .prev = 1}), true));
  EXPECT_EQ(tarnmd::Number(Head()->md().Revision()), 9);
}

TEST_F(HeadTest, HandleRenameNotifiesOnceAndForcesAnIdentify) {
  auto observer = std::make_shared<HandleObserver>();
  fbo->observers().add(observer);
  ASSERT_FALSE(SetHead(MakeRev({.revision = 5, .id = 5, .bobUnresolved = true})));
  // Sets the identify mark first, so that its loss after the rename can be seen.
  ASSERT_FALSE(fboTestPeer::identifyOnce(*fbo, kCtx, *Head()));
  ASSERT_TRUE(fboTestPeer::identifyDoneForTest(*fbo));

  // A new revision under an unchanged handle must neither notify observers nor cost the folder its
  // identify mark.
  ASSERT_FALSE(Successor(MakeRev({.revision = 6, .id = 6, .prev = 5, .bobUnresolved = true})));
  EXPECT_TRUE(observer->names.empty()) << "same name";
  EXPECT_TRUE(fboTestPeer::identifyDoneForTest(*fbo));

  // Supplies the answer for Bob's assertion, which the engine needs to see that the old handle
  // resolves to the new one.
  env.vevuv->calls.Reply("Resolve",
                         ResolvedAssertion{libob::NewNormalizedUsername("bob"), testing::Bob().uid.AsUserOrTeam()});
  // A handle that does not resolve to the new one is refused.
  base::Error err = Successor(MakeRev({.revision = 7, .id = 7, .prev = 6, .writerName = "alicia"}));
  EXPECT_TRUE(base::isType<IncompatibleHandleError>(err)) << err.Message();

  // Bob's assertion resolves to him: the name changes.
  err = Successor(MakeRev({.revision = 7, .id = 7, .prev = 6}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(observer->names, (std::vector<oxbeam1::CanonicalTlfName>{oxbeam1::CanonicalTlfName("alice#bob")}));
  // The rename dropped the mark, so the next identifyOnce would run for the new handle.
  EXPECT_FALSE(fboTestPeer::identifyDoneForTest(*fbo));
  EXPECT_EQ(env.logs.Count("Handle changed (alice#bob@twitter -> alice#bob)"), 1u);
}

// Takes one engine from no head, through revisions 1 and 2 of a branch and back to 1, to a merged
// head, and tries the refused calls at each stage.
TEST_F(HeadTest, PredecessorAndResolvedHeadChecks) {
  const BranchID bid = testing::BranchOf(4);
  auto pred = [&](ImmutableRootMetadataPtr md) {
    return UnderHeadLocks(*fbo, [&](lockState* l) { return fboTestPeer::setHeadPredecessorLocked(*fbo, kCtx, l, md); });
  };
  auto resolved = [&](ImmutableRootMetadataPtr md) {
    return UnderHeadLocks(*fbo,
                          [&](lockState* l) { return fboTestPeer::setHeadConflictResolvedLocked(*fbo, kCtx, l, md); });
  };
  EXPECT_EQ(pred(MakeRev({})).Message(), "Unexpected nil head in setHeadPredecessorLocked");
  EXPECT_EQ(resolved(MakeRev({})).Message(), "Unexpected nil head in setHeadConflictResolvedLocked");

  ASSERT_FALSE(SetHead(MakeRev({.revision = 1, .id = 1, .bid = bid})));
  // The head is revision 1, and that is checked before the new revision is compared with it, so a
  // default revision will do.
  EXPECT_EQ(pred(MakeRev({})).Message(), "setHeadPredecessorLocked unexpectedly called with revision 1");
  EXPECT_EQ(resolved(MakeRev({.revision = 2, .id = 2, .bid = bid})).Message(),
            "Unexpected unmerged update in setHeadConflictResolvedLocked");

  ASSERT_FALSE(Successor(MakeRev({.revision = 2, .id = 2, .prev = 1, .bid = bid})));
  // Revision 2 follows 1 on the same branch, so 1 may become the head again.
  base::Error err = pred(MakeRev({.revision = 1, .id = 11, .bid = bid}));
  EXPECT_TRUE(base::isType<MDPrevRootMismatch>(err)) << "the head must follow the new one: " << err.Message();
  // Now the id fits and the chain check passes, which leaves the differing handle as the reason
  // for the refusal.
  err = pred(MakeRev({.revision = 1, .id = 1, .bid = bid, .writerName = "alicia"}));
  EXPECT_EQ(err.Message().rfind("head handle ", 0), 0u) << err.Message();
  ASSERT_FALSE(pred(MakeRev({.revision = 1, .id = 1, .bid = bid})));
  EXPECT_EQ(tarnmd::Number(Head()->md().Revision()), 1);

  // The head is at 1 again and 3 does not follow it directly; a resolved head is accepted all the
  // same.
  ASSERT_FALSE(resolved(MakeRev({.revision = 3, .id = 3})));
  // The head is merged now, so there is nothing left to resolve and nothing unmerged to step back
  // from.
  EXPECT_EQ(resolved(MakeRev({.revision = 4, .id = 4})).Message(),
            "Unexpected merged head in setHeadConflictResolvedLocked");
  EXPECT_EQ(pred(MakeRev({.revision = 2, .id = 2})).Message(), "Unexpected merged head in setHeadPredecessorLocked");
}

// Setting the null branch over itself tells the resolver nothing. Moving to a branch and back
// makes two changes and so two calls.
TEST_F(HeadTest, BranchIDChangesTellTheResolverAndClearSummaries) {
  fbo->status().setCRSummary({{"/a", {"op"}}}, {});
  lockState l = makeFboLockState();
  // setBranchIDLocked and isMasterBranchLocked assert this lock, so it is held across all the
  // steps and let go before the status is read.
  fboTestPeer::mdWriterLock(*fbo).Lock(&l);
  fboTestPeer::setBranchIDLocked(*fbo, &l, NullBranchID);
  EXPECT_EQ(env.cr->calls.Count("BeginNewBranch"), 0u);
  fboTestPeer::setBranchIDLocked(*fbo, &l, testing::BranchOf(2));
  EXPECT_FALSE(fboTestPeer::isMasterBranchLocked(*fbo, &l));
  fboTestPeer::setBranchIDLocked(*fbo, &l, NullBranchID);
  EXPECT_EQ(env.cr->calls.Count("BeginNewBranch"), 2u);
  EXPECT_TRUE(fboTestPeer::isMasterBranchLocked(*fbo, &l));
  fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
  auto status = fbo->FolderStatus(kCtx, fbo->folderBranch());
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->status.Unmerged.empty());
}

// The clock moves before the reads, so a stamp can only come from them. The trusted read of an
// untrusted head leaves the timestamp at zero, and the plain read sets it to the clock's current
// time.
TEST_F(HeadTest, HeadReadsStampTheClock) {
  ASSERT_FALSE(SetHead(MakeRev({}), headTrustStatus::headUntrusted));
  env.clock->Advance(std::chrono::seconds(30));
  EXPECT_EQ(TrustedHead(), nullptr);
  EXPECT_TRUE(fboTestPeer::lastGetHeadForTest(*fbo).IsZero()) << "an untrusted head is no head read";
  (void)Head();
  EXPECT_EQ(fboTestPeer::lastGetHeadForTest(*fbo), env.clock->Now());
  EXPECT_EQ(fboTestPeer::nowUnixNano(*fbo), env.clock->Now().UnixNano());
}

// Runs two identifies per case: the first shows whether the mark is set, the second whether the
// mark holds back another run. Only the default behaviour is held back; the chat ones run again in
// spite of the mark, and the rest never set it.
TEST(IdentifyOnceTest, Behaviours) {
  using B = oxbeam1::TLFIdentifyBehavior;
  struct Case {
    const char* name;
    B behavior;
    bool breakProofs;
    bool failIdentify;
    // Whether the first call leaves the mark set. Broken proofs under CHAT_GUI, a skipped identify
    // and a failed one do not.
    bool marksDone;
    // Whether a second call identifies again while the mark is set.
    bool identifiesAgain;
  } cases[] = {
      {"default", B::DEFAULT_TARN, false, false, true, false},
      {"chat cli", B::CHAT_CLI, false, false, true, true},
      {"chat gui", B::CHAT_GUI, false, false, true, true},
      {"chat gui with breaks", B::CHAT_GUI, true, false, false, true},
      {"chat gui strict", B::CHAT_GUI_STRICT, false, false, true, true},
      {"chat skip", B::CHAT_SKIP, false, false, false, true},
      {"identify fails", B::DEFAULT_TARN, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env;
    env.vevuv->breakProofs = c.breakProofs;
    if (c.failIdentify) env.vevuv->calls.FailWith("Identify", base::NewError("no proof"));
    auto fbo = env.MakeEngine();
    ImmutableRootMetadataPtr md = MakeRev({});
    auto identify = [&] {
      base::Result<base::Context> ctx = makeExtendedIdentify(kCtx, c.behavior);
      EXPECT_TRUE(ctx.ok());
      return fboTestPeer::identifyOnce(*fbo, *ctx, *md);
    };
    // Broken proofs and a skipped identify still return success, so only the failing case has a
    // message.
    EXPECT_EQ(identify().Message(), c.failIdentify ? "no proof" : "");
    EXPECT_EQ(fboTestPeer::identifyDoneForTest(*fbo), c.marksDone);
    const size_t before = env.logs.Count("Running identifies on /oxbeam/private/alice#bob");
    // CHAT_SKIP logs this line as well, because it is written before the behaviour is looked at.
    EXPECT_EQ(before, 1u);
    (void)identify();
    EXPECT_EQ(env.logs.Count("Running identifies on"), c.identifiesAgain ? 2u : 1u);
    ASSERT_FALSE(fbo->Shutdown(kCtx));
  }
}

}  // namespace
}  // namespace libtarn
