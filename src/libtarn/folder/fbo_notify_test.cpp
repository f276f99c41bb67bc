/*
 * Sends folder operations through the engine's notification code and checks what an observer hears
 * and what becomes of the cached nodes. Apply wraps ops in one revision and notifies it under the
 * head locks, while BatchObserver turns the result into short strings to compare. The fake block
 * state supplies directory entries and records calls. Tests mostly move a pointer n to n + 100, so
 * a later op has to name a directory by its new pointer.
 */
#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/recording_engine_test.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/rekey_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;

using base::testing::kCtx;

// Each batch as "node: names" or "node: off+len" per change.
class BatchObserver : public Observer {
 public:
  // One call adds one element to batches, so the outer size tells how often the observer was
  // notified. Two names read "a: f h", a write of 5 bytes at offset 10 reads "f: 10+5", and a
  // change with neither leaves just "f:".
  void BatchChanges(const base::Context&, const std::vector<NodeChange>& changes) override {
    std::vector<std::string> batch;
    for (const NodeChange& c : changes) {
      std::string text = c.Node->GetBasename() + ":";
      for (const std::string& n : c.DirUpdated) text += " " + n;
      for (const WriteRange& w : c.FileUpdated) text += base::Format(" %d+%d", w.Off, w.Len);
      batch.push_back(text);
    }
    batches.push_back(batch);
  }
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>&) override {}

  std::vector<std::vector<std::string>> batches;
};

using Batches = std::vector<std::vector<std::string>>;

// A folder root "alice#bob" with directories "a" and "b" and a file "a/f",
// all cached; the fake block state knows the blocks of a and b.
class NotifyTest : public testing::RecordingEngineTest {
 protected:
  explicit NotifyTest(InitMode mode = InitMode::Default) : RecordingEngineTest(mode) {}

  void SetUp() override {
    RecordingEngineTest::SetUp();
    fbo->observers().add(observer);
    // An engine without a node cache stops here: the observer is registered, but root, a, b and f
    // stay null, so tests of such an engine must not use them.
    if (!fbo->nodeCache()) return;
    NodeCache& cache = *fbo->nodeCache();
    root = *cache.GetOrCreate(NodePtr(1), "alice#bob", nullptr);
    a = *cache.GetOrCreate(NodePtr(2), "a", root);
    b = *cache.GetOrCreate(NodePtr(3), "b", root);
    f = *cache.GetOrCreate(NodePtr(4), "f", a);
    auto dirA = std::make_shared<DirBlock>();
    dirA->Children["f"] = EntryOf(4, EntryType::File);
    // "g" has an entry but no node, so a test that wants to see it unlinked must first create its
    // node at pointer 5.
    dirA->Children["g"] = EntryOf(5, EntryType::File);
    env.blocks->dirs[NodePtr(2)] = dirA;
    auto dirB = std::make_shared<DirBlock>();
    dirB->Children["f"] = EntryOf(6, EntryType::File);
    env.blocks->dirs[NodePtr(3)] = dirB;
  }
  static DirEntry EntryOf(uint32_t n, EntryType type) {
    DirEntry de;
    static_cast<BlockPointer&>(de) = NodePtr(n);
    de.Type = type;
    return de;
  }

  // Applies one revision of `ops`, as a batch.
  base::Error Apply(std::vector<OpPtr> ops) {
    // notifyBatchLocked reads the ops from the revision. The error it returns is false on success,
    // hence ASSERT_FALSE around the calls.
    ImmutableRootMetadataPtr md = MakeRev({.ops = std::move(ops)});
    return testing::UnderHeadLocks(*fbo,
                                   [&](lockState* l) { return fboTestPeer::notifyBatchLocked(*fbo, kCtx, l, md); });
  }

  std::shared_ptr<BatchObserver> observer = std::make_shared<BatchObserver>();
  std::shared_ptr<Node> root, a, b, f;
};

// Builds a rename together with the pointer updates of its directories. From directory 2 to 3 it
// adds 2 to 102 and 3 to 103; within directory 2 it adds 2 to 102 once, as a second update would
// repeat the first.
std::shared_ptr<renameOp> Rename(const char* oldName, uint32_t oldDir, const char* newName, uint32_t newDir,
                                 uint32_t renamed) {
  auto o = *newRenameOp(oldName, NodePtr(oldDir), newName, NodePtr(newDir), NodePtr(renamed), EntryType::File);
  o->AddUpdate(NodePtr(oldDir), NodePtr(oldDir + 100));
  if (newDir != oldDir) o->AddUpdate(NodePtr(newDir), NodePtr(newDir + 100));
  return o;
}

TEST_F(NotifyTest, RenameWithinOneDirectory) {
  ASSERT_FALSE(Apply({Rename("f", 2, "h", 2, 4)}));
  EXPECT_EQ(observer->batches, (Batches{{"a: f h"}}));
  EXPECT_EQ(f->GetBasename(), "h");
  EXPECT_EQ(fbo->nodeCache()->Get(NodePtr(102).Ref())->GetID(), a->GetID()) << "the directory moved to its new pointer";
}

TEST_F(NotifyTest, RenameAcrossDirectoriesOldFirst) {
  ASSERT_FALSE(Apply({Rename("f", 2, "x", 3, 4)}));
  EXPECT_EQ(observer->batches, (Batches{{"a: f", "b: x"}}));
  EXPECT_EQ(fbo->nodeCache()->PathFromNode(*f).String(), "alice#bob/b/x");
}

TEST_F(NotifyTest, RenameOverAnEntryUnlinksItFirst) {
  auto g = *fbo->nodeCache()->GetOrCreate(NodePtr(5), "g", a);
  ASSERT_FALSE(Apply({Rename("f", 2, "g", 2, 4)}));
  EXPECT_TRUE(fbo->nodeCache()->IsUnlinked(*g));
  EXPECT_FALSE(fbo->nodeCache()->IsUnlinked(*f));
  EXPECT_EQ(f->GetBasename(), "g");

  auto bf = *fbo->nodeCache()->GetOrCreate(NodePtr(6), "f", b);
  auto moved = *fbo->nodeCache()->GetOrCreate(NodePtr(4), "g", fbo->nodeCache()->Get(NodePtr(102).Ref()));
  // The first rename left a at pointer 102, so this op starts there and moves it on to 202, while
  // b goes from 3 to 103. The entry it replaces is b's "f" at pointer 6, not the moved file at 4.
  ASSERT_FALSE(Apply({Rename("g", 102, "f", 3, 4)}));
  EXPECT_TRUE(fbo->nodeCache()->IsUnlinked(*bf)) << "the replaced entry of the other directory";
  EXPECT_EQ(fbo->nodeCache()->PathFromNode(*moved).String(), "alice#bob/b/f");
}

TEST_F(NotifyTest, RemoveUnlinksTheEntry) {
  auto o = *newRmOp("f", NodePtr(2));
  o->AddUpdate(NodePtr(2), NodePtr(102));
  ASSERT_FALSE(Apply({o}));
  EXPECT_EQ(observer->batches, (Batches{{"a: f"}}));
  EXPECT_TRUE(fbo->nodeCache()->IsUnlinked(*f));
}

TEST_F(NotifyTest, RemoveWithAnUnchangedDirectoryPointerUnlinksNothing) {
  auto o = *newRmOp("f", NodePtr(2));
  // Old and new directory pointer are both 2 here, where the test above has 2 and 102. Without a
  // change of pointer the unlink is logged and skipped, but the observer still hears the name.
  o->Dir.Ref = NodePtr(2);
  ASSERT_FALSE(Apply({o}));
  EXPECT_FALSE(fbo->nodeCache()->IsUnlinked(*f));
  EXPECT_EQ(env.logs.Count("Ignoring unlink when resolutionOp never fixed up"), 1u);
  EXPECT_EQ(observer->batches, (Batches{{"a: f"}}));
}

// A local op is notified before any revision holds it. The head's
// resolution leads back to a's older block, where "g" names f's block: f was
// renamed from "g" since, and a new "g" was made and removed. Its removal
// unlinks nothing there: the directory cache unlinked the new "g" already.
TEST_F(NotifyTest, ALocalRemoveUnlinksNothingByTheHeadsOlderEntry) {
  auto older = std::make_shared<DirBlock>();
  older->Children["g"] = EntryOf(4, EntryType::File);
  env.blocks->dirs[NodePtr(12)] = older;
  auto res = std::make_shared<resolutionOp>();
  res->AddUpdate(NodePtr(12), NodePtr(2));
  ImmutableRootMetadataPtr head = MakeRev({.ops = {res}});
  auto o = *newRmOp("g", NodePtr(2));
  o->Dir.Ref = NodePtr(2);

  lockState l = makeFboLockState();
  // notifyOneOp takes the head lock itself and expects just the writer lock to be held, so Apply's
  // UnderHeadLocks would not fit here.
  fboTestPeer::mdWriterLock(*fbo).Lock(&l);
  ASSERT_FALSE(fboTestPeer::notifyOneOp(*fbo, kCtx, &l, o, head, false));
  fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
  EXPECT_FALSE(fbo->nodeCache()->IsUnlinked(*f));
  EXPECT_EQ(fbo->nodeCache()->PathFromNode(*f).String(), "alice#bob/a/f");
  EXPECT_EQ(observer->batches, (Batches{{"a: g"}}));
}

TEST_F(NotifyTest, RenameToAnUncachedDirectorySearchesForIt) {
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{"search fails", false}, {"search finds it", true}};
  // Both cases share one fixture, so their order matters: the failing search leaves f in a, and
  // the second case then moves it from there to "far".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = *fbo->nodeCache()->GetOrCreate(NodePtr(4), "f", a);
    std::shared_ptr<Node> target;
    if (c.found) {
      target = *fbo->nodeCache()->GetOrCreate(NodePtr(150), "far", root);
    }
    observer->batches.clear();
    auto o = *newRenameOp("f", NodePtr(2), "y", NodePtr(50), NodePtr(4), EntryType::File);
    // Maps a to its own pointer, so that a is still found at 2 in the second pass.
    o->AddUpdate(NodePtr(2), NodePtr(2));
    o->AddUpdate(NodePtr(50), NodePtr(150));
    if (c.found) {
      // The target is cached now, so hide it from the direct lookup.
      fbo->nodeCache()->UpdatePointer(NodePtr(150).Ref(), NodePtr(151));
      env.blocks->calls.Reply("SearchForNodes",
                              std::unordered_map<BlockPointer, std::shared_ptr<Node>>{{NodePtr(150), target}});
    }
    ASSERT_FALSE(Apply({o}));
    EXPECT_EQ(observer->batches, (Batches{{"a: f"}})) << "the old directory still hears";
    // The count runs over both cases: the failing search logs once and the successful one adds
    // nothing.
    EXPECT_EQ(env.logs.Count("Couldn't find the new node: No node found for pointer"), 1u);
    EXPECT_EQ(fbo->nodeCache()->PathFromNode(*node).String(), c.found ? "alice#bob/far/y" : "alice#bob/a/f");
  }
}

// Pointers 70 to 80 have no cached nodes, so there is nothing to report on. The block state must
// still learn the new pointers: five ops make five UpdatePointers calls.
TEST_F(NotifyTest, UncachedTargetsReportNothing) {
  auto create = *newCreateOp("n", NodePtr(70), EntryType::File);
  create->AddUpdate(NodePtr(70), NodePtr(71));
  auto rm = *newRmOp("n", NodePtr(72));
  rm->AddUpdate(NodePtr(72), NodePtr(73));
  auto sync = *newSyncOp(NodePtr(74));
  sync->AddUpdate(NodePtr(74), NodePtr(75));
  auto attr = *newSetAttrOp("n", NodePtr(76), attrChange::Mtime, NodePtr(77));
  attr->AddUpdate(NodePtr(76), NodePtr(78));
  auto rename = Rename("n", 79, "m", 79, 80);
  ASSERT_FALSE(Apply({create, rm, sync, attr, rename}));
  EXPECT_TRUE(observer->batches.empty());
  EXPECT_EQ(env.blocks->calls.Count("UpdatePointers"), 5u);
}

TEST_F(NotifyTest, OneBatchPerOpInOrder) {
  auto create = *newCreateOp("n", NodePtr(3), EntryType::File);
  create->AddUpdate(NodePtr(3), NodePtr(103));
  auto sync = *newSyncOp(NodePtr(4));
  sync->AddUpdate(NodePtr(4), NodePtr(104));
  sync->Writes.push_back(WriteRange{10, 5});
  sync->Writes.push_back(WriteRange{3, 0});
  // The sync ahead of this op moved f from 4 to 104, so the file is named by 104 and the order of
  // the ops matters.
  auto attr = *newSetAttrOp("f", NodePtr(2), attrChange::Mtime, NodePtr(104));
  attr->AddUpdate(NodePtr(2), NodePtr(102));
  env.blocks->calls.Reply("UpdateCachedEntryAttributes", f);
  ASSERT_FALSE(Apply({create, sync, attr}));
  EXPECT_EQ(observer->batches, (Batches{{"b: n"}, {"f: 10+5 3+0"}, {"f:"}}));
  EXPECT_EQ(env.blocks->calls.Count("UpdateCachedEntryAttributes"), 1u);
  // Edit history is updated once for the revision, not once for each of its three ops.
  EXPECT_EQ(env.editHistory->calls.Count("UpdateHistory"), 1u);
}

TEST_F(NotifyTest, GCDropsCleanCacheEntriesEvenWhenOneFails) {
  auto bcache = std::make_shared<testing::FakeBlockCache>();
  env.config->SetBlockCache(bcache);
  // Both deletions fail, as the two log lines below show. A failure is logged and passed over, so
  // the second block is still tried and the op succeeds.
  bcache->calls.FailWith("DeleteTransient", base::NewError("gone"));
  auto gc = std::make_shared<GCOp>();
  gc->LatestRev = tarnmd::Revision(9);
  gc->AddUnrefBlock(NodePtr(90));
  gc->AddUnrefBlock(NodePtr(91));
  ASSERT_FALSE(Apply({gc}));
  EXPECT_TRUE(observer->batches.empty());
  EXPECT_EQ(bcache->calls.Count("DeleteTransient"), 2u);
  EXPECT_EQ(env.logs.Count("Couldn't delete transient entry for"), 2u);
  EXPECT_EQ(env.logs.Count("notifyOneOp: GCOp with latest rev 9 and 2 unref'd blocks"), 1u);
}

TEST_F(NotifyTest, RekeyOpIsUnknownAfterItsPointerUpdates) {
  // Pointer updates run before the op's type is looked at, so a type the notifier does not handle
  // still gets them. It is then logged, without failing the batch.
  ASSERT_FALSE(Apply({std::make_shared<rekeyOp>()}));
  EXPECT_EQ(env.logs.Count("Unknown op: "), 1u);
  EXPECT_EQ(env.blocks->calls.Count("UpdatePointers"), 1u);
  EXPECT_TRUE(observer->batches.empty());
}

TEST_F(NotifyTest, AFailedOpStopsTheBatch) {
  auto create = *newCreateOp("n", NodePtr(3), EntryType::File);
  env.blocks->calls.FailWith("UpdatePointers", base::NewError("broken"));
  // The same op is passed twice, and the single UpdatePointers call shows that the second was not
  // reached. Edit history waits for a batch that succeeds.
  EXPECT_EQ(Apply({create, create}).Message(), "broken");
  EXPECT_EQ(env.blocks->calls.Count("UpdatePointers"), 1u);
  EXPECT_EQ(env.editHistory->calls.Count("UpdateHistory"), 0u);
  EXPECT_TRUE(observer->batches.empty());
}

TEST_F(NotifyTest, ResolutionRemovesNodesUnderTheirOriginalPointers) {
  auto res = std::make_shared<resolutionOp>();
  res->AddUpdate(NodePtr(2), NodePtr(102));
  // Pointer 4 is given up with no update to replace it, so f counts as removed: a reports its name
  // and its node is unlinked. Pointer 2 is replaced by 102, so a lives on.
  res->AddUnrefBlock(NodePtr(4));
  // The path of f as the resolution left it: a at its new pointer.
  fbo->nodeCache()->UpdatePointer(NodePtr(2).Ref(), NodePtr(102));
  ASSERT_FALSE(Apply({res}));
  EXPECT_EQ(observer->batches, (Batches{{"a: f"}}));
  EXPECT_TRUE(fbo->nodeCache()->IsUnlinked(*f));
  ASSERT_EQ(env.blocks->calls.Count("GetDirtyEntry"), 1u);
}

TEST_F(NotifyTest, NoOpsIsAnError) {
  ImmutableRootMetadataPtr md = MakeRev({});
  auto create = *newCreateOp("n", NodePtr(3), EntryType::File);
  base::Error err = testing::UnderHeadLocks(
      *fbo, [&](lockState* l) { return fboTestPeer::notifyOneOpLocked(*fbo, kCtx, l, create, md, false); });
  EXPECT_EQ(err.Message(), "md needs at least one op");
}

TEST_F(NotifyTest, NotifyOneOpTakesTheHeadLock) {
  auto create = *newCreateOp("n", NodePtr(3), EntryType::File);
  create->AddUpdate(NodePtr(3), NodePtr(103));
  ImmutableRootMetadataPtr md = MakeRev({.ops = {create}});
  lockState l = makeFboLockState();
  fboTestPeer::mdWriterLock(*fbo).Lock(&l);
  ASSERT_FALSE(fboTestPeer::notifyOneOp(*fbo, kCtx, &l, create, md, true));
  fboTestPeer::mdWriterLock(*fbo).Unlock(&l);
  EXPECT_EQ(observer->batches, (Batches{{"b: n"}}));
  EXPECT_EQ(env.blocks->calls.Calls().back(), "UpdatePointers(" + create->String() + " prefetch)");
  // The writer lock is released by now, so the same call must die on its lock assertion. This pins
  // the rule that callers hold that lock.
  EXPECT_DEATH((void)fboTestPeer::notifyOneOp(*fbo, kCtx, &l, create, md, false), "mdWriterLock");
}

class MinimalNotifyTest : public NotifyTest {
 protected:
  MinimalNotifyTest() : NotifyTest(InitMode::Minimal) {}
};

TEST_F(MinimalNotifyTest, ReportsNothing) {
  auto create = *newCreateOp("n", NodePtr(3), EntryType::File);
  // Succeeds without doing anything: not even the pointer updates run, unlike for uncached targets
  // in a default engine.
  ASSERT_FALSE(Apply({create}));
  EXPECT_TRUE(observer->batches.empty());
  EXPECT_EQ(env.blocks->calls.Count("UpdatePointers"), 0u);
}

}  // namespace
}  // namespace libtarn
