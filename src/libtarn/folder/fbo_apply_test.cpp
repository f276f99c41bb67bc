/*
 * Runs the engine's applying, undoing and fetching of revisions against recorded collaborators,
 * reaching the locked internals through fboTestPeer. A test puts the folder on a revision with
 * SetHead, then hands Apply or Undo a list built by Revs, or lets the engine fetch a prepared
 * reply. Success is judged by where the head and the latest merged revision end up, by the names
 * the observer collected, and by the calls and log lines recorded. Names pile up over a whole
 * test, so each expectation on them covers everything since SetUp.
 */
#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/recording_engine_test.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeMD;
using testing::MakeRev;
using testing::NodePtr;
using testing::RevSpec;

using base::testing::kCtx;

// The creates of revisions, as the observers hear them.
class CreateObserver : public Observer {
 public:
  void BatchChanges(const base::Context&, const std::vector<NodeChange>& changes) override {
    for (const NodeChange& c : changes) {
      for (const std::string& n : c.DirUpdated) names.push_back(n);
    }
  }
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>&) override {}

  std::vector<std::string> names;
};

// Revision n creates the entry "n" in the folder root.
ImmutableRootMetadataPtr Rev(int64_t n, RevSpec s = {}) {
  // Overwrites the number, ids and ops of the given spec; what a caller sets besides those, such
  // as `bid` or `putToServer`, survives. Rev(7) has id 7 and prev 6, so it follows Rev(6). The ids
  // are one byte wide: n has to stay between 1 and 255 for them to be distinct and non-zero.
  s.revision = n;
  s.id = static_cast<uint8_t>(n);
  s.prev = static_cast<uint8_t>(n - 1);
  auto create = *newCreateOp(std::to_string(n), NodePtr(1000), EntryType::File);
  // The root keeps its pointer, so every revision's create finds its node.
  create->AddUpdate(NodePtr(1000), NodePtr(1000));
  s.ops = {create};
  return MakeRev(s);
}

// Neither order nor gaps are checked here, so a test can ask for a broken chain such as {2, 4}.
std::vector<ImmutableRootMetadataPtr> Revs(std::initializer_list<int64_t> ns, RevSpec s = {}) {
  std::vector<ImmutableRootMetadataPtr> rmds;
  for (int64_t n : ns) rmds.push_back(Rev(n, s));
  return rmds;
}

class ApplyTest : public testing::RecordingEngineTest {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    fbo->observers().add(observer);
    // The directory that every create of Rev names.
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice#bob", nullptr);
  }
  // Takes mdWriterLock before headLock and lets them go in reverse. The branch comes from `md`
  // itself, so a head built with a `bid` also puts the folder on that unmerged branch.
  void SetHead(ImmutableRootMetadataPtr md) {
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    fboTestPeer::setBranchIDLocked(*fbo, &l, md->md().BID());
    fboTestPeer::headLock(*fbo).Lock(&l);
    // EXPECT rather than ASSERT: a fatal failure would return from here with both locks still
    // held.
    EXPECT_FALSE(fboTestPeer::setHeadLocked(*fbo, kCtx, &l, md, headTrustStatus::headTrusted));
    fboTestPeer::headLock(*fbo).Unlock(&l);
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
  }
  // Enters with no lock held, unlike Undo, whose callee expects the caller to hold mdWriterLock.
  base::Error Apply(const std::vector<ImmutableRootMetadataPtr>& rmds) {
    lockState l = makeFboLockState();
    return fboTestPeer::applyMDUpdates(*fbo, kCtx, &l, rmds);
  }
  base::Error Undo(const std::vector<ImmutableRootMetadataPtr>& rmds) {
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    base::Error err = fboTestPeer::undoMDUpdatesLocked(*fbo, kCtx, &l, rmds);
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    return err;
  }
  int64_t HeadRev() {
    lockState l = makeFboLockState();
    return tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l));
  }
  int64_t LatestMerged() {
    lockState l = makeFboLockState();
    return tarnmd::Number(fboTestPeer::getLatestMergedRevision(*fbo, &l));
  }

  std::shared_ptr<CreateObserver> observer = std::make_shared<CreateObserver>();
  // The cache keeps only nodes someone holds.
  std::shared_ptr<Node> root;
};

TEST_F(ApplyTest, OnlyNewerRevisionsAreAppliedInOrder) {
  SetHead(Rev(6));
  // With the head at 6, revisions 5 and 6 are passed over without an error and 7 alone is applied.
  ASSERT_FALSE(Apply(Revs({5, 6, 7})));
  EXPECT_EQ(HeadRev(), 7);
  EXPECT_EQ(observer->names, std::vector<std::string>{"7"});
  EXPECT_EQ(env.rekeyFSM->calls.Calls(), std::vector<std::string>{"Event(4)"}) << "one not-needed event";
  EXPECT_EQ(env.editHistory->calls.Calls(), std::vector<std::string>{"UpdateHistory(1)"});

  // A gap stops at the successor check and leaves the head.
  base::Error gap = Apply(Revs({9}));
  EXPECT_TRUE(gap);
  EXPECT_EQ(HeadRev(), 7);

  // An empty list is no error.
  EXPECT_FALSE(Apply({}));
}

TEST_F(ApplyTest, CopiedWriterPartsAndRekeyFlags) {
  SetHead(Rev(1));
  // Made with MakeMD because the bit has to be set before the metadata is wrapped as immutable. It
  // carries no ops, so "2" is not among the names although the head moves past it.
  auto copied = MakeMD({.revision = 2, .id = 2, .prev = 1});
  copied->SetWriterMetadataCopiedBit();
  // Borrows the create of Rev(3), so that "3" is still reported.
  auto rekeyed = MakeMD({.revision = 3, .id = 3, .prev = 2, .ops = Rev(3)->md().Data().Changes.Ops});
  rekeyed->SetRekeyBit();
  auto wrap = [](std::shared_ptr<RootMetadata> md, uint8_t id) {
    return std::make_shared<const ImmutableRootMetadata>(md, tarncrypto::VerifyingKey(), testing::MDIDOf(id),
                                                         base::Time::FromUnix(100), true);
  };
  ASSERT_FALSE(Apply({wrap(copied, 2), wrap(rekeyed, 3), Rev(4)}));
  EXPECT_EQ(HeadRev(), 4);
  EXPECT_EQ(observer->names, (std::vector<std::string>{"3", "4"}));
  // Three revisions but two events: the one with the rekey bit gives Event(1), the plain one after
  // it Event(4).
  EXPECT_EQ(env.rekeyFSM->calls.Calls(), (std::vector<std::string>{"Event(1)", "Event(4)"}));
  EXPECT_EQ(env.editHistory->calls.Calls(), std::vector<std::string>{"UpdateHistory(2)"});
}

TEST_F(ApplyTest, RefusedOnUnmergedOrDirtyFolders) {
  // Dirty: nothing applied, the cause says why.
  SetHead(Rev(1));
  env.blocks->dirty = true;
  base::Error dirty = Apply(Revs({2}));
  EXPECT_TRUE(base::causeIs<NoUpdatesWhileDirtyError>(dirty)) << dirty.Message();
  EXPECT_EQ(HeadRev(), 1);
  // On a clean folder the same empty list succeeds, so the dirty check must come before the list
  // is looked at.
  EXPECT_TRUE(base::causeIs<NoUpdatesWhileDirtyError>(Apply({}))) << "even an empty list";
  env.blocks->dirty = false;

  // Unmerged: only revisions known to the server start a resolution.
  SetHead(Rev(3, {.bid = testing::BranchOf(4)}));
  EXPECT_TRUE(base::isType<UnmergedError>(Apply(Revs({2}, {.putToServer = false}))));
  EXPECT_EQ(env.cr->calls.Count("Resolve"), 0u);
  // The hole between 2 and 4 is not what is reported: on an unmerged branch the list is never
  // applied. Its last revision, 4, becomes the latest merged one and is paired with the unmerged
  // head, 3, for the resolution.
  EXPECT_TRUE(base::isType<UnmergedError>(Apply(Revs({2, 4}))));
  EXPECT_EQ(env.cr->calls.Count("Resolve(3 4)"), 1u);
  EXPECT_EQ(LatestMerged(), 4);
  EXPECT_EQ(HeadRev(), 3);
}

TEST_F(ApplyTest, RevisionsWaitWhileTheJournalHoldsOurOwn) {
  SetHead(Rev(6));
  env.JournalStartsAt(7);
  // No error, although 8 does not follow 6: the journal is considered before the successor check.
  // The head stays, while the latest merged revision still advances to 9.
  ASSERT_FALSE(Apply(Revs({8, 9})));
  EXPECT_EQ(HeadRev(), 6);
  EXPECT_EQ(LatestMerged(), 9);
  EXPECT_EQ(env.logs.Count("Ignoring fetched revisions while MDs are in journal"), 1u);
}

TEST_F(ApplyTest, UndoingInvertsEveryRevisionBackToTheFirst) {
  const RevSpec unmerged{.bid = testing::BranchOf(4)};
  SetHead(Rev(5, unmerged));
  ASSERT_FALSE(Undo(Revs({3, 4, 5}, unmerged)));
  // The head rests on the first revision of the list, not on 2, even though the create of 3 is
  // inverted too.
  EXPECT_EQ(HeadRev(), 3);
  // Every create is reported as a removal, newest first.
  EXPECT_EQ(observer->names, (std::vector<std::string>{"5", "4", "3"}));
}

TEST_F(ApplyTest, UndoingRefusesAListThatDoesNotReachTheHead) {
  const RevSpec unmerged{.bid = testing::BranchOf(4)};
  // The list ends at 5. It is refused even for head 6, its direct successor; the error carries the
  // list's last revision and the current head.
  for (int64_t head : {6, 7}) {
    SetHead(Rev(head, unmerged));
    base::Error err = Undo(Revs({3, 4, 5}, unmerged));
    const auto* e = base::errorAs<MDUpdateInvertError>(err);
    ASSERT_NE(e, nullptr) << err.Message();
    EXPECT_EQ(tarnmd::Number(e->rev), 5);
    EXPECT_EQ(tarnmd::Number(e->curr), head);
    EXPECT_EQ(HeadRev(), head);
  }
  EXPECT_TRUE(observer->names.empty());

  env.blocks->dirty = true;
  // The head is still 7 from the last round, so this list does reach it and the dirty state is the
  // one reason left to refuse.
  EXPECT_TRUE(base::isType<NotPermittedWhileDirtyError>(Undo(Revs({7}, unmerged))));
}

TEST_F(ApplyTest, FetchedUpdatesStartAfterTheLatestMergedRevision) {
  SetHead(Rev(3));
  lockState l = makeFboLockState();
  fboTestPeer::headLock(*fbo).Lock(&l);
  fboTestPeer::setLatestMergedRevisionLocked(*fbo, kCtx, &l, tarnmd::Revision(3), false);
  // Let go before the fetch, which goes on with the same lock state and applies what it finds.
  fboTestPeer::headLock(*fbo).Unlock(&l);
  env.mdops->calls.Reply("GetRange", Revs({4}));
  ASSERT_FALSE(fboTestPeer::getAndApplyMDUpdates(
      *fbo, kCtx, &l, [this](const base::Context& c, lockState* ls, const std::vector<ImmutableRootMetadataPtr>& r) {
        // Passes on the lock state it is given; Apply would start a new one that knows nothing of
        // locks held further up.
        return fboTestPeer::applyMDUpdates(*fbo, c, ls, r);
      }));
  EXPECT_EQ(HeadRev(), 4);
  EXPECT_EQ(env.mdops->calls.Count("GetRange"), 1u);
}

TEST_F(ApplyTest, TheNewestUnmergedHeadIsAdopted) {
  const RevSpec unmerged{.bid = testing::BranchOf(4)};
  SetHead(Rev(3, unmerged));
  lockState l = makeFboLockState();
  // No reply has been prepared yet, so the lookup finds no head and the folder stays on 3.
  base::Error none = fboTestPeer::getAndApplyNewestUnmergedHead(*fbo, kCtx, &l);
  EXPECT_EQ(none.Message(), "Couldn't find an unmerged head");

  env.mdops->calls.Reply("GetUnmergedForTLF", Rev(4, unmerged));
  ASSERT_FALSE(fboTestPeer::getAndApplyNewestUnmergedHead(*fbo, kCtx, &l));
  EXPECT_EQ(HeadRev(), 4);
  EXPECT_EQ(observer->names, std::vector<std::string>{"4"});
  // Logged by both attempts, the one that found nothing included.
  EXPECT_EQ(env.logs.Count("Fetching the newest unmerged head"), 2u);
}

}  // namespace
}  // namespace libtarn
