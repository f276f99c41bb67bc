/*
 * Runs the engine's unstaging, which gives up an unmerged branch and returns the folder to its
 * merged history, against scripted revisions. The fixture loads both histories into the metadata
 * ops before making the engine, and a test then picks the starting head with OnBranch or SetHead.
 * Results are read back from the recorded calls and puts, the observer's batches, the log and the
 * engine's head. Hooks on the metadata and block ops let some tests cancel, resolve or switch the
 * branch while a call is under way.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/engine_helpers.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/history_md_ops.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rm_op.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;
using testing::RevSpec;

using base::testing::kCtx;
const BranchID kUnstageBranch = testing::BranchOf(7);

// Revision `rev` creating `name` in the root, which keeps its pointer;
// `ref`, when set, is the new file's block.
ImmutableRootMetadataPtr Creating(int64_t rev, uint8_t id, uint8_t prev, const std::string& name,
                                  BranchID bid = NullBranchID, uint32_t ref = 0) {
  auto create = *newCreateOp(name, NodePtr(1000), EntryType::File);
  // An update counts as a pointer dropped by the op even though old and new are the same, so an
  // undone creation adds the root, 1000, to the resolution's unrefs.
  create->AddUpdate(NodePtr(1000), NodePtr(1000));
  // The merged revisions leave `ref` at 0, so file blocks come only from the branch's creations.
  if (ref != 0) create->AddRefBlock(NodePtr(ref));
  return MakeRev({.revision = rev, .id = id, .prev = prev, .bid = bid, .ops = {create}});
}

// A folder at merged revision 2 whose device went on with revisions 3 and 4
// on an unmerged branch, while another device wrote merged 3 and 4.
class UnstageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.recordBlocks = true;
    env.config->SetMDOps(mdops);
    env.mdops = mdops;
    env.config->SetBlockSplitter(*BlockSplitterSimple::New(64 * 1024, 8 * 1024, *env.config->Codec()));
    mdops->AddMerged(MakeRev({.revision = 1, .id = 1}));
    mdops->AddMerged(MakeRev({.revision = 2, .id = 2, .prev = 1}));
    mdops->AddMerged(Creating(3, 3, 2, "m3"));
    mdops->AddMerged(Creating(4, 4, 3, "m4"));
    // Both histories use revision numbers 3 and 4. The ids 103 and 104 keep the branch's revisions
    // apart, and `prev` 2 makes it fork from merged revision 2.
    mdops->AddUnmerged(Creating(3, 103, 2, "u3", kUnstageBranch, 3001));
    mdops->AddUnmerged(Creating(4, 104, 103, "u4", kUnstageBranch, 3002));
    fbo = env.MakeEngine();
    fbo->observers().add(observer);
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice#bob", nullptr);
  }
  // The cancellation test has already shut the engine down when this runs, so a repeated Shutdown
  // has to succeed too.
  void TearDown() override { ASSERT_FALSE(fbo->Shutdown(kCtx)); }

  void SetHead(ImmutableRootMetadataPtr md) { EXPECT_FALSE(testing::SetHeadWithBranch(*fbo, md)); }
  // Fetches the head at the time of the call: a test that adds a branch revision does so first, or
  // the engine would start from the older one.
  void OnBranch() { SetHead(mdops->GetUnmergedForTLF(kCtx, fbo->folderBranch().Tlf, kUnstageBranch).value()); }
  int64_t HeadRev() {
    lockState l = makeFboLockState();
    return tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l));
  }
  bool OnMaster() {
    lockState l = makeFboLockState();
    return fboTestPeer::isMasterBranch(*fbo, &l);
  }

  EngineEnv env;
  std::shared_ptr<testing::HistoryMDOps> mdops = std::make_shared<testing::HistoryMDOps>();
  std::unique_ptr<folderBranchOps> fbo;
  std::shared_ptr<testing::BatchObserver> observer = std::make_shared<testing::BatchObserver>();
  // Held for the whole test so that the root's node stays referenced while batches are delivered.
  std::shared_ptr<Node> root;
};

TEST_F(UnstageTest, AbandonsTheBranchAndReleasesItsBlocksInOneRevision) {
  OnBranch();
  // Forgets the calls made while setting the head; the check of the first call below must see the
  // unstaging's own.
  mdops->calls.Clear();
  base::Error err = fbo->UnstageForTesting(kCtx, fbo->folderBranch());
  ASSERT_FALSE(err) << err.Message();

  // The branch undone newest first, then the merged history, then the
  // resolution revision, which the edit history hears of last.
  EXPECT_EQ(observer->Batches(), (std::vector<std::string>{"u4", "u3", "m3", "m4"}));
  EXPECT_EQ(env.editHistory->calls.Calls().back(), "UpdateHistory(1)");
  EXPECT_EQ(mdops->calls.Count("PruneBranch"), 1u);
  EXPECT_EQ(mdops->calls.Calls().at(0).find("GetUnmergedRange"), 0u) << "the branch is walked first";
  const std::string prune = "PruneBranch(" + fbo->folderBranch().Tlf.String() + " " + kUnstageBranch.String() + ")";
  // With the count by bare name above, this shows that the single prune named this folder and this
  // branch.
  EXPECT_EQ(mdops->calls.Count(prune), 1u);

  const std::vector<std::shared_ptr<RootMetadata>> puts = mdops->Puts();
  ASSERT_EQ(puts.size(), 1u);
  // The merged history ends at 4, so the resolution is written as 4 + 1 = 5.
  EXPECT_EQ(tarnmd::Number(puts[0]->Revision()), 5);
  const opsList& ops = puts[0]->Data().Changes.Ops;
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]->kind(), OpKind::Resolution);
  EXPECT_TRUE(ops[0]->Refs().empty());
  EXPECT_TRUE(ops[0]->allUpdates().empty());
  // Oldest revision first, unlike the batches: u3 gives its block 3001 and the updated root 1000,
  // then u4 gives 3002 and 1000 again. The repeated root is not folded into one entry.
  EXPECT_EQ(ops[0]->Unrefs(), (std::vector<BlockPointer>{NodePtr(3001), NodePtr(1000), NodePtr(3002), NodePtr(1000)}));

  EXPECT_EQ(HeadRev(), 5);
  EXPECT_TRUE(OnMaster());
  lockState l = makeFboLockState();
  EXPECT_EQ(tarnmd::Number(fboTestPeer::getLatestMergedRevision(*fbo, &l)), 5);
  EXPECT_EQ(env.logs.Count("UnstageForTesting done: <nil>"), 1u);
}

// The branch removed a file that still had unsynced writes; those stay in
// the dirty cache for handles of the removed file. Unstaging brings the
// file's blocks back, and a read of them must find the stored blocks, not
// the abandoned writes. Blocks the branch left alone keep their dirty copies.
TEST_F(UnstageTest, TheBranchsDroppedBlocksLoseTheirDirtyCopies) {
  auto rm = *newRmOp("gone", NodePtr(1000));
  rm->AddUpdate(NodePtr(1000), NodePtr(1000));
  rm->AddUnrefBlock(NodePtr(3010));
  rm->AddUnrefBlock(NodePtr(3011));
  // Extends the branch past 104, so unstaging has three revisions to undo: 5, 4 and 3.
  mdops->AddUnmerged(MakeRev({.revision = 5, .id = 105, .prev = 104, .bid = kUnstageBranch, .ops = {rm}}));
  OnBranch();
  DirtyBlockCache& dirty = *env.config->DirtyBlockCache();
  const tlf::ID tlf = fbo->folderBranch().Tlf;
  const BranchName branch = fbo->folderBranch().Branch;
  // No op of the branch names 3020. It is the control that shows the cache is not simply emptied.
  for (uint32_t id : {3010u, 3011u, 3020u}) ASSERT_FALSE(dirty.Put(tlf, NodePtr(id), branch, NewFileBlock()));

  ASSERT_FALSE(fbo->UnstageForTesting(kCtx, fbo->folderBranch()));
  EXPECT_FALSE(dirty.IsDirty(tlf, NodePtr(3010), branch));
  EXPECT_FALSE(dirty.IsDirty(tlf, NodePtr(3011), branch));
  EXPECT_TRUE(dirty.IsDirty(tlf, NodePtr(3020), branch));
  ASSERT_FALSE(dirty.Delete(tlf, NodePtr(3020), branch));
}

TEST_F(UnstageTest, RefusalsAndNoOps) {
  struct Case {
    const char* name;
    bool onBranch;
    bool dirty;
    FolderBranch fb;
    // Empty where the call must succeed, as an absent error has an empty message.
    std::string error;
  } cases[] = {
      {"on master", false, false, fbo->folderBranch(), ""},
      {"dirty", true, true, fbo->folderBranch(), "Not permitted while writes are dirty"},
      {"another folder", true, false, FolderBranch{testing::TestTlfID(tlf::Type::Public), ""},
       base::Format("Ops for folder %v, branch %s, was given path %s, branch %s", fbo->folderBranch().Tlf, "",
                    testing::TestTlfID(tlf::Type::Public), "")},
      {"another branch", true, false, FolderBranch{fbo->folderBranch().Tlf, "other"},
       base::Format("Ops for folder %v, branch %s, was given path %s, branch %s", fbo->folderBranch().Tlf, "",
                    fbo->folderBranch().Tlf, "other")},
  };
  // The cases share one engine, so each relies on the earlier ones having changed no history.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onBranch) {
      OnBranch();
    } else {
      SetHead(mdops->Merged(2));
    }
    // Set for every case, as the "dirty" case would otherwise make the ones after it fail for the
    // wrong reason.
    env.blocks->SetDirty(c.dirty, {});
    mdops->calls.Clear();
    base::Error err = fbo->UnstageForTesting(kCtx, c.fb);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_TRUE(mdops->Puts().empty());
    EXPECT_EQ(mdops->calls.Count("PruneBranch"), 0u);
    EXPECT_EQ(OnMaster(), !c.onBranch) << "the branch is kept";
  }
  // The loop compares only texts; this checks the type. Index 2 is "another folder", so the order
  // of the table matters.
  EXPECT_TRUE(base::isType<WrongOpsError>(fbo->UnstageForTesting(kCtx, cases[2].fb)));
  env.blocks->SetDirty(false, {});
}

// A resolution can finish the branch after the unstaging looked at it and
// before it takes the writer lock. Nothing is left to abandon then, and the
// resolved head stays.
TEST_F(UnstageTest, ABranchResolvedBeforeTheWriteIsLeftAlone) {
  OnBranch();
  const ImmutableRootMetadataPtr resolved = MakeRev({.revision = 5, .id = 5, .prev = 4});
  mdops->AddMerged(resolved);
  // Moves the head to merged revision 5 in the middle of the call, so the branch seen at its start
  // is gone by the time of the write.
  env.blocks->BeforeNextState([&] { SetHead(resolved); });
  mdops->calls.Clear();
  base::Error err = fbo->UnstageForTesting(kCtx, fbo->folderBranch());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(OnMaster());
  // A resolution written on top of merged 5 would have made this 6.
  EXPECT_EQ(HeadRev(), 5);
  EXPECT_TRUE(mdops->Puts().empty());
  EXPECT_EQ(mdops->calls.Count("PruneBranch"), 0u);
  EXPECT_TRUE(observer->Batches().empty());
}

TEST_F(UnstageTest, ACancelledCallerReturnsWhileTheUnstagingCompletes) {
  OnBranch();
  base::Event entered, release;
  // Holds the unstaging at its walk of the branch. The wait uses a background context, so
  // cancelling the caller does not let it go on.
  mdops->beforeUnmergedRange = [&] {
    entered.Set();
    (void)release.Wait(base::Context::Background());
  };
  auto [ctx, cancel] = kCtx.WithCancel();
  base::Error err;
  std::thread caller([&, ctx = ctx] { err = fbo->UnstageForTesting(ctx, fbo->folderBranch()); });
  ASSERT_TRUE(entered.WaitFor(base::kSecond * 30));
  cancel();
  // Returning here, with `release` still unset, is what proves that the caller did not wait for
  // the work. The join also makes `err` readable from this thread.
  caller.join();
  EXPECT_EQ(err.Message(), "context canceled");
  EXPECT_TRUE(mdops->Puts().empty());

  release.Set();
  // Shutdown waits for writes whose callers stopped waiting.
  ASSERT_FALSE(fbo->Shutdown(kCtx));
  EXPECT_EQ(mdops->Puts().size(), 1u);
  EXPECT_TRUE(OnMaster());
  // The hook refers to this test's local events, so it must not outlive them.
  mdops->beforeUnmergedRange = nullptr;
}

TEST_F(UnstageTest, ABranchSwitchDuringTheNewestHeadFetchAppliesNothing) {
  // Starts at the branch's revision 3, so that revision 4 is there to be fetched and a wrong apply
  // would show as head 4.
  SetHead(mdops->GetUnmergedRange(kCtx, fbo->folderBranch().Tlf, kUnstageBranch, tarnmd::Revision(3), tarnmd::Revision(3))
              .value()
              .at(0));
  mdops->beforeUnmergedHead = [&] {
    lockState l = makeFboLockState();
    // Taken with a lock state of its own: the fetch must run without the writer lock held, or this
    // would wait for ever.
    fboTestPeer::mdWriterLock(*fbo).Lock(&l);
    fboTestPeer::setBranchIDLocked(*fbo, &l, testing::BranchOf(8));
    fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
  };
  lockState l = makeFboLockState();
  ASSERT_FALSE(fboTestPeer::getAndApplyNewestUnmergedHead(*fbo, kCtx, &l));
  EXPECT_EQ(HeadRev(), 3);
  EXPECT_TRUE(observer->Batches().empty());
  EXPECT_EQ(env.logs.Count("Branches switched while fetching unmerged head"), 1u);
  mdops->beforeUnmergedHead = nullptr;
}

TEST_F(UnstageTest, AFailedResolutionUnstagesTheBranch) {
  OnBranch();
  const base::Context resolverCtx = BackgroundContextWithCancellationDelayer(*env.clock);
  lockState l = makeFboLockState();
  base::Error err = fbo->unstageAfterFailedResolution(resolverCtx, &l);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(env.logs.Count("Unstaging branch " + kUnstageBranch.String() + " after a resolution failure"), 1u);
  EXPECT_EQ(mdops->Puts().size(), 1u);
  EXPECT_TRUE(OnMaster());

  auto [ended, cancel] = kCtx.WithCancel();
  cancel();
  // The engine is on master by now, so the error comes from the ended context and not from a
  // branch that could not be abandoned.
  EXPECT_EQ(fbo->unstageAfterFailedResolution(ended, &l).Message(), "context canceled");
}

}  // namespace
}  // namespace libtarn
