/*
 * Drives a folder's engine through the events that move its head, its branch or its merged
 * revision: the put of a resolution, the journal's reports of a new branch and of a flush, and a
 * stop. Each table row builds a fresh Folder, scripts the replies of the metadata server before
 * the event, and afterwards compares the head, the logs and the calls the collaborators recorded.
 * The journal's reports are worked off by handlers, so the tests wait for these, or shut the
 * engine down, before they look; finalizeResolution is checked as soon as it returns.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/engine_helpers.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/resolution_op.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeMD;
using testing::MakeRev;
using testing::NodePtr;
using testing::RevSpec;

using base::testing::kCtx;
const BranchID kBranch = testing::BranchOf(7);

// An engine of the master branch with its head at `head`.
struct Folder {
  explicit Folder(ImmutableRootMetadataPtr head, bool journal = false) {
    env.recordBlocks = true;
    if (journal) env.JournalStartsAt(0);
    fbo = env.MakeEngine();
    fbo->observers().add(observer);
    // Pointer 1000 is the directory that the operations from CreateOf name, so the node has to be
    // in the cache under that pointer.
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice#bob", nullptr);
    // The ASSERT macros of gtest return from the function, which a constructor or destructor
    // cannot do, so a failure here is recorded and the row goes on.
    EXPECT_FALSE(testing::SetHeadWithBranch(*fbo, head));
  }
  ~Folder() { EXPECT_FALSE(fbo->Shutdown(kCtx)); }

  int64_t HeadRev() {
    lockState l = makeFboLockState();
    return tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l));
  }
  int64_t LatestMerged() {
    lockState l = makeFboLockState();
    return tarnmd::Number(fboTestPeer::getLatestMergedRevision(*fbo, &l));
  }
  // Tells master from not master only: whatever other branch the engine is on comes back as
  // kBranch. The writer lock is held around the question, with one lockState for taking it, asking
  // and releasing it.
  BranchID Branch() {
    lockState l = makeFboLockState();
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    const BranchID bid = fboTestPeer::isMasterBranchLocked(*fbo, &l) ? NullBranchID : kBranch;
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
    return bid;
  }
  // A failed ASSERT leaves this method only; the calling test still runs its checks.
  void WaitForHandlers() { ASSERT_FALSE(fboTestPeer::waitForJournalHandlers(*fbo, kCtx)); }

  // Declared first and so destroyed last: members go in reverse order, and the engine must not
  // outlive the environment that made it.
  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
  std::shared_ptr<testing::BatchObserver> observer = std::make_shared<testing::BatchObserver>();
  std::shared_ptr<Node> root;
};

// The one update maps the root's pointer to itself, so the operation refers to a node that the
// cache already holds.
OpPtr CreateOf(const std::string& name) {
  auto create = *newCreateOp(name, NodePtr(1000), EntryType::File);
  create->AddUpdate(NodePtr(1000), NodePtr(1000));
  return create;
}

// Each row starts on kBranch at revision 4. When the put succeeds with a merged revision, the
// engine goes to master at 5, and when the put fails it stays where it was. In the last row the
// put succeeds but the answer is a revision of kBranch, which cannot become the resolved head: the
// engine stays at 4 and returns the error, yet the rekey is already queued.
TEST(FinalizeResolutionTest, PutOutcomes) {
  struct Case {
    const char* name;
    // When set, the put fails with it and `written` is not used.
    base::Error putErr;
    // The revision the server answers with.
    RevSpec written;
    // Sets the rekey bit on the resolution. A rekey is queued only once the put has succeeded, so
    // the journal conflict row sets the bit and still expects none.
    bool rekeyFlag;
    // With a journal the resolution archives nothing at once; JournalFlushTest shows the archive
    // following the report of the flush.
    bool journal;
    std::string error;
    bool conflictLogged;
    // Decides four results together: the branch, head revision 5 or 4, the batch sent to the
    // observer, and the update of the edit history.
    bool onMaster;
    bool archived;
    bool enqueued;
  } cases[] = {
      {"conflict", tarnmd::ServerErrorConflictRevision(), {}, false, false,
       tarnmd::ServerErrorConflictRevision().Message(), true, false, false, false},
      {"journal conflict", MDJournalConflictError(), {}, true, false, "MD journal conflict error", true, false, false,
       false},
      {"other failure", base::NewError("unreachable"), {}, false, false, "unreachable", false, false, false, false},
      {"resolved", {}, {.revision = 5, .id = 5, .prev = 4}, false, false, "", false, true, true, false},
      {"resolved into the journal", {}, {.revision = 5, .id = 5, .prev = 4}, true, true, "", false, true, false,
       true},
      {"head refused after the put", {}, {.revision = 5, .id = 5, .prev = 104, .bid = kBranch}, true, false,
       "Unexpected unmerged update in setHeadConflictResolvedLocked", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The local head has id 104, while the resolution names 4 as its predecessor: it follows the
    // merged revision, not the branch's own.
    Folder f(MakeRev({.revision = 4, .id = 104, .prev = 103, .bid = kBranch}), c.journal);
    if (c.putErr) {
      f.env.mdops->calls.FailWith("ResolveBranch", c.putErr);
    } else {
      f.env.mdops->calls.Reply("ResolveBranch", MakeRev(c.written));
    }
    RevSpec resolution{.revision = 5, .id = 5, .prev = 4, .ops = {std::make_shared<resolutionOp>()}};
    if (c.rekeyFlag) resolution.edit = [](RootMetadata& md) { md.SetRekeyBit(); };
    blockPutState bps;
    lockState l = makeFboLockState();
    base::Error err =
        f.fbo->finalizeResolution(kCtx, &l, MakeMD(resolution), &bps, {CreateOf("r1"), CreateOf("r2")}, {});
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(f.env.logs.Count("Got a conflict after resolution; aborting CR"), c.conflictLogged ? 1u : 0u);
    EXPECT_EQ(f.Branch(), c.onMaster ? NullBranchID : kBranch);
    EXPECT_EQ(f.HeadRev(), c.onMaster ? 5 : 4);
    EXPECT_EQ(f.env.fbm->calls.Count("archiveUnrefBlocks"), c.archived ? 1u : 0u);
    EXPECT_EQ(f.env.rekeyQueue->calls.Count("Enqueue"), c.enqueued ? 1u : 0u);
    // Both operations arrive as one change each, in the order they were passed.
    EXPECT_EQ(f.observer->Batches(), (c.onMaster ? std::vector<std::string>{"r1", "r2"} : std::vector<std::string>{}));
    EXPECT_EQ(f.env.editHistory->calls.Count("UpdateHistory"), c.onMaster ? 1u : 0u);
    // Holds for the last row alone, where the put went through and the head was refused.
    if (!c.onMaster && !c.putErr) {
      EXPECT_EQ(f.env.logs.Count("Couldn't set local MD head after a successful put: " + c.error), 1u);
    }
  }
}

// A report of a new branch is followed only from master, and only when the newest unmerged
// revision fetched belongs to the reported branch. A missing revision, a merged one or one of
// branch 8 counts as stale and leaves the head at 4.
TEST(JournalBranchChangeTest, FollowsOnlyAFreshHeadOfTheNewBranch) {
  struct Case {
    const char* name;
    // The engine's branch before the change.
    BranchID onBranch;
    BranchID newBID;
    // The newest revision of the new branch, when there is one.
    std::optional<RevSpec> newest;
    // With this and `newest` both empty, the fetch keeps the environment's default answer, as in
    // the "none yet" row.
    base::Error fetchErr;
    std::string logged;
    bool switched;
  } cases[] = {
      {"back to master", NullBranchID, NullBranchID, std::nullopt, {}, "Ignoring branch change back to master",
       false},
      {"already there", kBranch, kBranch, std::nullopt, {}, "Already on branch " + kBranch.String(), false},
      {"another branch", testing::BranchOf(8), kBranch, std::nullopt, {},
       "Cannot switch to branch " + kBranch.String() + " while on branch " + testing::BranchOf(8).String(), false},
      {"no head", NullBranchID, kBranch, std::nullopt, base::NewError("unreachable"),
       "No unmerged head on journal branch change (bid=" + kBranch.String() + ")", false},
      {"none yet", NullBranchID, kBranch, std::nullopt, {}, "Ignoring stale branch change", false},
      {"merged", NullBranchID, kBranch, RevSpec{.revision = 5, .id = 5, .prev = 4}, {},
       "Ignoring stale branch change", false},
      {"of another branch", NullBranchID, kBranch,
       RevSpec{.revision = 5, .id = 5, .prev = 4, .bid = testing::BranchOf(8)}, {}, "Ignoring stale branch change",
       false},
      {"fresh", NullBranchID, kBranch, RevSpec{.revision = 5, .id = 5, .prev = 4, .bid = kBranch}, {},
       "Journal branch change: " + kBranch.String(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f(MakeRev({.revision = 4, .id = 4, .prev = 3, .bid = c.onBranch}));
    if (c.fetchErr) f.env.mdops->calls.FailWith("GetUnmergedForTLF", c.fetchErr);
    if (c.newest) f.env.mdops->calls.Reply("GetUnmergedForTLF", MakeRev(*c.newest));
    // Drops what the set-up recorded, because the list is compared whole below.
    f.env.cr->calls.Clear();
    f.fbo->onTLFBranchChange(c.newBID);
    f.WaitForHandlers();
    EXPECT_EQ(f.env.logs.Count(c.logged), 1u);
    // Logged for each report that names a branch, even one then ignored, so this line alone does
    // not show a switch.
    EXPECT_EQ(f.env.logs.Count("Journal branch change: "), c.newBID == NullBranchID ? 0u : 1u);
    EXPECT_EQ(f.HeadRev(), c.switched ? 5 : 4);
    EXPECT_EQ(f.env.fbm->calls.Count("clearLastQRData"), c.switched ? 1u : 0u);
    EXPECT_EQ(f.env.cr->calls.Calls(), (c.switched ? std::vector<std::string>{"BeginNewBranch", "Resolve(5 0)"}
                                                   : std::vector<std::string>{}));
    if (c.switched) {
      EXPECT_EQ(f.Branch(), kBranch);
    }
  }
}

// The merged revision starts at 4. A flush of 7 raises it to 7 even if the fetch fails or
// archiving is refused; a flush of 3 leaves it at 4 but still archives.
TEST(JournalFlushTest, RaisesTheLatestMergedRevisionAndArchives) {
  struct Case {
    const char* name;
    BranchID bid;
    int64_t rev;
    base::Error fetchErr;
    base::Error archivableErr;
    int64_t latestMerged;
    std::string logged;
    bool archived;
  } cases[] = {
      {"on a branch", kBranch, 7, {}, {}, 4, "Ignoring MD flush on branch " + kBranch.String() + " for revision 7",
       false},
      {"newer", NullBranchID, 7, {}, {}, 7, "Considering archiving references for flushed MD revision 7", true},
      {"older", NullBranchID, 3, {}, {}, 4, "Considering archiving references for flushed MD revision 3", true},
      {"not fetched", NullBranchID, 7, base::NewError("unreachable"), {}, 7,
       "Couldn't get revision 7 for archiving: unreachable", false},
      {"not archivable", NullBranchID, 7, {}, base::NewError("not yet"), 7,
       "Skipping archiving references for flushed MD revision 7: not yet", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f(MakeRev({.revision = 4, .id = 4, .prev = 3}));
    ASSERT_EQ(f.LatestMerged(), 4);
    if (c.fetchErr) f.env.mdops->calls.FailWith("GetRange", c.fetchErr);
    // The id repeats the revision number; the cast is needed because braces reject a narrowing
    // conversion, and 3 and 7 both fit.
    f.env.mdops->calls.Reply("GetRange", std::vector<ImmutableRootMetadataPtr>{
                                             MakeRev({.revision = c.rev, .id = static_cast<uint8_t>(c.rev)})});
    if (c.archivableErr) f.env.fbm->calls.FailWith("isArchivableMDOrError", c.archivableErr);
    f.fbo->onMDFlush(c.bid, tarnmd::Revision(c.rev));
    f.WaitForHandlers();
    EXPECT_EQ(f.env.logs.Count(c.logged), 1u);
    EXPECT_EQ(f.LatestMerged(), c.latestMerged) << "raised, never lowered";
    EXPECT_EQ(f.env.fbm->calls.Count("archiveUnrefBlocks"), c.archived ? 1u : 0u);
  }
}

// A stop right after the journal reported a revision flushed: nothing would
// archive that revision's unreferenced blocks again, so with a journal the
// folder's flush ends and the archive is under way before the block manager
// stops; without one, the stop still waits for the archives its writes
// queued.
TEST(JournalFlushTest, StopArchivesReportedRevisions) {
  struct Case {
    const char* name;
    bool journal;
    // The calls expected of the block manager, in order.
    std::vector<std::string> blockManager;
    size_t stops;
  };
  const std::vector<Case> cases = {
      {"journal", true, {"archiveUnrefBlocks", "waitForArchives", "shutdown"}, 1},
      {"no journal", false, {"waitForArchives", "shutdown"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in an optional so that reset() runs the engine's shutdown inside the test.
    auto f = std::make_optional<Folder>(MakeRev({.revision = 4, .id = 4, .prev = 3}), c.journal);
    f->env.mdops->calls.Reply("GetRange", std::vector<ImmutableRootMetadataPtr>{MakeRev({.revision = 5, .id = 5})});
    // Taken before the reset, which destroys the environment; the recorded calls are read after
    // it.
    auto fbm = f->env.fbm;
    auto journal = f->env.journal;
    if (c.journal) f->fbo->onMDFlush(NullBranchID, tarnmd::Revision(5));
    // No wait for the handlers comes before this, so the shutdown itself has to see the reported
    // flush through.
    f.reset();
    std::vector<std::string> seen;
    // Other calls are skipped, but the order of these three is kept.
    for (const std::string& call : fbm->calls.Calls()) {
      if (call == "archiveUnrefBlocks" || call == "waitForArchives" || call == "shutdown") seen.push_back(call);
    }
    EXPECT_EQ(seen, c.blockManager);
    EXPECT_EQ(journal ? journal->calls.Count("StopBackgroundWork") : 0u, c.stops);
  }
}

}  // namespace
}  // namespace libtarn
