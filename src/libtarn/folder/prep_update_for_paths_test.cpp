/*
 * Prepares whole batches with prepUpdateForPaths and checks which blocks were readied and in what
 * order, what the entries, ops, update map and byte counters say, and what an error leaves behind.
 * batchFixture holds inputs that must agree with one another: the chains, the resolved paths, the
 * directory blocks in lbc and the new file blocks. Change() fills the last three together, and
 * Prep() passes them on with the same head as the latest revision of both branches. The tests
 * differ in the batch they build, from a fixed one to random trees.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>

#include "base/testing/background.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/folder/testing/prepper_fixture.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

using testing::DirWith;
using testing::EntryOf;
using testing::NodePtr;
using testing::PrepperFixture;

using base::testing::kCtx;

// root/{a/{f1,f2}, b/{g}}, synced the way the engine does: each changed
// file's directory is a resolved path with its block in lbc and the file's
// top block in the file map.
struct batchFixture : PrepperFixture {
  batchFixture() {
    blocks->dirs[rootPtr()] = root;
    // The merged chains end at the head's root, so a batch is synced; with a different root here
    // prepUpdateForPaths would take the squash path instead.
    merged.mostRecentChainMDInfo.rootInfo = head->md().Data().Dir;
    // The batch's chains know every node it may replace.
    for (const BlockPointer& p : {rootPtr(), A, B, F1, F2, G}) {
      // The size reported for each old block; with six blocks replaced a batch unreferences 6 * 40
      // = 240 bytes.
      blocks->sizes[p] = 40;
      auto chain = std::make_shared<crChain>();
      chain->original = chain->mostRecent = p;
      unmerged.byOriginal[p] = chain;
    }
  }
  // The path is keyed by the file's pointer but ends at its directory; the file is named only in
  // the file map. Calling this twice for one directory keeps its block and adds a file.
  void Change(const BlockPointer& dir, const std::string& dirName, std::shared_ptr<DirBlock> block,
              const std::string& file, const BlockPointer& filePtr) {
    lbc[dir] = block;
    files[dir][file] = NewFileBlock();
    // The last byte is the length of the name, so f1 and f2 get equal contents. They are still two
    // blocks, which counting by address tells apart.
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
  // Gives the cache something to lose: without this, the check at the end that it was emptied
  // would pass on an untouched prepper.
  f.prepper->cacheBlockInfos(std::vector<BlockInfo>{BlockInfo{}});
  const BlockPointer oldRoot = f.rootPtr();

  auto r = f.Prep();
  ASSERT_TRUE(r.ok()) << r.error().Message();

  // Four files (f1, f2, new, g) and three directories (a, b, the root).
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
    // The new file has no old pointer and is left out, so newOf has six entries for seven blocks.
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
  // Disk usage is expected to stop at zero instead of wrapping around when more is unreferenced
  // than there was; 240 is 40 * 6.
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
         // The path ends at b itself and the file map has nothing for it, so b is the leaf: b and
         // the root are readied.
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
      // An empty batch must look like the head: same root pointer, no new bytes, same disk usage.
      // The resolutionOp is still there.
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
  // The changed file is there to be ignored: a squash readies nothing even when the batch has
  // paths.
  f.Change(f.A, "a", f.a, "f1", f.F1);
  f.merged.mostRecentChainMDInfo.rootInfo = BlockInfo{};
  // A merged root other than the head's makes prepUpdateForPaths choose the squash.
  static_cast<BlockPointer&>(f.merged.mostRecentChainMDInfo.rootInfo) = NodePtr(77);
  BlockInfo unmergedRoot;
  static_cast<BlockPointer&>(unmergedRoot) = NodePtr(88);
  unmergedRoot.EncodedSize = 12;
  f.unmerged.mostRecentChainMDInfo.rootInfo = unmergedRoot;
  auto chain = std::make_shared<crChain>();
  chain->original = f.A;
  chain->mostRecent = NodePtr(89);
  // Replaces the fixture's chain for a, where original and most recent were equal and prepSquash
  // would have skipped it. Now the move from a to 89 has to appear as an update.
  f.unmerged.byOriginal[f.A] = chain;
  auto created = std::make_shared<crChain>();
  created->original = NodePtr(90);
  created->mostRecent = NodePtr(91);
  f.unmerged.byOriginal[NodePtr(90)] = created;
  // Makes prepSquash pass over 90, although its chain has moved on to 91.
  f.unmerged.createdOriginals.insert(NodePtr(90));
  f.bserver->unflushed.insert(NodePtr(90).ID);

  auto r = f.Prep();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->bps.blockStates.empty());
  EXPECT_EQ(f.bops->Total(), 0u);
  // Compared as a whole BlockInfo, so the size 12 must come over along with the pointer.
  EXPECT_EQ(static_cast<const BlockInfo&>(f.md->Data().Dir), unmergedRoot);
  const op& res = *f.md->Data().Changes.Ops[0];
  ASSERT_EQ(res.kind(), OpKind::Resolution);
  bool updated = false;
  for (const blockUpdate& u : res.allUpdates()) updated |= u.Unref == f.A && u.Ref == NodePtr(89);
  EXPECT_TRUE(updated) << "the unmerged replacement of a, not that of the created node";
  // Node 90 was created and then replaced within the unmerged branch and is marked as unflushed;
  // its ID is the one expected here.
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
    // A second pointer with its own nonce. It is listed among the file's infos but not among the
    // blocks readied by the copy, so it comes out as a reference without block data.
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
    // Without the copy there are f1, a and the root. With it the inner block and the shared
    // reference follow, which makes 5.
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
  // The rows fail at different depths: the op check comes before anything is readied, the next
  // three give the tree a leaf whose block cannot be found, and the last fails in the readying
  // itself.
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
    f.prepper->cacheBlockInfos(std::vector<BlockInfo>{BlockInfo{}});
    auto r = f.Prep();
    ASSERT_FALSE(r.ok());
    // The row with "parent" in its name compares just the start of the message, which goes on with
    // the path.
    if (c.name.find("parent") != std::string::npos) {
      EXPECT_EQ(r.error().Message().rfind(c.message, 0), 0u) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message(), c.message);
    }
    // The infos are reset as the last step of a successful run, so these early returns leave the
    // seeded one in place.
    EXPECT_EQ(f.prepper->cachedInfosForTest().size(), 1u) << "kept on failure";
  }
}

// A batch's file blocks are readied together ahead of its walk. One that
// fails fails the batch with its own error, and nothing that batch readied
// is taken by a later one: a batch of one file, which readies it on its way,
// readies it anew and names what it readied in the entry.
TEST(PrepUpdateForPathsTest, FailedBatchLeavesNoReadiedBlocksBehind) {
  batchFixture f;
  f.Change(f.A, "a", f.a, "f1", f.F1);
  f.Change(f.A, "a", f.a, "f2", f.F2);
  f.Change(f.B, "b", f.b, "g", f.G);
  // The failed walk may already have rewritten entries in these directories, so copies are taken
  // to start each later batch from the old tree.
  const std::map<std::string, DirEntry> rootEntries = f.root->Children, aEntries = f.a->Children,
                                         bEntries = f.b->Children;
  // The map is copied but its pointers share the file blocks, so a block's readied count carries
  // over from the failed batch.
  const fileBlockMap files = f.files;
  f.bops->failAt = 1;
  auto failed = f.Prep();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "ready failed");
  f.bops->failAt = -1;

  struct Leaf {
    BlockPointer dir, file;
    std::string dirName, name;
    std::shared_ptr<DirBlock> block;
  };
  for (const Leaf& leaf : {Leaf{f.A, f.F1, "a", "f1", f.a}, Leaf{f.A, f.F2, "a", "f2", f.a},
                           Leaf{f.B, f.G, "b", "g", f.b}}) {
    SCOPED_TRACE(leaf.name);
    // The failed batch's revision and entries are dropped, as a failed sync
    // drops them.
    f.root->Children = rootEntries;
    f.a->Children = aEntries;
    f.b->Children = bEntries;
    // A fresh copy of the head. The resolutionOp added below must be its last op, or
    // prepUpdateForPaths refuses the revision.
    f.md = std::make_shared<RootMetadata>(*f.head->md().deepCopy(*f.env.config->Codec()));
    f.md->SetRevision(tarnmd::Revision(2));
    f.md->AddOp(std::make_shared<resolutionOp>());
    const std::shared_ptr<FileBlock>& fblock = files.at(leaf.dir).at(leaf.name);
    f.files = {{leaf.dir, {{leaf.name, fblock}}}};
    f.lbc = {{leaf.dir, leaf.block}};
    f.paths = {{leaf.file, f.PathOf({{f.rootPtr(), "folder"}, {leaf.dir, leaf.dirName}})}};
    const int before = f.Readied(fblock.get());

    auto r = f.Prep();
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // One more than before means the block was readied again and not taken from what the failed
    // batch left; prepUpdateForPaths empties readiedAhead_ before it returns the walk's error.
    EXPECT_EQ(f.Readied(fblock.get()), before + 1);
    int puts = 0;
    for (const blockState& bs : r->bps.blockStates) {
      if (bs.block != fblock) continue;
      ++puts;
      // The pointer in the entry has to be one this batch puts, or the directory would name a
      // block that the batch does not store.
      EXPECT_EQ(static_cast<const BlockPointer&>(leaf.block->Children.at(leaf.name)), bs.blockPtr);
    }
    EXPECT_EQ(puts, 1);
  }
}

// The splitter's limit decides, on the batch's final ops: changes estimated
// at exactly the limit stay in the revision, one byte over they move into
// metadata blocks put with the batch.
TEST(PrepUpdateForPathsTest, EmbedLimit) {
  // The same batch in each run gives the same estimate, so the limit learned from the first run
  // can be applied to the next two.
  auto batch = [](batchFixture& f) { f.Change(f.A, "a", f.a, "f1", f.F1); };
  uint64_t estimate = 0;
  size_t ops = 0;
  {
    batchFixture f;
    batch(f);
    ASSERT_TRUE(f.Prep().ok());
    estimate = f.md->Data().Changes.sizeEstimate;
    ops = f.md->Data().Changes.Ops.size();
  }
  // A zero estimate would wrap around in estimate - 1 and turn the second case into a huge limit.
  ASSERT_GT(estimate, 0u);
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "one byte over" : "at the limit");
    batchFixture f;
    // If the estimate were 500, a limit of 500 would keep the changes embedded and a limit of 499
    // would move them out.
    f.SetSplitter(64 * 1024, over ? estimate - 1 : estimate);
    batch(f);
    const uint64_t mdRefBytes = f.md->MDRefBytes();
    auto r = f.Prep();
    ASSERT_TRUE(r.ok()) << r.error().Message();
    const BlockChanges& changes = f.md->Data().Changes;
    EXPECT_EQ(changes.sizeEstimate, estimate);
    if (!over) {
      EXPECT_TRUE(changes.Info.IsZero());
      EXPECT_EQ(changes.Ops.size(), ops);
      EXPECT_EQ(r->bps.blockStates.size(), 3u);
      EXPECT_EQ(f.md->MDRefBytes(), mdRefBytes);
      continue;
    }
    EXPECT_TRUE(changes.Ops.empty());
    // The ops are not lost by the move: they stay readable in cachedChanges while the stored
    // changes hold just the pointer.
    EXPECT_EQ(f.md->Data().cachedChanges.Ops.size(), ops);
    ASSERT_EQ(r->bps.blockStates.size(), 4u) << "the batch's blocks, then the changes' one block";
    const blockState& top = r->bps.blockStates.back();
    EXPECT_EQ(top.blockPtr.GetBlockType(), oxbeam1::BlockType::MD);
    EXPECT_EQ(static_cast<const BlockPointer&>(changes.Info), top.blockPtr);
    EXPECT_EQ(f.md->MDRefBytes(), mdRefBytes + top.readyBlockData.buf.size());
  }
}

// Random trees and changed sets, one per seed: every block of the batch and
// every ancestor is readied exactly once, children before their parents,
// each directory is fetched at most once, the root put is the revision's new
// root, and every pointer the rewritten ops name is either readied here or
// was in the old tree.
TEST(PrepUpdateForPathsTest, RandomTreesReadyEveryAncestorOnce) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // The seed shown by a failure rebuilds the same tree with the same standard library.
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must be at least 1; zero would wrap around.
    auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    batchFixture f;

    // Directories 0 (the root) .. n-1, each under an earlier one, and files
    // spread over them.
    const size_t dirs = 1 + pick(10), nfiles = 1 + pick(16);
    std::vector<BlockPointer> dirPtr{f.rootPtr()};
    std::vector<std::shared_ptr<DirBlock>> dirBlock{f.root};
    std::vector<size_t> parentOf{0};
    std::vector<std::string> nameOf{"folder"};
    f.root->Children.clear();
    BlockPointerSet oldTree{f.rootPtr()};
    auto chainFor = [&f, &oldTree](const BlockPointer& p) {
      oldTree.insert(p);
      f.blocks->sizes[p] = 40;
      auto chain = std::make_shared<crChain>();
      chain->original = chain->mostRecent = p;
      f.unmerged.byOriginal[p] = chain;
    };
    for (size_t d = 1; d < dirs; ++d) {
      // A parent has a smaller index than its child, so the tree has no cycles and each climb ends
      // at the root.
      const size_t parent = pick(d);
      // Directories use 101 to 109 and files 200 to 215, so the two ranges do not meet.
      dirPtr.push_back(NodePtr(static_cast<uint32_t>(100 + d)));
      dirBlock.push_back(DirWith({}));
      parentOf.push_back(parent);
      nameOf.push_back("d" + std::to_string(d));
      dirBlock[parent]->Children[nameOf[d]] = EntryOf(dirPtr[d], EntryType::Dir);
      f.blocks->dirs[dirPtr[d]] = dirBlock[d];
      chainFor(dirPtr[d]);
    }
    auto pathTo = [&](size_t d) {
      std::vector<std::pair<BlockPointer, std::string>> nodes;
      // The exit test stands in the body so that the root is added before the climb stops.
      for (size_t at = d;; at = parentOf[at]) {
        nodes.insert(nodes.begin(), {dirPtr[at], nameOf[at]});
        if (at == 0) break;
      }
      return f.PathOf(nodes);
    };
    // Marks `d` and its ancestors as on a changed path.
    std::vector<bool> onPath(dirs, false);
    auto markUp = [&](size_t d) {
      for (size_t at = d;; at = parentOf[at]) {
        onPath[at] = true;
        if (at == 0) break;
      }
    };

    std::vector<const Block*> changedFiles;
    for (size_t i = 0; i < nfiles; ++i) {
      const size_t d = pick(dirs);
      const std::string name = "f" + std::to_string(i);
      const BlockPointer ptr = NodePtr(static_cast<uint32_t>(200 + i));
      dirBlock[d]->Children[name] = EntryOf(ptr, EntryType::File);
      chainFor(ptr);
      // About half the files stay in the tree unchanged; they have a chain but no path and no new
      // block.
      if (pick(2) == 0) continue;
      f.lbc[dirPtr[d]] = dirBlock[d];
      f.files[dirPtr[d]][name] = NewFileBlock();
      changedFiles.push_back(f.files[dirPtr[d]][name].get());
      f.paths[ptr] = pathTo(d);
      markUp(d);
    }
    // Sometimes a directory's own entries changed too.
    if (dirs > 1 && pick(2) == 0) {
      // Never the root: 1 + pick(dirs - 1) gives 1 to dirs - 1, which needs the check for more
      // than one directory.
      const size_t d = 1 + pick(dirs - 1);
      f.lbc[dirPtr[d]] = dirBlock[d];
      f.paths[dirPtr[d]] = pathTo(d);
      markUp(d);
    }
    const BlockPointer oldRoot = f.rootPtr();

    auto r = f.Prep();
    ASSERT_TRUE(r.ok()) << r.error().Message();

    size_t ancestors = 0;
    for (size_t d = 0; d < dirs; ++d) {
      EXPECT_EQ(f.Readied(dirBlock[d].get()), onPath[d] ? 1 : 0) << nameOf[d];
      ancestors += onPath[d];
    }
    for (const Block* b : changedFiles) EXPECT_EQ(f.Readied(b), 1);
    ASSERT_EQ(r->bps.blockStates.size(), changedFiles.size() + ancestors);
    // An upper bound, because a changed directory in lbc needs no fetch.
    EXPECT_LE(f.blocks->calls.Count("GetDir"), ancestors);

    // With no changed file or directory there is no last state for the checks below to look at.
    if (r->bps.blockStates.empty()) continue;
    // Children first: a block's parent stands later in the list.
    std::unordered_map<const Block*, size_t> indexOf;
    for (size_t i = 0; i < r->bps.blockStates.size(); ++i) indexOf[r->bps.blockStates[i].block.get()] = i;
    for (size_t d = 1; d < dirs; ++d) {
      if (onPath[d]) {
        EXPECT_LT(indexOf.at(dirBlock[d].get()), indexOf.at(dirBlock[parentOf[d]].get()));
      }
    }
    const blockState& rootState = r->bps.blockStates.back();
    EXPECT_EQ(rootState.block.get(), f.root.get());
    EXPECT_EQ(rootState.oldPtr, oldRoot);
    EXPECT_EQ(static_cast<const BlockPointer&>(f.md->Data().Dir), rootState.blockPtr);

    BlockPointerSet readied;
    for (const blockState& bs : r->bps.blockStates) readied.insert(bs.blockPtr);
    for (const OpPtr& o : f.md->Data().Changes.Ops) {
      for (const blockUpdate& u : o->allUpdates()) {
        // oldTree leaves out the fixture's own nodes 1 to 5, whose chains are still in unmerged,
        // so an update naming one of them would fail here.
        EXPECT_TRUE(oldTree.contains(u.Unref)) << u.Unref.String();
        EXPECT_TRUE(readied.contains(u.Ref)) << u.Ref.String();
      }
      for (const BlockPointer& p : o->Refs()) EXPECT_TRUE(readied.contains(p) || oldTree.contains(p)) << p.String();
    }
    // Each readied directory names its readied children.
    for (size_t d = 1; d < dirs; ++d) {
      if (!onPath[d]) continue;
      const BlockPointer& named = dirBlock[parentOf[d]]->Children.at(nameOf[d]);
      EXPECT_EQ(named, r->bps.blockStates[indexOf.at(dirBlock[d].get())].blockPtr);
    }
  }
}

}  // namespace
}  // namespace libtarn
