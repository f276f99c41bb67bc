/*
 * Checks the standard node cache through the calls its users make: a node is found by block
 * reference, handles count towards keeping its entry cached, and a child holds its parent. Each
 * test gets a fresh cache from the fixture, wired to a logger whose lines land in a sink, so that
 * a refusal which shows only as false can also be seen in the log. The fixture's helpers create
 * nodes, probe for them and flatten paths into names. Much of the checking lies in the order in
 * which handles are reset, so keeping one a line longer or shorter changes what a test proves.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libtarn/errors/errors.h"
#include "libtarn/node/node_cache_standard.h"
#include "libtarn/node/testing/node_values.h"
#include "logger/test_logger.h"

namespace libtarn {
namespace {

using libtarn::testing::LineSink;
using libtarn::testing::NodePtr;

FolderBranch TestFB() { return FolderBranch{tlf::ID{}, "b"}; }

class NodeCacheTest : public ::testing::Test {
 protected:
  // A failure is recorded but does not stop the test; the caller then holds null. Passing a null
  // parent asks for a root. The error is read only when the expectation fails, because the
  // streamed message is not evaluated otherwise.
  std::shared_ptr<Node> Make(const BlockPointer& ptr, const std::string& name, const std::shared_ptr<Node>& parent) {
    auto n = cache->GetOrCreate(ptr, name, parent);
    EXPECT_TRUE(n.ok()) << n.error().Message();
    return n.ok() ? *n : nullptr;
  }
  // Pointers are dropped here, so two paths with the same names compare equal even if their blocks
  // differ. Tests that care about the block look at tailPointer instead.
  std::vector<std::string> Names(const path& p) {
    std::vector<std::string> names;
    for (const pathNode& n : p.nodes) names.push_back(n.Name);
    return names;
  }
  // The handle that Get returns dies at the end of the expression, so the probe does not itself
  // keep the entry cached.
  bool Cached(const BlockPointer& ptr) { return cache->Get(ptr.Ref()) != nullptr; }

  // Must stay above the cache: members are initialized in declaration order, and the cache's
  // logger is built from the sink.
  std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
  std::shared_ptr<NodeCache> cache = newNodeCacheStandard(TestFB(), std::make_shared<logger::TestLogger>(sink));
  const BlockPointer root_ptr = NodePtr(1), dir_ptr = NodePtr(2), file_ptr = NodePtr(3), other_ptr = NodePtr(4);
};

// A node of some other kind of cache.
class ForeignNode : public Node {
 public:
  std::string GetBasename() const override { return "foreign"; }
  FolderBranch GetFolderBranch() const override { return {}; }
  // With no ID there is no reference to name, and Refusals expects the error for this parent to
  // carry the zero reference.
  NodeIDPtr GetID() const override { return nullptr; }
};

TEST_F(NodeCacheTest, TheZeroReferenceFindsNothing) {
  EXPECT_EQ(cache->Get(BlockRef{}), nullptr);
  // A node that is not found is no error for Move: the result is ok and holds an empty undo. Both
  // levels are checked for that reason.
  auto moved = cache->Move(BlockRef{}, Make(root_ptr, "r", nullptr), "x");
  ASSERT_TRUE(moved.ok());
  EXPECT_FALSE(*moved);
  EXPECT_FALSE(cache->Unlink(BlockRef{}, path{}, DirEntry{}));
  EXPECT_FALSE(cache->UpdatePointer(BlockRef{}, BlockPointer{}));
  // The new pointer is valid here, so the false can only come from the zero old reference.
  EXPECT_FALSE(cache->UpdatePointer(BlockRef{}, root_ptr)) << "nothing is under the zero reference";
  // A zero old reference is turned down silently, unlike the invalid one in Refusals, which logs a
  // line.
  EXPECT_TRUE(sink->Lines().empty());
}

TEST_F(NodeCacheTest, OneRecordPerReferenceCountedByHandles) {
  auto first = Make(root_ptr, "a", nullptr);
  // The second call finds the record made by the first, so its name "b" is ignored. It still
  // returns a handle of its own, which is why nodes are compared by GetID and not by handle.
  auto second = Make(root_ptr, "b", nullptr);
  EXPECT_NE(first, second) << "two handles";
  EXPECT_EQ(second->GetBasename(), "a") << "the first name stays";
  EXPECT_EQ(first->GetID(), second->GetID());
  EXPECT_EQ(first->GetFolderBranch(), TestFB());
  first.reset();
  EXPECT_TRUE(Cached(root_ptr)) << "one handle is left";
  second.reset();
  EXPECT_FALSE(Cached(root_ptr));
}

TEST_F(NodeCacheTest, IDsKeepTheRecordButNotTheEntry) {
  auto root = Make(root_ptr, "r", nullptr);
  auto file = Make(file_ptr, "f", root);
  NodeIDPtr id = file->GetID();
  ASSERT_EQ(id->ParentID(), root->GetID());
  EXPECT_EQ(root->GetID()->ParentID(), nullptr);
  EXPECT_TRUE(id->String().starts_with("0x")) << id->String();
  // From here the ID is the last thing held. It does not keep file_ptr findable, but the file's
  // record holds its parent, so root_ptr stays cached until id is reset.
  root.reset();
  file.reset();
  EXPECT_FALSE(Cached(file_ptr)) << "the ID counts for no entry";
  EXPECT_TRUE(Cached(root_ptr)) << "but keeps its record, and the record its parent";
  EXPECT_EQ(id->ParentID()->ParentID(), nullptr);
  id.reset();
  EXPECT_FALSE(Cached(root_ptr));
}

TEST_F(NodeCacheTest, AChildKeepsItsParentCached) {
  auto root = Make(root_ptr, "r", nullptr);
  auto dir = Make(dir_ptr, "d", root);
  auto file = Make(file_ptr, "f", dir);
  // The handles go from the middle outwards, leaving only the leaf's: "f" then holds "d", and "d"
  // holds "r". The last reset has to release all three entries at once.
  dir.reset();
  root.reset();
  EXPECT_TRUE(Cached(dir_ptr));
  EXPECT_TRUE(Cached(root_ptr));
  EXPECT_EQ(Names(cache->PathFromNode(*file)), (std::vector<std::string>{"r", "d", "f"}));
  file.reset();
  EXPECT_TRUE(cache->AllNodes().empty());
}

TEST_F(NodeCacheTest, UnlinkedNodes) {
  auto root = Make(root_ptr, "r", nullptr);
  auto dir = Make(dir_ptr, "d", root);
  auto child = Make(file_ptr, "c", dir);
  path old = cache->PathFromNode(*dir);
  // Differs from the cache's own branch "b", so the later comparison shows that the saved path
  // comes back as given and is not rebuilt from the cache's folder-branch.
  old.Branch = "elsewhere";
  DirEntry de;
  de.Size = 42;
  NodeUndo undo = cache->Unlink(dir_ptr.Ref(), old, de);
  ASSERT_TRUE(undo);

  EXPECT_TRUE(cache->IsUnlinked(*dir));
  // While unlinked, a node has neither name nor parent; its place is known only from the path
  // saved by Unlink.
  EXPECT_EQ(dir->GetBasename(), "");
  EXPECT_EQ(dir->GetID()->ParentID(), nullptr);
  EXPECT_EQ(cache->PathFromNode(*dir), old) << "exactly, folder-branch included";
  EXPECT_EQ(cache->UnlinkedDirEntry(*dir), de);
  EXPECT_EQ(cache->UnlinkedDirEntry(*root), DirEntry{});
  DirEntry grown = de;
  grown.Size = 4200;
  EXPECT_TRUE(cache->UpdateUnlinkedDirEntry(*dir, grown));
  EXPECT_EQ(cache->UnlinkedDirEntry(*dir), grown);
  EXPECT_FALSE(cache->UpdateUnlinkedDirEntry(*root, grown)) << "linked";
  EXPECT_EQ(cache->UnlinkedDirEntry(*root), DirEntry{});
  // A linked child below an unlinked directory gets the saved path's names plus its own, but with
  // the cache's folder-branch and not the "elsewhere" of the saved path.
  path below = cache->PathFromNode(*child);
  EXPECT_EQ(Names(below), (std::vector<std::string>{"r", "d", "c"}));
  EXPECT_EQ(static_cast<const FolderBranch&>(below), TestFB());
  // An unlinked node keeps its old pointer: the update is refused, and neither key changes hands.
  EXPECT_FALSE(cache->UpdatePointer(dir_ptr.Ref(), other_ptr));
  EXPECT_TRUE(Cached(dir_ptr) && !Cached(other_ptr));
  EXPECT_FALSE(cache->Unlink(dir_ptr.Ref(), old, de)) << "already unlinked";
  EXPECT_EQ(cache->AllNodes().size(), 3u) << "still listed";

  // Undo brings back name and parent and also discards the saved entry, so the size of 4200 stored
  // since the unlink is gone as well.
  undo();
  EXPECT_FALSE(cache->IsUnlinked(*dir));
  EXPECT_EQ(dir->GetBasename(), "d");
  EXPECT_EQ(dir->GetID()->ParentID(), root->GetID());
  EXPECT_EQ(cache->UnlinkedDirEntry(*dir), DirEntry{});
  EXPECT_EQ(Names(cache->PathFromNode(*dir)), (std::vector<std::string>{"r", "d"}));
}

TEST_F(NodeCacheTest, AnUnlinkedNodeIsReplacedWhenAskedForWithAParent) {
  auto root = Make(root_ptr, "r", nullptr);
  auto old = Make(file_ptr, "f", root);
  // The undo is only tested for being set and then dropped, which leaves the node unlinked.
  ASSERT_TRUE(cache->Unlink(file_ptr.Ref(), cache->PathFromNode(*old), DirEntry{}));
  // Two records now share file_ptr: the unlinked one, reachable through old, and the new one that
  // lookups find.
  auto again = Make(file_ptr, "f2", root);
  EXPECT_NE(again->GetID(), old->GetID());
  EXPECT_EQ(again->GetBasename(), "f2");
  EXPECT_FALSE(cache->IsUnlinked(*again));
  auto without = Make(file_ptr, "x", nullptr);
  EXPECT_EQ(without->GetID(), again->GetID()) << "without a parent the cached node comes back";
  // Releasing the old record must not erase the entry by its reference alone, since that reference
  // now belongs to the new record.
  old.reset();
  EXPECT_TRUE(Cached(file_ptr)) << "the replaced node's release leaves the new entry";
  EXPECT_TRUE(cache->IsUnlinked(*Make(root_ptr, "r", nullptr)) == false);
}

TEST_F(NodeCacheTest, TheRootIsReplacedWhenAskedForWithAParent) {
  auto root = Make(root_ptr, "r", nullptr);
  auto other = Make(other_ptr, "o", nullptr);
  // Being linked does not protect a parentless node: asking for its reference with a parent makes
  // a new record under "o". The old handle goes on describing the old root.
  auto child = Make(root_ptr, "c", other);
  EXPECT_NE(child->GetID(), root->GetID());
  EXPECT_EQ(Names(cache->PathFromNode(*child)), (std::vector<std::string>{"o", "c"}));
  EXPECT_EQ(Names(cache->PathFromNode(*root)), (std::vector<std::string>{"r"})) << "the old root lives on";
}

TEST_F(NodeCacheTest, MovesAndTheirUndo) {
  auto root = Make(root_ptr, "r", nullptr);
  auto dir = Make(dir_ptr, "d", root);
  auto file = Make(file_ptr, "f", root);
  auto moved = cache->Move(file_ptr.Ref(), dir, "g");
  ASSERT_TRUE(moved.ok());
  ASSERT_TRUE(*moved);
  EXPECT_EQ(file->GetBasename(), "g");
  EXPECT_EQ(Names(cache->PathFromNode(*file)), (std::vector<std::string>{"r", "d", "g"}));
  // The parent link set by the move is now what keeps dir cached, as no handle to it is left in
  // the test.
  dir.reset();
  EXPECT_TRUE(Cached(dir_ptr)) << "the moved node holds its new parent";
  (*moved)();
  EXPECT_EQ(file->GetBasename(), "f");
  EXPECT_EQ(file->GetID()->ParentID(), root->GetID());
  // The result holding the undo is still in scope, so this also shows that an undo that has run
  // does not keep the new parent cached.
  EXPECT_FALSE(Cached(dir_ptr)) << "the undo let go of the new parent";
  auto missing = cache->Move(other_ptr.Ref(), root, "x");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
}

TEST_F(NodeCacheTest, PointerUpdatesRekeyTheRecord) {
  auto root = Make(root_ptr, "r", nullptr);
  auto file = Make(file_ptr, "f", root);
  // A second handle on the same record shows that the whole count follows the new key: after the
  // update, one reset leaves the entry and the next removes it.
  auto second = Make(file_ptr, "f", root);
  EXPECT_FALSE(cache->UpdatePointer(other_ptr.Ref(), dir_ptr)) << "not cached";
  EXPECT_TRUE(cache->UpdatePointer(file_ptr.Ref(), other_ptr));
  EXPECT_FALSE(Cached(file_ptr));
  EXPECT_EQ(cache->PathFromNode(*file).tailPointer(), other_ptr);
  EXPECT_EQ(cache->Get(other_ptr.Ref())->GetID(), file->GetID());
  file.reset();
  EXPECT_TRUE(Cached(other_ptr)) << "the count moved with it";
  second.reset();
  EXPECT_FALSE(Cached(other_ptr));
}

// The node held at the target keeps its place, and with it the updates and
// lookups that come for it later; the node that was to move stays as well.
TEST_F(NodeCacheTest, APointerUpdateLeavesTheNodeCachedAtItsTarget) {
  auto root = Make(root_ptr, "r", nullptr);
  auto a = Make(file_ptr, "a", root);
  auto b = Make(other_ptr, "b", root);
  EXPECT_FALSE(cache->UpdatePointer(file_ptr.Ref(), other_ptr));
  ASSERT_EQ(sink->Lines().size(), 1u) << "the refusal is logged";
  EXPECT_EQ(cache->Get(other_ptr.Ref())->GetID(), b->GetID());
  EXPECT_EQ(cache->Get(file_ptr.Ref())->GetID(), a->GetID());
  EXPECT_EQ(cache->PathFromNode(*a).tailPointer(), file_ptr);
  EXPECT_EQ(cache->AllNodes().size(), 3u);
  // Moving "b" on to dir_ptr goes through because nothing is cached there, and it finds "b"
  // although the refused update had aimed at b's key.
  EXPECT_TRUE(cache->UpdatePointer(other_ptr.Ref(), dir_ptr));
  EXPECT_EQ(cache->PathFromNode(*b).tailPointer(), dir_ptr) << "a later update reaches the held node";

  // Only the direct type differs, so the target is the entry "a" already occupies. That must not
  // count as a collision, and the stored pointer must still take the new type.
  BlockPointer typed = file_ptr;
  typed.DirectType = BlockDirectType::Direct;
  EXPECT_TRUE(cache->UpdatePointer(file_ptr.Ref(), typed)) << "a node is never in its own way";
  EXPECT_EQ(cache->PathFromNode(*a).tailPointer(), typed);
}

TEST_F(NodeCacheTest, AllNodesCountsOnePerNode) {
  auto root = Make(root_ptr, "r", nullptr);
  auto file = Make(file_ptr, "f", root);
  ASSERT_TRUE(cache->Unlink(file_ptr.Ref(), cache->PathFromNode(*file), DirEntry{}));
  // The vector owns one handle per node, the unlinked file included. Once root and file are reset
  // these are the last ones, so clearing the vector empties the cache.
  std::vector<std::shared_ptr<Node>> all = cache->AllNodes();
  ASSERT_EQ(all.size(), 2u);
  root.reset();
  file.reset();
  EXPECT_TRUE(Cached(root_ptr) && Cached(file_ptr)) << "AllNodes' handles count";
  all.clear();
  EXPECT_TRUE(cache->AllNodes().empty());
}

TEST_F(NodeCacheTest, Refusals) {
  auto root = Make(root_ptr, "r", nullptr);
  // Has the same folder-branch as the fixture's cache, so a refusal of its nodes shows that the
  // cache itself is compared and not just the folder.
  auto elsewhere = newNodeCacheStandard(TestFB(), nullptr);
  auto foreign_root = *elsewhere->GetOrCreate(dir_ptr, "x", nullptr);
  auto old_root = Make(other_ptr, "o", nullptr);
  auto replaced = Make(other_ptr, "o2", root);  // old_root is no longer registered
  BlockPointer invalid;
  // A reference nonce without a block ID gives a pointer that is neither zero nor valid, which
  // separates the invalid case from the zero one.
  invalid.Context.RefNonce = tarnblock::RefNonce({1, 2, 3, 4, 5, 6, 7, 8});
  // Every GetOrCreate below runs while the table is being built, before the loop looks at a
  // result. The check after the loop that file_ptr is not cached therefore covers all rows.
  const struct {
    std::string name;
    base::Result<std::shared_ptr<Node>> got;
    std::string error;
  } cases[] = {
      {"empty name", cache->GetOrCreate(file_ptr, "", root), EmptyNameError(file_ptr.Ref()).Message()},
      {"foreign parent", cache->GetOrCreate(file_ptr, "f", std::make_shared<ForeignNode>()),
       ParentNodeNotFoundError(BlockRef{}).Message()},
      {"parent of another cache", cache->GetOrCreate(file_ptr, "f", foreign_root),
       ParentNodeNotFoundError(dir_ptr.Ref()).Message()},
      {"parent no longer registered", cache->GetOrCreate(file_ptr, "f", old_root),
       ParentNodeNotFoundError(other_ptr.Ref()).Message()},
      {"invalid block ID", cache->GetOrCreate(invalid, "f", root), InvalidBlockRefError(invalid.Ref()).Message()},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.name;
    EXPECT_EQ(c.got.error().Message(), c.error) << c.name;
  }
  EXPECT_TRUE(base::isType<ParentNodeNotFoundError>(cases[1].got.error()));
  EXPECT_FALSE(Cached(file_ptr)) << "nothing was made";

  auto file = Make(file_ptr, "f", root);
  // By now file is cached, so the rows fail on their arguments and not for want of a node to move.
  const struct {
    std::string name;
    base::Result<NodeUndo> got;
    std::string error;
  } moves[] = {
      {"empty name", cache->Move(file_ptr.Ref(), root, ""), EmptyNameError(file_ptr.Ref()).Message()},
      {"no parent", cache->Move(file_ptr.Ref(), nullptr, "g"), ParentNodeNotFoundError(BlockRef{}).Message()},
      {"parent of another cache", cache->Move(file_ptr.Ref(), foreign_root, "g"),
       ParentNodeNotFoundError(dir_ptr.Ref()).Message()},
      {"invalid block ID", cache->Move(invalid.Ref(), root, "g"), InvalidBlockRefError(invalid.Ref()).Message()},
  };
  for (const auto& c : moves) {
    ASSERT_FALSE(c.got.ok()) << c.name;
    EXPECT_EQ(c.got.error().Message(), c.error) << c.name;
  }
  EXPECT_EQ(file->GetBasename(), "f") << "a failed move changes nothing";
  EXPECT_EQ(file->GetID()->ParentID(), root->GetID());

  EXPECT_FALSE(cache->UpdatePointer(invalid.Ref(), file_ptr));
  EXPECT_FALSE(cache->UpdatePointer(file_ptr.Ref(), invalid));
  // A zero new pointer is refused with a log line too. It is the third line counted below, whose
  // text is not compared.
  EXPECT_FALSE(cache->UpdatePointer(file_ptr.Ref(), BlockPointer{}));
  EXPECT_EQ(cache->PathFromNode(*file).tailPointer(), file_ptr);
  std::vector<std::string> lines = sink->Lines();
  ASSERT_EQ(lines.size(), 3u);
  // Only the end is compared, which leaves out anything the logger puts in front of the message.
  EXPECT_TRUE(lines[0].ends_with("invalid oldRef " + invalid.Ref().String() + " with newPtr " + file_ptr.String()))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("invalid newPtr " + invalid.String() + " with oldRef " + file_ptr.Ref().String()))
      << lines[1];
  EXPECT_EQ(cache->Get(invalid.Ref()), nullptr);
  EXPECT_FALSE(cache->Unlink(invalid.Ref(), path{}, DirEntry{}));
}

TEST_F(NodeCacheTest, ForeignNodes) {
  // Questions about a node of another kind get empty answers, whereas using one as a parent is an
  // error.
  ForeignNode n;
  EXPECT_FALSE(cache->IsUnlinked(n));
  EXPECT_EQ(cache->UnlinkedDirEntry(n), DirEntry{});
  EXPECT_FALSE(cache->UpdateUnlinkedDirEntry(n, DirEntry{}));
  EXPECT_EQ(cache->PathFromNode(n), path{});
}

TEST_F(NodeCacheTest, NodesOutliveTheirCache) {
  auto root = Make(root_ptr, "r", nullptr);
  auto file = Make(file_ptr, "f", root);
  NodeIDPtr id = file->GetID();
  // The fixture lets go of the cache while nodes are held. The file must still answer for its name
  // and folder-branch, and its ID must still reach the parent whose handle is gone too.
  cache.reset();
  root.reset();
  EXPECT_EQ(file->GetBasename(), "f");
  EXPECT_EQ(file->GetFolderBranch(), TestFB());
  EXPECT_NE(id->ParentID(), nullptr);
  file.reset();
  // Taken while id still owns the record. Its expiry after the last reset shows that nothing else,
  // such as an ownership cycle, keeps the record alive.
  std::weak_ptr<const NodeID> gone = id;
  id.reset();
  EXPECT_TRUE(gone.expired());
}

// Releasing the leaf of a long chain walks up the chain without recursion
// and without taking the lock inside itself.
TEST_F(NodeCacheTest, ReleasingALongChain) {
  constexpr uint32_t kDepth = 10000;
  std::shared_ptr<Node> node = Make(NodePtr(0), "n0", nullptr);
  std::weak_ptr<const NodeID> top = node->GetID();
  // Assigning to node drops the handle to the previous one, so after the loop only the leaf is
  // held and each of the other 9999 records lives through its child.
  for (uint32_t i = 1; i < kDepth; ++i) node = Make(NodePtr(i), "n" + std::to_string(i), node);
  EXPECT_EQ(cache->PathFromNode(*node).nodes.size(), kDepth);
  EXPECT_EQ(cache->AllNodes().size(), kDepth);
  node.reset();
  EXPECT_TRUE(cache->AllNodes().empty());
  EXPECT_TRUE(top.expired());
}

}  // namespace
}  // namespace libtarn
