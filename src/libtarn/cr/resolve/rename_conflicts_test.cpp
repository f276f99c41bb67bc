/*
 * Runs the rename fixes on small chains for each kind of clash: an edit on both sides, a move into
 * the entry's own subtree, and two different destinations. Each test gives the merged paths known
 * beforehand, and the double-rename tests also give the answer of the path search. The checks read
 * the chains afterwards, because the function reports only the paths to add and does the rest in
 * place.
 */
#include "libtarn/cr/resolve/rename_conflicts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/cr/chains/testing/op_builders.h"
#include "libtarn/cr/resolve/chain_ops.h"
#include "libtarn/cr/resolve/testing/run_fixture.h"

namespace libtarn {
namespace {

using namespace testing;  // NOLINT: the builders read as a small language.

using base::testing::kCtx;

// Ignores the renamed flag, so it still finds a create after the fix has cleared that flag. A
// directory without a chain gives null.
std::shared_ptr<createOp> CreateNamed(const crChains& chains, uint8_t dir, const std::string& name) {
  auto chain = chains.chainByOriginal(P(dir));
  if (!chain) return nullptr;
  return firstOp<createOp>(*chain, OpKind::Create, [&](const createOp& c) { return c.NewName == name; });
}

// A dropped rm stays in its chain, so this finds it and the tests can check its mark.
std::shared_ptr<rmOp> RmNamed(const crChains& chains, uint8_t dir, const std::string& name) {
  auto chain = chains.chainByOriginal(P(dir));
  if (!chain) return nullptr;
  return firstOp<rmOp>(*chain, OpKind::Rm, [&](const rmOp& r) { return r.OldName == name; });
}

TEST(RenameConflictsTest, RenamedFileWrittenOnBothSidesForks) {
  RunFixture f;
  // The unmerged side renames a to b within the root and then writes the file, 30 -> 31; the
  // merged side writes the same original, 30 -> 41.
  auto unmerged = ChainsOf({Rename("a", 1, 2, "b", 1, 2, 30), Up(Sync(30, 31, 0, 5), {{2, 3}})}, {30});
  auto merged = ChainsOf({Up(Sync(30, 41, 0, 7), {{1, 11}})}, {30});
  // The map can stay empty because a fork is settled before the new parent's merged path is looked
  // up.
  mergedPathMap mergedPaths;
  base::Result<std::vector<path>> paths = fixRenameConflicts(kCtx, f.env, *unmerged, *merged, mergedPaths);
  ASSERT_TRUE(paths.ok()) << paths.error().Message();

  EXPECT_TRUE(RmNamed(*unmerged, 1, "a")->dropThis);
  auto copy = CreateNamed(*unmerged, 1, "b");
  EXPECT_TRUE(copy->forceCopy);
  EXPECT_FALSE(copy->renamed);
  // The copy refers to 31, the block written after the rename, and no longer to 30.
  EXPECT_EQ(copy->RefBlocks, std::vector<BlockPointer>{P(31)});
  // The renamed copy is a new entry of the unmerged side.
  EXPECT_FALSE(unmerged->chainByOriginal(P(30)));
  ASSERT_TRUE(unmerged->chainByOriginal(P(31)));
  EXPECT_TRUE(unmerged->chainByOriginal(P(31))->ops.empty());
  EXPECT_TRUE(unmerged->createdOriginals.contains(P(31)));
  EXPECT_TRUE(f.Logged("has conflicting edits, forking"));
}

TEST(RenameConflictsTest, MoveIntoOwnSubtreeBecomesSymlink) {
  RunFixture f;
  // Root 1 holds x (2, holding y 3) and z (4). The merged side moved z into
  // x/y; the unmerged side moved x into z.
  auto merged = ChainsOf({Up(Rename("z", 1, 11, "z", 3, 13, 4, EntryType::Dir), {{2, 12}})});
  auto unmerged = ChainsOf({Rename("x", 1, 5, "x", 4, 6, 2, EntryType::Dir)});
  mergedPathMap mergedPaths;
  // Keyed by 6, z's latest unmerged pointer. In the merged tree z lies inside x, so moving x into
  // z would close a loop.
  mergedPaths[P(6)] = PathOf({{11, ""}, {12, "x"}, {13, "y"}, {4, "z"}});

  base::Result<std::vector<path>> paths = fixRenameConflicts(kCtx, f.env, *unmerged, *merged, mergedPaths);
  ASSERT_TRUE(paths.ok()) << paths.error().Message();
  // z has a merged path of its own, so there are no extra levels and no new path to report.
  EXPECT_TRUE(paths->empty());

  auto link = CreateNamed(*unmerged, 4, "x");
  EXPECT_EQ(link->Type, EntryType::Sym);
  // The path has four nodes with x at index 1. A link in z therefore climbs 4 - 1 - 1 = 2 levels,
  // past y and up to x.
  EXPECT_EQ(link->crSymPath, "./../../");
  EXPECT_TRUE(link->RefBlocks.empty());
  EXPECT_FALSE(link->renamed);
  EXPECT_TRUE(RmNamed(*unmerged, 1, "x")->dropThis);
  EXPECT_FALSE(unmerged->renamedOriginals.contains(P(2)));
  // The merged side now holds the reversed rename.
  EXPECT_EQ(merged->renamedOriginals.at(P(2)), (renameInfo{P(4), "x", P(1), "x"}));
  // The create that goes back carries the link type because the unmerged create was converted
  // first.
  EXPECT_EQ(OpTexts(*merged, 1)[0], "create x (SYM) (renamed)");
  EXPECT_EQ(merged->chainByMostRecent(P(4))->ops[0]->String(), "rm x");
}

TEST(RenameConflictsTest, FileRenamedDifferentlyOnBothSides) {
  RunFixture f;
  // f (30) in the root: unmerged to d1/h, merged to d2/g.
  auto unmerged = ChainsOf({Rename("f", 1, 2, "h", 20, 22, 30)});
  auto merged = ChainsOf({Rename("f", 1, 11, "g", 21, 23, 30)});
  mergedPathMap mergedPaths;
  mergedPaths[P(22)] = PathOf({{11, ""}, {20, "d1"}});
  // The search is asked for 30, since the merged rename moved the file without changing its own
  // pointer.
  f.blocks.search.paths[P(30)] = PathOf({{11, ""}, {23, "d2"}, {30, "g"}});

  base::Result<std::vector<path>> paths = fixRenameConflicts(kCtx, f.env, *unmerged, *merged, mergedPaths);
  ASSERT_TRUE(paths.ok()) << paths.error().Message();
  auto copy = CreateNamed(*unmerged, 20, "h");
  EXPECT_TRUE(copy->forceCopy);
  EXPECT_FALSE(copy->renamed);
  EXPECT_TRUE(RmNamed(*unmerged, 1, "f")->dropThis);
  // The merged record keeps its destination d2/g but now starts at d1/h, where the unmerged side
  // had put the file.
  EXPECT_EQ(merged->renamedOriginals.at(P(30)), (renameInfo{P(20), "h", P(21), "g"}));
  ASSERT_EQ(f.blocks.search.asked.size(), 1u);
}

TEST(RenameConflictsTest, DirectoryRenamedDifferentlyGetsLinkToMergedPlace) {
  RunFixture f;
  auto unmerged = ChainsOf({Rename("d", 1, 2, "h", 20, 22, 30, EntryType::Dir)});
  auto merged = ChainsOf({Rename("d", 1, 11, "g", 21, 23, 30, EntryType::Dir)});
  mergedPathMap mergedPaths;
  mergedPaths[P(22)] = PathOf({{11, ""}, {20, "d1"}});
  f.blocks.search.paths[P(30)] = PathOf({{11, ""}, {23, "d2"}, {30, "g"}});
  ASSERT_TRUE(fixRenameConflicts(kCtx, f.env, *unmerged, *merged, mergedPaths).ok());
  auto link = CreateNamed(*unmerged, 20, "h");
  EXPECT_EQ(link->Type, EntryType::Sym);
  // Up from d1 to the root, which both paths share, then down through d2 to the merged name g.
  EXPECT_EQ(link->crSymPath, "./../d2/g");
}

TEST(RenameConflictsTest, NothingToDoSearchesNothing) {
  RunFixture f;
  // The same rename on both sides, no edits.
  auto unmerged = ChainsOf({Rename("f", 1, 2, "g", 1, 2, 30)});
  auto merged = ChainsOf({Rename("f", 1, 11, "g", 1, 11, 30)});
  mergedPathMap mergedPaths;
  // The cycle check still runs for a rename that both sides agree on, so the root must have a
  // merged path or the call would fail.
  mergedPaths[P(2)] = PathOf({{11, ""}});
  ASSERT_TRUE(fixRenameConflicts(kCtx, f.env, *unmerged, *merged, mergedPaths).ok());
  EXPECT_TRUE(f.blocks.search.asked.empty());
  EXPECT_TRUE(CreateNamed(*unmerged, 1, "g")->renamed);

  // A rename into a directory with no merged path that the unmerged side did
  // not create.
  auto lost = ChainsOf({Rename("f", 1, 2, "g", 20, 21, 30)});
  base::Error err = fixRenameConflicts(kCtx, f.env, *lost, *ChainsOf({}), mergedPaths).error();
  EXPECT_EQ(err.Message(), base::Format("fixRenameConflicts: couldn't find merged path for %v", P(21)));
}

TEST(RenameConflictsTest, QuickConflictCheck) {
  auto syncs = ChainsOf({Sync(30, 31, 0, 1)}, {30});
  auto attrs = ChainsOf({SetAttr("f", 1, 2, attrChange::Mtime, 30)});
  const crChain* sync = syncs->chainByOriginal(P(30)).get();
  const crChain* attr = attrs->chainByOriginal(P(30)).get();
  EXPECT_TRUE(crConflictCheckQuick(sync, sync));
  EXPECT_TRUE(crConflictCheckQuick(attr, attr));
  // A write on one side and an attribute change on the other can both be kept, so they are no
  // conflict.
  EXPECT_FALSE(crConflictCheckQuick(sync, attr));
  EXPECT_FALSE(crConflictCheckQuick(sync, nullptr));
}

}  // namespace
}  // namespace libtarn
