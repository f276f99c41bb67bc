/*
 * Runs the preparer against an engine with real block storage and reads the outcome back through
 * the block server. The rig stores a small tree and builds a writable revision on it; the test
 * changes the file, prepares the path, puts the readied blocks itself and then walks from the new
 * root down to the file. Nothing the preparer readied can be fetched until those puts are done.
 */
#include "libtarn/folder/folder_update_prepper.h"

#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/resolution_op.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;

using base::testing::kCtx;

// An engine on its real block state, with root/a/f stored, encrypted, on the
// in-memory block server and named by the head.
struct StoredTreeRig {
  // Builds the tree from the bottom up, because a directory can be stored only once its child's
  // pointer is known: a's block gives aPtr, which root's entry then carries. The file f gets only
  // an entry, with the pointer NodePtr(4).
  StoredTreeRig() {
    fbo = env.MakeEngine();
    head = MakeRev({});
    auto a = std::make_shared<DirBlock>();
    DirEntry f;
    static_cast<BlockPointer&>(f) = NodePtr(4);
    f.Type = EntryType::File;
    f.Size = 3;
    a->Children["f"] = f;
    aPtr = env.StoreBlock(*head, *a);
    auto root = std::make_shared<DirBlock>();
    DirEntry ae;
    static_cast<BlockPointer&>(ae) = aPtr;
    ae.Type = EntryType::Dir;
    root->Children["a"] = ae;
    rootPtr = env.StoreBlock(*head, *root);

    // A deep copy lets the preparer rewrite the root entry and ops of md while head keeps its own.
    md = std::make_shared<RootMetadata>(*head->md().deepCopy(*env.config->Codec()));
    md->SetRevision(tarnmd::Revision(2));
    static_cast<BlockPointer&>(md->Data().Dir) = rootPtr;
    md->Data().Dir.Type = EntryType::Dir;
    // The preparer records refs and updates in the revision's last op, so one has to exist before
    // the call.
    md->AddOp(std::make_shared<resolutionOp>());
  }
  ~StoredTreeRig() { EXPECT_FALSE(fbo->Shutdown(kCtx)); }

  void Put(const BlockPointer& p, const ReadyBlockData& data) {
    base::Error err = env.PutBlock(head->TlfID(), p, data);
    EXPECT_FALSE(err) << err.Message();
  }
  path DirA() const {
    path p;
    static_cast<FolderBranch&>(p) = fbo->folderBranch();
    p.nodes.push_back({rootPtr, "folder"});
    p.nodes.push_back({aPtr, "a"});
    return p;
  }
  // Fetches and decrypts `ptr` from the server, past every cache.
  template <typename B>
  std::shared_ptr<B> Fetch(const BlockPointer& ptr) {
    auto block = std::make_shared<B>();
    base::Error err = env.config->BlockOps()->Get(kCtx, md, ptr, *block, BlockCacheLifetime::DoNotCache);
    EXPECT_FALSE(err) << err.Message();
    return block;
  }

  // Declared before fbo and so destroyed after it: the engine never outlives the environment that
  // made it.
  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
  ImmutableRootMetadataPtr head;
  std::shared_ptr<RootMetadata> md;
  BlockPointer aPtr, rootPtr;
  const oxbeam1::UserOrTeamID me{testing::Alice().uid.AsUserOrTeam()};
};

// The preparer readies a changed file and its stored ancestors through the
// folder's real block state; what it readies is what another reader finds
// on the server once put.
TEST(FolderUpdatePrepperRealBlocksTest, ReadiedPathReadsBackFromTheServer) {
  StoredTreeRig rig;
  auto changed = NewFileBlock();
  changed->Contents = {7, 8, 9};
  lockState l = makeFboLockState();
  localBcacheMap lbc;
  // The empty stopAt matches no ancestor, so the walk runs all the way to the root.
  auto r = fboTestPeer::prepper(*rig.fbo).prepUpdateForPath(kCtx, &l, rig.me, rig.md, changed, rig.DirA(), "f",
                                                            EntryType::File, true, true, {}, lbc);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Blocks are appended in the order they are readied, from the leaf up: index 0 is the file, 1 is
  // a, 2 is the root.
  ASSERT_EQ(r->bps.blockStates.size(), 3u);
  EXPECT_EQ(r->bps.blockStates[1].oldPtr, rig.aPtr);
  EXPECT_EQ(r->bps.blockStates[2].oldPtr, rig.rootPtr);

  // Nothing else on the server changed: the stored directories are intact.
  EXPECT_EQ(static_cast<const BlockPointer&>(rig.Fetch<DirBlock>(rig.aPtr)->Children.at("f")), NodePtr(4));

  // A fresh cache holds none of the blocks met so far, so the reads below depend on what Put sends
  // to the server.
  rig.env.config->SetBlockCache(std::make_shared<BlockCacheStandard>(10, 1 << 20));
  for (const blockState& bs : r->bps.blockStates) rig.Put(bs.blockPtr, bs.readyBlockData);
  // The preparer has by now replaced rootPtr in md with the new root's pointer, which must be that
  // of the last block readied.
  const BlockPointer newRoot = rig.md->Data().Dir;
  ASSERT_EQ(newRoot, r->bps.blockStates.back().blockPtr);
  std::shared_ptr<DirBlock> root = rig.Fetch<DirBlock>(newRoot);
  ASSERT_TRUE(root->Children.contains("a"));
  const DirEntry& ae = root->Children.at("a");
  EXPECT_EQ(static_cast<const BlockPointer&>(ae), r->bps.blockStates[1].blockPtr);
  std::shared_ptr<DirBlock> a = rig.Fetch<DirBlock>(ae);
  ASSERT_TRUE(a->Children.contains("f"));
  const DirEntry& fe = a->Children.at("f");
  EXPECT_EQ(fe, r->newDe);
  EXPECT_EQ(fe.Size, 3u) << "a file entry keeps its size";
  // Exact equality needs the rig's clock to stand still between the preparation and this line.
  EXPECT_EQ(fe.Mtime, rig.env.clock->Now().UnixNano());
  EXPECT_EQ(rig.Fetch<FileBlock>(fe)->Contents, changed->Contents);
}

}  // namespace
}  // namespace libtarn
