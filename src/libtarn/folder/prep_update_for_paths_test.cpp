#include <gtest/gtest.h>

#include "libtarn/blocks/block_types.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/folder/testing/prepper_fixture.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

using testing::DirWith;
using testing::EntryOf;
using testing::NodePtr;
using testing::PrepperFixture;

const base::Context kCtx = base::Context::Background();

// root/{a/{f1,f2}, b/{g}}, synced the way the engine does: each changed
// file's directory is a resolved path with its block in lbc and the file's
// top block in the file map.
struct batchFixture : PrepperFixture {
  batchFixture() {
    blocks->dirs[rootPtr()] = root;
    merged.mostRecentChainMDInfo.rootInfo = head->md().Data().Dir;
    // The batch's chains know every node it may replace.
    for (const BlockPointer& p : {rootPtr(), A, B, F1, F2, G}) {
      blocks->sizes[p] = 40;
      auto chain = std::make_shared<crChain>();
      chain->original = chain->mostRecent = p;
      unmerged.byOriginal[p] = chain;
    }
  }
  void Change(const BlockPointer& dir, const std::string& dirName, std::shared_ptr<DirBlock> block,
              const std::string& file, const BlockPointer& filePtr) {
    lbc[dir] = block;
    files[dir][file] = NewFileBlock();
    files[dir][file]->Contents = {1, 2, static_cast<uint8_t>(file.size())};
    paths[filePtr] = PathOf({{rootPtr(), "folder"}, {dir, dirName}});
  }
  base::Result<preparedUpdate> Prep(prepFolderCopyBehavior copy = prepFolderCopyBehavior::prepFolderDontCopyIndirectFileBlocks) {
    return prepper->prepUpdateForPaths(kCtx, nullptr, md, unmerged, merged, head, head, paths, lbc, files, nullptr,
                                       copy);
  }
  int Readied(const Block* b) { return bops->Count(b); }

  const BlockPointer A = NodePtr(1), B = NodePtr(2), F1 = NodePtr(3), F2 = NodePtr(4), G = NodePtr(5);
  std::shared_ptr<DirBlock> root = DirWith({{"a", EntryOf(A, EntryType::Dir)}, {"b", EntryOf(B, EntryType::Dir)}});
  std::shared_ptr<DirBlock> a = DirWith({{"f1", EntryOf(F1, EntryType::File)}, {"f2", EntryOf(F2, EntryType::File)}});
  std::shared_ptr<DirBlock> b = DirWith({{"g", EntryOf(G, EntryType::File)}});
  crChains unmerged, merged;
  resolvedPathMap paths;
  localBcacheMap lbc;
  fileBlockMap files;
};

TEST(PrepUpdateForPathsTest, EveryChangedBlockAndAncestorReadiedOnce) {
  batchFixture f;
  f.Change(f.A, "a", f.a, "f1", f.F1);
  f.Change(f.A, "a", f.a, "f2", f.F2);
  f.Change(f.B, "b", f.b, "g", f.G);
  f.files[f.A]["new"] = NewFileBlock();  // a new file in a directory on a changed path
  f.prepper->cacheBlockInfos({BlockInfo{}});
  const BlockPointer oldRoot = f.rootPtr();

  auto r = f.Prep();
  ASSERT_TRUE(r.ok()) << r.error().Message();

  ASSERT_EQ(r->bps.blockStates.size(), 7u);
  EXPECT_EQ(f.bops->Total(), 7u);
  for (const Block* blk : {static_cast<const Block*>(f.root.get()), static_cast<const Block*>(f.a.get()),
                           static_cast<const Block*>(f.b.get())}) {
    EXPECT_EQ(f.Readied(blk), 1);
  }
  for (const auto& [dir, byName] : f.files) {
    for (const auto& [name, fblock] : byName) EXPECT_EQ(f.Readied(fblock.get()), 1) << name;
  }
  const blockState& rootState = r->bps.blockStates.back();
  EXPECT_EQ(rootState.oldPtr, oldRoot) << "the root is readied once, last";
  EXPECT_EQ(static_cast<const BlockPointer&>(f.md->Data().Dir), rootState.blockPtr);
  EXPECT_EQ(f.blocks->calls.Count("GetDir"), 1u) << "changed directories come from lbc";

  // The directories name the new blocks; the new file is created.
  std::unordered_map<BlockPointer, BlockPointer> newOf;
  for (const blockState& bs : r->bps.blockStates) {
    if (!bs.oldPtr.IsZero()) newOf[bs.oldPtr] = bs.blockPtr;
  }
  EXPECT_EQ(static_cast<const BlockPointer&>(f.root->Children.at("a")), newOf.at(f.A));
  EXPECT_EQ(static_cast<const BlockPointer&>(f.root->Children.at("b")), newOf.at(f.B));
  EXPECT_EQ(static_cast<const BlockPointer&>(f.a->Children.at("f1")), newOf.at(f.F1));
  EXPECT_EQ(static_cast<const BlockPointer&>(f.a->Children.at("f2")), newOf.at(f.F2));
  ASSERT_TRUE(f.a->Children.contains("new"));
  const BlockPointer created = f.a->Children.at("new");

  // The resolutionOp comes first and holds every replacement and the new
  // file's ref; the update map follows each old pointer to its new one.
  const opsList& ops = f.md->Data().Changes.Ops;
  ASSERT_EQ(ops.size(), 1u);
  ASSERT_EQ(ops[0]->kind(), OpKind::Resolution);
  EXPECT_EQ(ops[0]->Refs(), std::vector<BlockPointer>{created});
  EXPECT_EQ(ops[0]->allUpdates().size(), newOf.size());
  for (const auto& [oldPtr, newPtr] : newOf) {
    auto it = r->updates.find(oldPtr);
    ASSERT_NE(it, r->updates.end()) << oldPtr.String();
    EXPECT_EQ(it->second, newPtr);
  }

  // Counters against the head: every new block referenced, every old one
  // unreferenced.
  uint64_t readied = 0;
  for (const blockState& bs : r->bps.blockStates) readied += bs.readyBlockData.buf.size();
  EXPECT_EQ(f.md->RefBytes(), readied);
  EXPECT_EQ(f.md->UnrefBytes(), 40u * 6);
  const uint64_t grown = f.head->md().DiskUsage() + readied;
  EXPECT_EQ(f.md->DiskUsage(), grown > 240 ? grown - 240 : 0);
  EXPECT_TRUE(r->blocksToDelete.empty());
  EXPECT_TRUE(f.prepper->cachedInfosForTest().empty()) << "emptied on success";
  EXPECT_GE(f.Count("remote op resolution: update:"), newOf.size());
}

TEST(PrepUpdateForPathsTest, TreeShapes) {
  struct Case {
    std::string name;
    std::function<void(batchFixture&)> batch;
    size_t readied;
  };
  const std::vector<Case> cases = {
      {"no paths: nothing readied", [](batchFixture&) {}, 0},
      {"a directory whose own entries changed is a leaf",
       [](batchFixture& f) {
         f.lbc[f.B] = f.b;
         f.paths[f.B] = f.PathOf({{f.rootPtr(), "folder"}, {f.B, "b"}});
       },
       2},
      {"two files in one directory", [](batchFixture& f) {
         f.Change(f.A, "a", f.a, "f1", f.F1);
         f.Change(f.A, "a", f.a, "f2", f.F2);
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batchFixture f;
    c.batch(f);
    auto r = f.Prep();
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->bps.blockStates.size(), c.readied);
    EXPECT_EQ(f.bops->Total(), c.readied);
    ASSERT_FALSE(f.md->Data().Changes.Ops.empty());
    EXPECT_EQ(f.md->Data().Changes.Ops[0]->kind(), OpKind::Resolution);
    if (c.readied == 0) {
      EXPECT_EQ(static_cast<const BlockPointer&>(f.md->Data().Dir), f.head->md().Data().Dir);
      EXPECT_EQ(f.md->RefBytes(), 0u);
      EXPECT_EQ(f.md->DiskUsage(), f.head->md().DiskUsage());
    } else {
      EXPECT_EQ(f.Readied(f.root.get()), 1);
    }
  }
}

TEST(PrepUpdateForPathsTest, SquashReadiesNothing) {
  batchFixture f;
  f.Change(f.A, "a", f.a, "f1", f.F1);
  f.merged.mostRecentChainMDInfo.rootInfo = BlockInfo{};
  static_cast<BlockPointer&>(f.merged.mostRecentChainMDInfo.rootInfo) = NodePtr(77);
  BlockInfo unmergedRoot;
  static_cast<BlockPointer&>(unmergedRoot) = NodePtr(88);
  unmergedRoot.EncodedSize = 12;
  f.unmerged.mostRecentChainMDInfo.rootInfo = unmergedRoot;
  auto chain = std::make_shared<crChain>();
  chain->original = f.A;
  chain->mostRecent = NodePtr(89);
  f.unmerged.byOriginal[f.A] = chain;
  auto created = std::make_shared<crChain>();
  created->original = NodePtr(90);
  created->mostRecent = NodePtr(91);
  f.unmerged.byOriginal[NodePtr(90)] = created;
  f.unmerged.createdOriginals.insert(NodePtr(90));
  f.bserver->unflushed.insert(NodePtr(90).ID);

  auto r = f.Prep();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->bps.blockStates.empty());
  EXPECT_EQ(f.bops->Total(), 0u);
  EXPECT_EQ(static_cast<const BlockInfo&>(f.md->Data().Dir), unmergedRoot);
  const op& res = *f.md->Data().Changes.Ops[0];
  ASSERT_EQ(res.kind(), OpKind::Resolution);
  bool updated = false;
  for (const blockUpdate& u : res.allUpdates()) updated |= u.Unref == f.A && u.Ref == NodePtr(89);
  EXPECT_TRUE(updated) << "the unmerged replacement of a, not that of the created node";
  EXPECT_EQ(r->blocksToDelete, std::vector<tarnblock::ID>{NodePtr(90).ID});
}

TEST(PrepUpdateForPathsTest, CopiesIndirectFilesOnlyWhenAsked) {
  for (auto copy : {prepFolderCopyBehavior::prepFolderCopyIndirectFileBlocks,
                    prepFolderCopyBehavior::prepFolderDontCopyIndirectFileBlocks}) {
    const bool copies = copy == prepFolderCopyBehavior::prepFolderCopyIndirectFileBlocks;
    SCOPED_TRACE(copies);
    batchFixture f;
    f.Change(f.A, "a", f.a, "f1", f.F1);
    f.files[f.A]["f1"]->IsInd = true;
    BlockInfo inner;
    static_cast<BlockPointer&>(inner) = NodePtr(60);
    inner.EncodedSize = 9;
    BlockInfo shared = inner;
    static_cast<BlockPointer&>(shared) = NodePtr(61);
    shared.Context.RefNonce = testing::NonceOf(3);
    f.blocks->copied["f1"] = {inner};
    f.blocks->fileInfos["f1"] = {inner, shared};
    f.blocks->sizes[inner] = 9;
    f.blocks->sizes[shared] = 9;

    auto r = f.Prep(copy);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(f.blocks->calls.Count("ReadyNonLeafBlocksInCopy"), copies ? 1u : 0u);
    EXPECT_EQ(f.blocks->calls.Count("UndupChildrenInCopy"), 0u) << "no journal";
    ASSERT_EQ(r->bps.blockStates.size(), copies ? 5u : 3u);
    if (!copies) continue;
    // The file's path first, then the copy: its readied inner block and the
    // new reference as a pointer alone.
    EXPECT_EQ(r->bps.blockStates[3].blockPtr, static_cast<const BlockPointer&>(inner));
    EXPECT_EQ(r->bps.blockStates[4].blockPtr, static_cast<const BlockPointer&>(shared));
    EXPECT_EQ(r->bps.blockStates[4].block, nullptr);
    EXPECT_TRUE(r->bps.blockStates[4].oldPtr.IsZero());
    const std::vector<BlockPointer>& refs = f.md->Data().Changes.Ops[0]->Refs();
    EXPECT_NE(std::find(refs.begin(), refs.end(), static_cast<const BlockPointer&>(inner)), refs.end());
    EXPECT_NE(std::find(refs.begin(), refs.end(), static_cast<const BlockPointer&>(shared)), refs.end());
  }
}

TEST(PrepUpdateForPathsTest, Failures) {
  struct Case {
    std::string name;
    std::function<void(batchFixture&)> batch;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"last op not a resolutionOp",
       [](batchFixture& f) { f.md->Data().Changes.Ops.push_back(*newSyncOp(f.F1)); },
       "dummy op is not gc: " + (*newSyncOp(NodePtr(3)))->String()},
      {"leaf without a block or a parent",
       [](batchFixture& f) { f.paths[NodePtr(50)] = f.PathOf({{NodePtr(50), "folder"}}); },
       base::Format("No parent found for node %v while syncing path ", NodePtr(50))},
      {"no files for the leaf's directory",
       [](batchFixture& f) { f.paths[NodePtr(51)] = f.PathOf({{f.rootPtr(), "folder"}, {f.A, "a"}, {f.F1, "f1"}}); },
       base::Format("No file blocks found for parent %v", NodePtr(1))},
      {"no file under the leaf's name",
       [](batchFixture& f) {
         f.files[f.A]["other"] = NewFileBlock();
         f.paths[NodePtr(51)] = f.PathOf({{f.rootPtr(), "folder"}, {f.A, "a"}, {f.F1, "f1"}});
       },
       base::Format("No file block found name f1 under parent %v", NodePtr(1))},
      {"readying fails",
       [](batchFixture& f) {
         f.Change(f.A, "a", f.a, "f1", f.F1);
         f.bops->failAt = 1;
       },
       "ready failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batchFixture f;
    c.batch(f);
    f.prepper->cacheBlockInfos({BlockInfo{}});
    auto r = f.Prep();
    ASSERT_FALSE(r.ok());
    if (c.name.find("parent") != std::string::npos) {
      EXPECT_EQ(r.error().Message().rfind(c.message, 0), 0u) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message(), c.message);
    }
    EXPECT_EQ(f.prepper->cachedInfosForTest().size(), 1u) << "kept on failure";
  }
}

}  // namespace
}  // namespace libtarn
