/*
 * Runs an engine on its real block state against the in-memory block server. The rig stores one
 * directory block and caches nodes for the root, the directory and a file; the tests then apply a
 * removal or query the state through the engine, and check nodes, log lines and results.
 */
#include "libtarn/folder/fbo_block_state_adapter.h"

#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/rm_op.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;

using base::testing::kCtx;

// An engine on the folder's real block state: directory "a" of the root
// lives, encrypted, on the in-memory block server.
struct RealBlockRig {
  // The order matters: Store dereferences md, so md is set first, and the node for "a" is created
  // under the pointer that Store returned. Only the directory block is stored; the file's pointer
  // has no block behind it.
  RealBlockRig() {
    fbo = env.MakeEngine();
    md = MakeRev({});
    auto dir = std::make_shared<DirBlock>();
    DirEntry f;
    // Assigns just the BlockPointer part of the entry and leaves its other fields alone.
    static_cast<BlockPointer&>(f) = NodePtr(4);
    f.Type = EntryType::File;
    dir->Children["f"] = f;
    aPtr = Store(*dir);

    NodeCache& cache = *fbo->nodeCache();
    root = *cache.GetOrCreate(NodePtr(1), "alice#bob", nullptr);
    a = *cache.GetOrCreate(aPtr, "a", root);
    this->f = *cache.GetOrCreate(NodePtr(4), "f", a);
  }
  // An Error converts to true on failure, so EXPECT_FALSE means that the shutdown succeeded.
  ~RealBlockRig() { EXPECT_FALSE(fbo->Shutdown(kCtx)); }

  BlockPointer Store(const Block& block) { return env.StoreBlock(*md, block); }

  base::Error Apply(OpPtr o) {
    ImmutableRootMetadataPtr rev = MakeRev({.ops = {std::move(o)}});
    return testing::UnderHeadLocks(*fbo,
                                   [&](lockState* l) { return fboTestPeer::notifyBatchLocked(*fbo, kCtx, l, rev); });
  }

  // Declared before fbo, so it is destroyed after the engine that was made from it.
  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
  ImmutableRootMetadataPtr md;
  BlockPointer aPtr;
  std::shared_ptr<Node> root, a, f;
};

TEST(RealBlockStateTest, RemovalReadsTheDirectoryFromTheServer) {
  struct Case {
    const char* name;
    bool stored;
  } cases[] = {{"directory on the server", true}, {"directory missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealBlockRig rig;
    if (!c.stored) {
      // Drops the only reference the rig made to the directory block, while its node stays in the
      // cache.
      tarnblock::ContextMap refs{{rig.aPtr.ID, {rig.aPtr.Context}}};
      ASSERT_TRUE(rig.env.blockServer->RemoveBlockReferences(kCtx, rig.md->TlfID(), refs).ok());
    }
    auto o = *newRmOp("f", rig.aPtr);
    BlockPointer newA = testing::TestPtr();
    o->AddUpdate(rig.aPtr, newA);
    // Expected to succeed in both cases: a directory that cannot be read does not fail the update.
    ASSERT_FALSE(rig.Apply(o));
    // With the directory stored, "f" is unlinked and nothing is logged; without it, "f" stays
    // linked and the message appears once.
    EXPECT_EQ(rig.fbo->nodeCache()->IsUnlinked(*rig.f), c.stored);
    std::shared_ptr<Node> moved = rig.fbo->nodeCache()->Get(newA.Ref());
    ASSERT_NE(moved, nullptr) << "the directory's node moved to its new pointer";
    EXPECT_EQ(moved->GetID(), rig.a->GetID());
    EXPECT_EQ(rig.env.logs.Count("Couldn't get the dir entry for f"), c.stored ? 0u : 1u);
  }
}

TEST(RealBlockStateTest, TheEngineServesItsBlockStateThroughTheAdapter) {
  RealBlockRig rig;
  auto& fbo = rig.fbo;
  auto* adapter = dynamic_cast<fboBlockStateAdapter*>(&fbo->blocks());
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->blocks().folderBranch(), fbo->folderBranch());
  path p = fbo->nodeCache()->PathFromNode(*rig.a);
  lockState l = makeFboLockState();
  base::Result<std::shared_ptr<DirBlock>> got = fbo->blocks().GetDir(kCtx, &l, rig.md, p, blockRead);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ((*got)->Children.count("f"), 1u);
  EXPECT_EQ(fbo->blocks().GetState(&l), cleanState) << "nothing written yet";
  EXPECT_TRUE(fbo->blocks().GetDirtyFileBlockRefs(&l).empty());
  EXPECT_TRUE(fbo->blocks().GetDirtyDirBlockRefs(&l).empty());
  EXPECT_FALSE(fbo->blocks().IsDirty(&l, p));
  // The directory was just reported as not dirty, yet asking for it with blockWrite still yields
  // its child.
  base::Result<std::shared_ptr<DirBlock>> dirty = fbo->blocks().GetDirtyDir(kCtx, &l, rig.md, p, blockWrite);
  ASSERT_TRUE(dirty.ok()) << dirty.error().Message();
  EXPECT_EQ((*dirty)->Children.count("f"), 1u);
}

}  // namespace
}  // namespace libtarn
