/*
 * Checks searches, chain paths, fast-forwards and cache updates against a small directory tree
 * held in memory. The fixture supplies the block state under test, its node cache and a recording
 * block store, so the tests can count fetches and log lines as well as compare results. Later
 * revisions are made by storing a second tree with the same names under other pointers.
 */
#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

using testing::TestPtr;

using base::testing::kCtx;

DirEntry EntryOf(const BlockPointer& ptr, EntryType type) {
  DirEntry de;
  static_cast<BlockPointer&>(de) = ptr;
  de.Type = type;
  return de;
}

// root/a/b/f and root/g, stored on the server.
struct Tree {
  // These initialisers run for each Tree, so a second one has its own pointer for every name.
  // SearchTest then replaces root with the fixture's.
  BlockPointer root = TestPtr(), a = TestPtr(), b = TestPtr(), f = TestPtr(), g = TestPtr();
  // Without b, the listing of a is empty. The blocks of b and its listing are still stored, but no
  // path leads to them.
  void Store(testing::MemBlockOps& ops, bool withB = true) const {
    auto rootDir = std::make_shared<DirBlock>();
    rootDir->Children = {{"a", EntryOf(a, EntryType::Dir)}, {"g", EntryOf(g, EntryType::File)}};
    auto aDir = std::make_shared<DirBlock>();
    if (withB) aDir->Children = {{"b", EntryOf(b, EntryType::Dir)}};
    auto bDir = std::make_shared<DirBlock>();
    bDir->Children = {{"f", EntryOf(f, EntryType::File)}};
    ops.stored[root] = rootDir;
    ops.stored[a] = aDir;
    ops.stored[b] = bDir;
  }
};

class SearchTest : public ::testing::Test, public testing::FboFixture {
 public:
  SearchTest()
      : FboFixture(NewConfigLocal(InitMode::Default, nullptr, ""),
                   std::make_shared<testing::HandleKeyMetadata>(
                       TlfHandle(tlf::Type::Public, {}, {}, {}, {}, std::nullopt, std::nullopt, "folder"), true)) {
    // Has to come before Store, which files the root directory under this pointer. The fixture's
    // root node and the searches use the same one, so the walk starts at the stored tree.
    tree.root = root;
    tree.Store(*ops);
  }
  int Fetches() {
    int n = 0;
    for (const std::string& c : ops->calls.Calls()) n += c.starts_with("Get(");
    return n;
  }

  Tree tree;
};

// Finding f reads root, a and b, hence 3 fetches; f itself is recognised by its pointer in b's
// listing and is not read. With no changed directories only root is read, and f comes back with an
// empty path. Asking for nothing, or for the root alone, ends before the first fetch.
TEST_F(SearchTest, FindsNodesUnderChangedDirectoriesOnly) {
  const struct {
    const char* name;
    std::vector<BlockPointer> ptrs;
    std::unordered_set<BlockPointer> newPtrs;
    std::string fPath;
    int fetches;
  } cases[] = {
      {"nothing asked", {}, {}, "", 0},
      {"the root alone", {tree.root}, {}, "", 0},
      {"a file three levels down", {tree.f}, {tree.a, tree.b}, "folder/a/b/f", 3},
      {"under no changed directory", {tree.f}, {}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ops->calls.Clear();
    auto found = fbo->SearchForPaths(kCtx, nodeCache, c.ptrs, c.newPtrs, kmd, root);
    ASSERT_TRUE(found.ok()) << found.error().Message();
    EXPECT_EQ(found->size(), c.ptrs.size());
    if (found->contains(tree.f)) {
      EXPECT_EQ(found->at(tree.f).String(), c.fPath);
    }
    if (found->contains(tree.root)) {
      EXPECT_EQ(found->at(tree.root).tailPointer(), tree.root);
    }
    EXPECT_EQ(Fetches(), c.fetches);
  }
}

TEST_F(SearchTest, AMissingRootRetriesWithAThrowawayCache) {
  // Once the fixture lets its root node go, the cache has none to give and the first attempt
  // fails. g lies directly in the root, so the retry needs no changed directories.
  rootNode.reset();
  auto found = fbo->SearchForNodes(kCtx, nodeCache, {tree.g}, {}, kmd, root);
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_NE(found->cache, nodeCache);
  ASSERT_NE(found->nodes.at(tree.g), nullptr);
  // The path is asked of the returned cache, the one that made this node.
  EXPECT_EQ(found->cache->PathFromNode(*found->nodes.at(tree.g)).tailName(), "g");
  EXPECT_EQ(LinesWith("using a throwaway node cache instead"), 1);
}

// The chains of a revision that changed root/a/b/f and root/g: each chain's
// node is looked up under the directories the chains changed.
TEST_F(SearchTest, PopulatesChainPathsFromTheTree) {
  crChains chains;
  // Registers one chain in both maps, under a fresh original pointer and under the pointer the
  // tree lists now. The search goes by the latter.
  auto add = [&](const BlockPointer& mostRecent) {
    auto chain = std::make_shared<crChain>();
    chain->original = TestPtr();
    chain->mostRecent = mostRecent;
    chain->ops.push_back(*newSyncOp(chain->original));
    chains.byOriginal[chain->original] = chains.byMostRecent[mostRecent] = chain;
    return chain;
  };
  std::shared_ptr<crChain> f = add(tree.f), a = add(tree.a), b = add(tree.b);
  // Moved away since: in no directory the chains changed.
  std::shared_ptr<crChain> gone = add(TestPtr());
  chains.mostRecentChainMDInfo.kmd = kmd;
  static_cast<BlockPointer&>(chains.mostRecentChainMDInfo.rootInfo) = root;

  ASSERT_FALSE(fbo->populateChainPaths(kCtx, *log, chains, false));
  EXPECT_EQ(f->ops[0]->getFinalPath().String(), "folder/a/b/f");
  EXPECT_EQ(b->ops[0]->getFinalPath().String(), "folder/a/b");
  EXPECT_EQ(a->ops[0]->getFinalPath().String(), "folder/a");
  // A chain whose pointer is not found is dropped from both maps, which leaves 3 of the 4 added.
  EXPECT_FALSE(chains.byOriginal.contains(gone->original));
  EXPECT_EQ(chains.byMostRecent.size(), 3u);
}

class FastForwardTest : public SearchTest {
 public:
  // Caches nodes for root/a/b/f.
  void CacheDeepFile() {
    // Parents come first, as each node is made under the one before. The members keep the nodes
    // alive for the test; g gets no node.
    a = *nodeCache->GetOrCreate(tree.a, "a", rootNode);
    b = *nodeCache->GetOrCreate(tree.b, "b", a);
    f = *nodeCache->GetOrCreate(tree.f, "f", b);
  }
  std::shared_ptr<Node> a, b, f;
};

TEST_F(FastForwardTest, AnEmptyNodeCacheChangesNothing) {
  rootNode.reset();
  lockState ls = makeFboLockState();
  // No block is stored for the target pointer, so the call has to end before it needs the new
  // root.
  auto changes = fbo->fastForwardAllNodesTo(kCtx, &ls, kmd, TestPtr());
  ASSERT_TRUE(changes.ok());
  EXPECT_TRUE(changes->empty());
  EXPECT_EQ(LinesWith("Fast-forward"), 0);
}

TEST_F(FastForwardTest, EveryPointerOnTheWayMoves) {
  CacheDeepFile();
  Tree next;
  next.Store(*ops);
  lockState ls = makeFboLockState();
  auto changes = fbo->fastForwardAllNodesTo(kCtx, &ls, kmd, next.root);
  ASSERT_TRUE(changes.ok()) << changes.error().Message();
  const path fp = nodeCache->PathFromNode(*f);
  ASSERT_EQ(fp.nodes.size(), 4u);
  EXPECT_EQ(fp.nodes[0], (pathNode{next.root, "folder"}));
  EXPECT_EQ(fp.nodes[1], (pathNode{next.a, "a"}));
  EXPECT_EQ(fp.nodes[3], (pathNode{next.f, "f"}));
  // One change for each cached node, from the top down: root, a, b and f.
  ASSERT_EQ(changes->size(), 4u);
  EXPECT_EQ(nodeCache->PathFromNode(*(*changes)[0].Node), nodeCache->PathFromNode(*rootNode));
  // g has a new pointer too, but no cached node, so the root's change names only a.
  EXPECT_EQ((*changes)[0].DirUpdated, std::vector<std::string>{"a"});
  EXPECT_EQ((*changes)[2].DirUpdated, std::vector<std::string>{"f"});
  EXPECT_EQ(nodeCache->PathFromNode(*(*changes)[3].Node), fp);
  ASSERT_EQ((*changes)[3].FileUpdated.size(), 1u);
  EXPECT_EQ((*changes)[3].FileUpdated[0].Len, 0u);
  EXPECT_EQ(LinesWith("Fast-forward complete"), 1);
}

TEST_F(FastForwardTest, AGoneDirectoryIsUnlinkedWithEverythingBelow) {
  CacheDeepFile();
  Tree next;
  next.Store(*ops, false);
  lockState ls = makeFboLockState();
  auto changes = fbo->fastForwardAllNodesTo(kCtx, &ls, kmd, next.root);
  ASSERT_TRUE(changes.ok()) << changes.error().Message();
  EXPECT_FALSE(nodeCache->IsUnlinked(*a));
  EXPECT_TRUE(nodeCache->IsUnlinked(*b));
  EXPECT_TRUE(nodeCache->IsUnlinked(*f));
  // One line for b and one for f, which goes with its parent; a is still listed in the new root
  // and stays linked.
  EXPECT_EQ(LinesWith("Unlinking missing node"), 2);
}

TEST_F(SearchTest, PointerAndAttributeUpdates) {
  auto g = *nodeCache->GetOrCreate(tree.g, "g", rootNode);
  // Only the reference changes: the node moves, quietly.
  BlockPointer newRef = tree.g;
  newRef.Context.RefNonce = *tarnblock::MakeRefNonce();
  lockState ls = makeFboLockState();
  {
    // updatePointer takes no hold itself, so the test takes it, and ends it before the attribute
    // updates take their own.
    blockLockHold hold(fbo->lockForTest(), &ls, blockLockHold::exclusive);
    fbo->updatePointer(kmd, tree.g, newRef, true);
  }
  EXPECT_EQ(nodeCache->PathFromNode(*g).tailPointer(), newRef);
  EXPECT_EQ(LinesWith("Updated reference"), 0);
  EXPECT_TRUE(ops->prefetcher.calls.Calls().empty());

  setAttrOp o;
  o.File = TestPtr();
  o.Attr = attrChange::Mtime;
  auto none = fbo->UpdateCachedEntryAttributes(kCtx, &ls, kmd, PathTo(root).parentPath(), o);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);

  // A name added locally keeps its local attributes.
  const path rootPath = PathTo(root).parentPath();
  DirEntry added = EntryOf(TestPtr(), EntryType::File);
  auto addedNode = *nodeCache->GetOrCreate(added, "new", rootNode);
  fbo->AddDirEntryInCache(&ls, rootPath, "new", added);
  // A copy, not a reference, so that the comparison at the end would show a changed entry.
  const auto before = fbo->deCacheForTest();
  o.File = added;
  auto same = fbo->UpdateCachedEntryAttributes(kCtx, &ls, kmd, rootPath, o);
  ASSERT_TRUE(same.ok()) << same.error().Message();
  ASSERT_NE(*same, nullptr);
  EXPECT_EQ(nodeCache->PathFromNode(**same), nodeCache->PathFromNode(*addedNode));
  EXPECT_EQ(fbo->deCacheForTest(), before);
}

}  // namespace
}  // namespace libtarn
