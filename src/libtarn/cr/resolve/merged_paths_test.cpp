/*
 * Runs resolveMergedPaths on small op histories whose blocks are named by number. The builders
 * turn each side's ops into chains, and the fixture supplies the directory entries, indirect
 * children and search results a test needs. Because the call edits the chains it is given, several
 * tests inspect them afterwards as well as the returned paths and creates.
 */
#include "libtarn/cr/resolve/merged_paths.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/cr/chains/testing/op_builders.h"
#include "libtarn/cr/resolve/testing/run_fixture.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

using namespace testing;  // NOLINT: the builders read as a small language.

using base::testing::kCtx;

// Only the type is set, as that is the one field the recreate step reads from an entry.
DirEntry EntryOf(EntryType type) {
  DirEntry de;
  de.Type = type;
  return de;
}

// Writes each create as its name plus a short form of its parent's original ID, so comparing two
// lists checks names, parents and order at once.
std::vector<std::string> Texts(const std::vector<std::shared_ptr<createOp>>& ops) {
  std::vector<std::string> texts;
  for (const auto& o : ops) texts.push_back(o->NewName + " in " + o->Dir.Unref.ID.String().substr(0, 6));
  return texts;
}

// Must cut the ID to the same six characters as Texts, or the expected strings would not match.
std::string In(const std::string& name, uint8_t dir) { return name + " in " + P(dir).ID.String().substr(0, 6); }

// The unmerged side wrote file f (3 -> 4) in a (2 -> 5) under the root
// (1 -> 6); each case gives the merged side's ops and what must come out.
TEST(MergedPathsTest, DeletedAndRenamedAncestors) {
  struct Case {
    const char* name;
    std::vector<OpPtr> merged;
    std::vector<std::pair<uint8_t, std::string>> searchPath;  // of the merged pointer found
    // The one pointer the search can answer for. If the climb stopped anywhere else, the lookup
    // would fail and so would the case.
    uint8_t searched;
    std::vector<std::pair<uint8_t, std::string>> wantPath;
    std::vector<std::string> wantRecreates;
  };
  // In the first case only f is gone, so the climb stops at a (2 -> 12). In the second a is gone
  // too and it stops at the root, now 13, leaving a and f in the path as originals 2 and 3. In the
  // third nothing is deleted: a has no chain but a rename, so the search goes to its new parent
  // (30 -> 31) and the tail takes the name b.
  const std::vector<Case> cases = {
      {"file removed from a directory the merged side kept",
       {Up(Rm("f", 2, 12, {3}), {{1, 11}})},
       {{11, ""}, {12, "a"}},
       12,
       {{11, ""}, {12, "a"}, {3, "f"}},
       {In("f", 2)}},
      {"file and its directory removed",
       {Up(Rm("f", 2, 12, {3}), {{1, 11}}), Rm("a", 11, 13, {12})},
       {{13, ""}},
       13,
       {{13, ""}, {2, "a"}, {3, "f"}},
       {In("a", 1), In("f", 2)}},
      {"directory only renamed on the merged side",
       {Rename("a", 1, 11, "b", 30, 31, 2, EntryType::Dir)},
       {{11, ""}, {31, "c"}},
       31,
       {{11, ""}, {31, "c"}, {2, "b"}, {3, "f"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fixture and chains, since resolving changes the chains.
    RunFixture f;
    // Entries and indirect children are filed under the latest unmerged pointers, 4 and 5, because
    // they are looked up by unmerged path.
    f.blocks.entries[P(4)] = EntryOf(EntryType::File);
    f.blocks.entries[P(5)] = EntryOf(EntryType::Dir);
    BlockInfo child;
    static_cast<BlockPointer&>(child) = P(70);
    f.blocks.chains.indirect[P(4)] = {child};
    f.blocks.search.paths[P(c.searched)] = PathOf(c.searchPath);
    auto unmerged = ChainsOf({Up(Sync(3, 4, 0, 5), {{2, 5}, {1, 6}})}, {3});
    auto merged = ChainsOf(c.merged);
    const path unmergedPath = PathOf({{6, ""}, {5, "a"}, {4, "f"}});

    base::Result<mergedPathsResult> r = resolveMergedPaths(kCtx, f.env, {unmergedPath}, *unmerged, *merged, f.writer);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    ASSERT_TRUE(r->mergedPaths.contains(P(4)));
    EXPECT_EQ(r->mergedPaths.at(P(4)).nodes, PathOf(c.wantPath).nodes);
    EXPECT_EQ(Texts(r->recreateOps), c.wantRecreates);
    for (const auto& co : r->recreateOps) {
      EXPECT_EQ(co->getWriterInfo(), f.writer);
      // Equal pointers show that the create's directory update is a self update.
      EXPECT_EQ(co->Dir.Unref, co->Dir.Ref);
    }
    if (!r->recreateOps.empty()) {
      // The recreated file references its original and its indirect children.
      EXPECT_EQ(r->recreateOps.back()->RefBlocks, (std::vector<BlockPointer>{P(3), P(70)}));
      EXPECT_EQ(r->recreateOps.back()->Type, EntryType::File);
      // The merged removal of f is gone from the merged chain of a.
      EXPECT_EQ(OpTexts(*merged, 2), std::vector<std::string>{});
    }
  }
}

// Both f and g sit in a, which the merged side removed whole. Each path asks for a to be
// recreated, but only the first request is kept, so the list is a, f, g.
TEST(MergedPathsTest, SharedRecreatedDirectoryIsMadeOnce) {
  RunFixture f;
  f.blocks.entries[P(4)] = EntryOf(EntryType::File);
  f.blocks.entries[P(8)] = EntryOf(EntryType::File);
  f.blocks.entries[P(9)] = EntryOf(EntryType::Dir);
  f.blocks.search.paths[P(11)] = PathOf({{11, ""}});
  // The second write moves a on from 5 to 9 and the root from 6 to 10, which is why the paths
  // below use 9 and 10.
  auto unmerged = ChainsOf({Up(Sync(3, 4, 0, 5), {{2, 5}, {1, 6}}), Up(Sync(7, 8, 0, 5), {{5, 9}, {6, 10}})}, {3, 7});
  auto merged = ChainsOf({Rm("a", 1, 11, {2, 3, 7})});
  const std::vector<path> paths = {PathOf({{10, ""}, {9, "a"}, {4, "f"}}), PathOf({{10, ""}, {9, "a"}, {8, "g"}})};

  base::Result<mergedPathsResult> r = resolveMergedPaths(kCtx, f.env, paths, *unmerged, *merged, f.writer);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(Texts(r->recreateOps), (std::vector<std::string>{In("a", 1), In("f", 2), In("g", 2)}));
  EXPECT_EQ(r->mergedPaths.at(P(8)).nodes, PathOf({{11, ""}, {2, "a"}, {7, "g"}}).nodes);
  // The merged removal of a is gone once a is recreated.
  EXPECT_EQ(OpTexts(*merged, 1), std::vector<std::string>{});
}

TEST(MergedPathsTest, RecreatedNodeThatArrivedByUnmergedRename) {
  RunFixture f;
  f.blocks.entries[P(4)] = EntryOf(EntryType::File);
  // The unmerged side moved x from b (20) into a (2) as f, then wrote it.
  auto unmerged = ChainsOf({Rename("x", 20, 21, "f", 2, 5, 3), Up(Sync(3, 4, 0, 5), {{5, 9}})}, {3});
  auto merged = ChainsOf({Rm("x", 20, 22, {3})});
  base::Result<mergedPathsResult> r =
      resolveMergedPaths(kCtx, f.env, {PathOf({{9, "a"}, {4, "f"}})}, *unmerged, *merged, f.writer);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // No create is returned because it went straight into the unmerged chain of a, in place of the
  // rename's own.
  EXPECT_TRUE(r->recreateOps.empty());
  EXPECT_TRUE(f.Logged("No corresponding merged chain for parent"));
  auto rm = std::static_pointer_cast<rmOp>(unmerged->chainByOriginal(P(20))->ops[0]);
  EXPECT_TRUE(rm->dropThis);
  const OpPtr& create = unmerged->chainByOriginal(P(2))->ops[0];
  EXPECT_EQ(create->String(), "create f (FILE)");
  EXPECT_EQ(create->Refs(), std::vector<BlockPointer>{P(3)});
  // The merged side has no chain for a (2), so the climb finds no merged node, nothing is
  // searched, and the path keeps its originals.
  EXPECT_EQ(r->mergedPaths.at(P(4)).nodes, PathOf({{2, "a"}, {3, "f"}}).nodes);
}

// Covers three ways to fail: an unknown pointer, a deleted node without a parent, and a merged
// node without a path.
TEST(MergedPathsTest, Failures) {
  RunFixture f;
  auto unmerged = ChainsOf({Up(Sync(3, 4, 0, 5), {{2, 5}})}, {3});
  // No chain for the path's tail.
  auto merged = ChainsOf({});
  // Pointer 40 occurs in none of the ops, so looking up its original fails before any climbing
  // starts.
  base::Result<mergedPathsResult> noChain =
      resolveMergedPaths(kCtx, f.env, {PathOf({{5, "a"}, {40, "f"}})}, *unmerged, *merged, f.writer);
  EXPECT_TRUE(base::isType<NoChainFoundError>(noChain.error())) << noChain.error().Message();
  EXPECT_TRUE(f.Logged("Couldn't find original pointer for"));

  // A deleted node at the top of its path.
  auto deleted = ChainsOf({Rm("f", 2, 12, {3})});
  base::Result<mergedPathsResult> noParent =
      resolveMergedPaths(kCtx, f.env, {PathOf({{4, "f"}})}, *unmerged, *deleted, f.writer);
  // The path holds 4, but the message gives the original, 3.
  EXPECT_EQ(noParent.error().Message(), base::Format("Couldn't find valid merged parent path for %v", P(3)));

  // A merged node the search cannot find.
  auto kept = ChainsOf({Create("g", 2, 12)});
  base::Result<mergedPathsResult> notFound =
      resolveMergedPaths(kCtx, f.env, {PathOf({{5, "a"}, {4, "f"}})}, *unmerged, *kept, f.writer);
  EXPECT_TRUE(base::isType<NodeNotFoundError>(notFound.error())) << notFound.error().Message();
}

TEST(MergedPathsTest, DeletedDirectoryChangedOnBothSides) {
  RunFixture f;
  // The unmerged side changed d (2) and then removed it; the merged side
  // changed d too.
  auto unmerged = ChainsOf({Up(Create("x", 2, 5), {{1, 6}}), Rm("d", 6, 7, {5})});
  auto merged = ChainsOf({Up(Create("y", 2, 12), {{1, 11}})});
  f.blocks.search.paths[P(12)] = PathOf({{11, ""}, {12, "d"}});
  // No unmerged paths are passed in, so the result comes entirely from the scan over the chains.
  base::Result<mergedPathsResult> r = resolveMergedPaths(kCtx, f.env, {}, *unmerged, *merged, f.writer);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->newUnmergedPaths.size(), 1u);
  EXPECT_EQ(r->newUnmergedPaths[0].tailPointer(), P(5));
  // The key is the directory's last unmerged pointer, 5, while the path holds merged pointers.
  EXPECT_EQ(r->mergedPaths.at(P(5)).nodes, PathOf({{11, ""}, {12, "d"}}).nodes);
  // The merged chain at the found path learns it as its ops' final path.
  EXPECT_EQ(merged->chainByOriginal(P(2))->ops[0]->getFinalPath().nodes, PathOf({{11, ""}, {12, "d"}}).nodes);
}

TEST(MergedPathsTest, NothingToResolve) {
  RunFixture f;
  auto unmerged = ChainsOf({});
  auto merged = ChainsOf({});
  base::Result<mergedPathsResult> r = resolveMergedPaths(kCtx, f.env, {}, *unmerged, *merged, f.writer);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->mergedPaths.empty());
  // With no paths and no shared directories the call returns before it searches.
  EXPECT_TRUE(f.blocks.search.asked.empty());
}

}  // namespace
}  // namespace libtarn
