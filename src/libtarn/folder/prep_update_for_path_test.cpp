/*
 * Runs prepUpdateForPath on a small tree, root/a/b/f, and checks what one path step leaves behind:
 * the readied blocks, the new path, the rewritten entries, the updates in the last op and the
 * shared block map. treeFixture supplies the directory blocks through the block state and a
 * session reply, and its Prep() cuts the path to a given depth, so a test picks the level at which
 * the change starts. A last test covers the block info cache of the same prepper.
 */
#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/folder/testing/prepper_fixture.h"

namespace libtarn {
namespace {

using testing::DirWith;
using testing::EntryOf;
using testing::NodePtr;
using testing::PrepperFixture;

using base::testing::kCtx;

// root/a/b/f, each directory block known to the block state.
struct treeFixture : PrepperFixture {
  explicit treeFixture(tlf::Type type = tlf::Type::Private) : PrepperFixture(type) {
    blocks->dirs[rootPtr()] = root;
    blocks->dirs[A] = a;
    blocks->dirs[B] = b;
    env.vevuv->calls.Reply("GetCurrentSession", SessionInfo{libob::NewNormalizedUsername("alice"), Alice().uid, {}, {}});
  }
  // Depth 0 is an empty path, 1 is the root alone and 3 is folder/a/b. The name given to Prep is
  // looked up in the directory the path ends at.
  path Dir(int depth) const {
    std::vector<std::pair<BlockPointer, std::string>> nodes{{rootPtr(), "folder"}, {A, "a"}, {B, "b"}};
    nodes.resize(static_cast<size_t>(depth));
    return PathOf(nodes);
  }
  base::Result<preparedPath> Prep(int depth, const std::string& name, const BlockPointer& stopAt = {},
                                  EntryType type = EntryType::File) {
    return prepper->prepUpdateForPath(kCtx, nullptr, me, md, changed, Dir(depth), name, type, true, true, stopAt,
                                      lbc);
  }
  const testing::TestDevice& Alice() const { return testing::Alice(); }

  // The pointers stand before the blocks because members are initialised in declaration order and
  // the entries below are built from them.
  const BlockPointer A = NodePtr(1), B = NodePtr(2), F = NodePtr(3);
  std::shared_ptr<DirBlock> root = DirWith({{"a", EntryOf(A, EntryType::Dir)}});
  std::shared_ptr<DirBlock> a = DirWith({{"b", EntryOf(B, EntryType::Dir)}});
  std::shared_ptr<DirBlock> b = DirWith({{"f", EntryOf(F, EntryType::File, 77)}});
  std::shared_ptr<Block> changed = NewFileBlock();
  localBcacheMap lbc;
};

// Keeps the op's own order, so a comparison also checks that the updates were added leaf first.
std::vector<std::pair<BlockPointer, BlockPointer>> UpdatesOf(const op& o) {
  std::vector<std::pair<BlockPointer, BlockPointer>> out;
  for (const blockUpdate& u : o.allUpdates()) out.emplace_back(u.Unref, u.Ref);
  return out;
}

TEST(PrepUpdateForPathTest, ChangedFileReadiesEveryAncestorOnce) {
  treeFixture f;
  // Copied before the call, which puts a new root pointer into md.
  const BlockPointer oldRoot = f.rootPtr();
  const int64_t now = f.env.clock->Now().UnixNano();
  auto r = f.Prep(3, "f");
  ASSERT_TRUE(r.ok()) << r.error().Message();

  ASSERT_EQ(r->newPath.nodes.size(), 4u);
  ASSERT_EQ(r->bps.blockStates.size(), 4u);
  const std::vector<BlockPointer> olds{f.F, f.B, f.A, oldRoot};
  const std::vector<std::string> names{"folder", "a", "b", "f"};
  // The states run from leaf to root and newPath from root to leaf, so state i belongs to node 3 -
  // i: state 0 is f, which is node 3.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->bps.blockStates[i].oldPtr, olds[i]) << "leaf first, root last";
    EXPECT_EQ(r->newPath.nodes[3 - i].Name, names[3 - i]);
    EXPECT_EQ(static_cast<const BlockPointer&>(r->newPath.nodes[3 - i]), r->bps.blockStates[i].blockPtr);
  }
  EXPECT_EQ(f.bops->Count(f.changed.get()), 1);
  EXPECT_EQ(f.bops->Count(f.b.get()), 1);
  EXPECT_EQ(f.bops->Count(f.root.get()), 1);

  // Updates from each old pointer to its new one, in the last op.
  std::vector<std::pair<BlockPointer, BlockPointer>> want;
  for (size_t i = 0; i < 4; ++i) want.emplace_back(olds[i], r->bps.blockStates[i].blockPtr);
  EXPECT_EQ(UpdatesOf(f.lastOp()), want);
  EXPECT_TRUE(f.lastOp().Refs().empty());

  // Only the changed file's entry gets new times; a file keeps its size, a
  // directory takes its block's plain size.
  const DirEntry& fe = f.b->Children.at("f");
  EXPECT_EQ(fe.Mtime, now);
  EXPECT_EQ(fe.Ctime, now);
  EXPECT_EQ(fe.Size, 77u);
  EXPECT_EQ(r->newDe, fe);
  const DirEntry& be = f.a->Children.at("b");
  // f already existed, so setTimes went false after the first pass and b's entry keeps the time it
  // started with.
  EXPECT_EQ(be.Mtime, 1);
  EXPECT_EQ(static_cast<const BlockPointer&>(be), r->bps.blockStates[1].blockPtr);
  EXPECT_EQ(be.EncodedSize, r->bps.blockStates[1].readyBlockData.buf.size());
  EXPECT_NE(be.Size, 5u);
  EXPECT_EQ(static_cast<const BlockPointer&>(f.md->Data().Dir), r->bps.blockStates[3].blockPtr);
  EXPECT_EQ(f.md->Data().Dir.Mtime, 0);
  // One read each for b, a and the root, as lbc is empty.
  EXPECT_EQ(f.blocks->calls.Count("GetDir"), 3u);
}

TEST(PrepUpdateForPathTest, Shapes) {
  struct Case {
    std::string name;
    int depth;
    std::string entry;
    // Levels readied, and which of them got new times (leaf first).
    size_t readied;
    std::vector<bool> timed;
    bool newEntry;
  };
  const std::vector<Case> cases = {
      {"empty path readies the root", 0, "folder", 1, {true}, false},
      {"new file: its entry and its directory's entry get times", 3, "g", 4, {true, true, false, false}, true},
      {"existing directory changed", 2, "b", 3, {true, false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    treeFixture f;
    const BlockPointer oldRoot = f.rootPtr();
    const int64_t now = f.env.clock->Now().UnixNano();
    auto r = f.Prep(c.depth, c.entry, {}, c.depth == 2 ? EntryType::Dir : EntryType::File);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ASSERT_EQ(r->bps.blockStates.size(), c.readied);
    ASSERT_EQ(r->newPath.nodes.size(), c.readied);

    // The entries from the leaf up.
    std::vector<DirEntry> entries;
    const std::vector<std::shared_ptr<DirBlock>> parents{f.root, f.a, f.b};
    // names gets one element per level. For depth 2 and entry "b" it is folder, a, b, so level 2
    // looks up b in a and level 1 looks up a in the root. Depth 0 skips the loop and leaves just
    // the root entry.
    std::vector<std::string> names{"folder", "a", "b"};
    names.resize(static_cast<size_t>(c.depth));
    names.push_back(c.entry);
    for (int level = c.depth; level >= 1; --level) {
      entries.push_back(parents[static_cast<size_t>(level - 1)]->Children.at(names[static_cast<size_t>(level)]));
    }
    entries.push_back(f.md->Data().Dir);
    for (size_t i = 0; i < c.readied; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(static_cast<const BlockPointer&>(entries[i]), r->bps.blockStates[i].blockPtr);
      EXPECT_EQ(entries[i].Mtime == now, c.timed[i]);
      EXPECT_EQ(entries[i].Ctime == now, c.timed[i]);
    }
    EXPECT_EQ(r->bps.blockStates.back().oldPtr, oldRoot);
    EXPECT_EQ(r->newDe, entries[0]);
    if (c.newEntry) {
      EXPECT_EQ(entries[0].Type, EntryType::File);
      // A new file's entry gets no size from the preparer, as only directories take theirs from
      // the block.
      EXPECT_EQ(entries[0].Size, 0u);
      // A new entry replaces nothing, so it shows up as a ref, and four readied blocks give three
      // updates.
      EXPECT_TRUE(r->bps.blockStates[0].oldPtr.IsZero());
      EXPECT_EQ(f.lastOp().Refs(), std::vector<BlockPointer>{r->bps.blockStates[0].blockPtr});
      EXPECT_EQ(f.lastOp().allUpdates().size(), c.readied - 1);
    } else {
      EXPECT_TRUE(f.lastOp().Refs().empty());
      EXPECT_EQ(f.lastOp().allUpdates().size(), c.readied);
    }
  }
}

TEST(PrepUpdateForPathTest, StopPointerLeavesItsBlockUnreadied) {
  treeFixture f;
  // The first pass readies f, whose parent b is not the stop. The second readies b, whose parent
  // is a: a takes b's new pointer, goes into lbc, and the call returns with two nodes.
  auto r = f.Prep(3, "f", f.A);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->newPath.nodes.size(), 2u) << "only the nodes below the stop pointer";
  EXPECT_EQ(r->newPath.nodes[0].Name, "b");
  EXPECT_EQ(r->newPath.nodes[1].Name, "f");
  ASSERT_EQ(r->bps.blockStates.size(), 2u);
  ASSERT_TRUE(f.lbc.contains(f.A));
  EXPECT_EQ(f.lbc[f.A], f.a);
  EXPECT_EQ(static_cast<const BlockPointer&>(f.a->Children.at("b")), r->bps.blockStates[1].blockPtr);
  EXPECT_EQ(f.bops->Count(f.a.get()), 0);
  EXPECT_EQ(static_cast<const BlockPointer&>(f.md->Data().Dir), NodePtr(1000));

  // A later step through the stop directory takes it from lbc.
  f.blocks->calls.Clear();
  f.changed = NewFileBlock();
  // The path is root/a here, so a comes from lbc with b's new pointer still in it, gains g, and is
  // readied once with both entries.
  auto again = f.prepper->prepUpdateForPath(kCtx, nullptr, f.me, f.md, f.changed, f.Dir(2), "g", EntryType::File,
                                            false, false, {}, f.lbc);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(f.blocks->calls.Count("GetDir"), 1u) << "the root only";
  EXPECT_EQ(f.bops->Count(f.a.get()), 1);
  EXPECT_TRUE(f.a->Children.contains("b") && f.a->Children.contains("g"));
}

TEST(PrepUpdateForPathTest, TeamFolderEntriesNameTheWriter) {
  treeFixture f(tlf::Type::SingleTeam);
  auto r = f.Prep(3, "f");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(f.env.vevuv->calls.Count("GetCurrentSession"), 1u);
  for (const DirEntry& de : {f.b->Children.at("f"), f.a->Children.at("b"), f.root->Children.at("a"),
                             static_cast<const DirEntry&>(f.md->Data().Dir)}) {
    EXPECT_EQ(de.TeamWriter, testing::Alice().uid);
  }

  treeFixture priv;
  ASSERT_TRUE(priv.Prep(3, "f").ok());
  EXPECT_EQ(priv.env.vevuv->calls.Count("GetCurrentSession"), 0u);
  EXPECT_TRUE(priv.b->Children.at("f").TeamWriter.IsNil());
}

TEST(PrepUpdateForPathTest, Failures) {
  struct Case {
    std::string name;
    // Runs after the fixture is built and before Prep, so it can break one part of a working tree.
    std::function<void(treeFixture&)> script;
    int depth;
    std::string entry;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"readying fails", [](treeFixture& f) { f.bops->failAt = 1; }, 3, "f", "ready failed"},
      {"parent read fails", [](treeFixture& f) { f.blocks->dirs.erase(f.A); }, 3, "f", "no such directory block"},
      {"name missing above the first level", [](treeFixture& f) { f.a->Children.clear(); }, 3, "f",
       "b doesn't exist"},
      {"session lookup fails in a team folder",
       [](treeFixture& f) { f.env.vevuv->calls.FailWith("GetCurrentSession", base::NewError("logged out")); }, 3,
       "f", "logged out"},
  };
  // The missing-name row clears a's entries: f is still found in b on the first pass, then b is
  // looked up in a on the second and is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's name is part of the test: "team" picks the folder type and "missing" adds the
    // check of the error's type, so renaming a row can change what it checks.
    treeFixture f(c.name.find("team") != std::string::npos ? tlf::Type::SingleTeam : tlf::Type::Private);
    c.script(f);
    auto r = f.Prep(c.depth, c.entry);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.message);
    if (c.name.find("missing") != std::string::npos) {
      EXPECT_TRUE(base::isType<NoSuchNameError>(r.error()));
    }
  }
}

TEST(PrepperTest, CacheBlockInfosKeepsTheLaterInfo) {
  PrepperFixture f;
  EXPECT_TRUE(f.prepper->cachedInfosForTest().empty());
  BlockInfo first{testing::PointerTo(1), 10};
  // Same pointer as first but size 20 instead of 10, so it must replace the entry rather than add
  // one: two infos in the end, not three.
  BlockInfo later{testing::PointerTo(1), 20};
  BlockInfo other{testing::PointerTo(2), 30};
  f.prepper->cacheBlockInfos(std::vector<BlockInfo>{first, other});
  f.prepper->cacheBlockInfos(std::vector<BlockInfo>{later});
  auto infos = f.prepper->cachedInfosForTest();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[testing::PointerTo(1)].EncodedSize, 20u);
  EXPECT_EQ(f.prepper->nowUnixNano(), f.env.clock->Now().UnixNano());
}

}  // namespace
}  // namespace libtarn
