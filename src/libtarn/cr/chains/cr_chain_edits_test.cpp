/*
 * Builds chains from short lists of ops on small numbered pointers and checks the lookups and
 * edits made on them, the path search and the summary. In an op such as a create from 10 to 11,
 * the first number is the pointer before the change and the second the one after, so ops whose
 * numbers join up share one chain. Several tests go on changing the same chains, so later
 * expectations in them depend on the earlier steps.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/chains/testing/fake_path_search.h"
#include "libtarn/cr/chains/testing/op_builders.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/errors/errors.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/node/node_cache_standard.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/resolution_op.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using namespace testing;  // NOLINT: the builders read as a small language.

using base::testing::kCtx;

TEST(CrChainEditsTest, Lookups) {
  // Both creates extend one chain, from 10 over 11 to 12, so 10 is known only as an original and
  // 12 only as a most recent pointer.
  auto chains = ChainsOf({Create("a", 10, 11), Create("b", 11, 12)});
  EXPECT_EQ(*chains->originalFromMostRecent(P(12)), P(10));
  EXPECT_EQ(*chains->mostRecentFromOriginal(P(10)), P(12));
  EXPECT_TRUE(base::isType<NoChainFoundError>(chains->originalFromMostRecent(P(10)).error()));
  EXPECT_TRUE(base::isType<NoChainFoundError>(chains->mostRecentFromOriginal(P(12)).error()));
  EXPECT_EQ(chains->originalFromMostRecentOrSame(P(99)), P(99));
  EXPECT_EQ(chains->mostRecentFromOriginalOrSame(P(99)), P(99));
}

TEST(CrChainEditsTest, ChangeOriginalMovesTheChainAndItsMarks) {
  auto chains = ChainsOf({Create("a", 10, 11), Create("b", 20, 21), Rename("x", 30, 31, "y", 40, 41, 50)});
  chains->createdOriginals.insert(P(10));
  chains->deletedOriginals.insert(P(20));

  ASSERT_FALSE(chains->changeOriginal(P(10), P(15)));
  EXPECT_EQ(chains->chainByOriginal(P(15))->original, P(15));
  EXPECT_FALSE(chains->chainByOriginal(P(10)));
  EXPECT_EQ(chains->originals.at(P(10)), P(15));
  // A created chain's mark is dropped, not moved.
  EXPECT_FALSE(chains->createdOriginals.contains(P(10)));
  EXPECT_FALSE(chains->createdOriginals.contains(P(15)));

  ASSERT_FALSE(chains->changeOriginal(P(20), P(25)));
  EXPECT_FALSE(chains->deletedOriginals.contains(P(20)));
  EXPECT_TRUE(chains->deletedOriginals.contains(P(25)));

  // The renamed entry 50 has no chain of its own; give it one to move.
  ASSERT_FALSE(chains->makeChainForOp(Sync(50, 51, 0, 5)));
  // The sync gave 50 a chain ending at 51; without a chain changeOriginal would stop with
  // NoChainFoundError before it reached the rename record.
  ASSERT_FALSE(chains->changeOriginal(P(50), P(55)));
  EXPECT_FALSE(chains->renamedOriginals.contains(P(50)));
  EXPECT_EQ(chains->renamedOriginals.at(P(55)).newName, "y");

  base::Error missing = chains->changeOriginal(P(99), P(98));
  EXPECT_TRUE(base::isType<NoChainFoundError>(missing)) << missing.Message();
  // By now 15 and 25 are both originals, from the moves above. The refusal comes before any
  // change, so the chain at 15 is still found.
  base::Error taken = chains->changeOriginal(P(15), P(25));
  EXPECT_EQ(taken.Message(), base::Format("crChains.changeOriginal: New original %v already exists", P(25)));
  EXPECT_TRUE(chains->chainByOriginal(P(15)));
}

TEST(CrChainEditsTest, CopyOpRevertsBeforePointersToOriginals) {
  // Gives a file chain 1 to 2 to 3 and a directory chain 10 to 11 to 12 to 13. The setAttr moves
  // the directory's pointer from 12 to 13 but is listed in the file's chain.
  auto chains = ChainsOf({Sync(1, 2, 0, 5), Sync(2, 3, 5, 5), Create("a", 10, 11), Create("b", 11, 12),
                          SetAttr("f", 12, 13, attrChange::Mtime, 3)});

  OpPtr sync = chains->copyOpAndRevertUnrefsToOriginals(Sync(3, 4, 0, 1));
  EXPECT_EQ(static_cast<const syncOp&>(*sync).File.Unref, P(1));
  EXPECT_EQ(static_cast<const syncOp&>(*sync).File.Ref, P(4));

  // Pointer 12 is in the middle of the directory chain, so originals knows it although no chain
  // ends there now. The op passed in must keep 12, as the change belongs to the copy.
  auto rm = Rm("a", 12, 14);
  OpPtr rmCopy = chains->copyOpAndRevertUnrefsToOriginals(rm);
  EXPECT_NE(rmCopy.get(), rm.get());
  EXPECT_EQ(static_cast<const rmOp&>(*rmCopy).Dir.Unref, P(10));
  EXPECT_EQ(rm->Dir.Unref, P(12));

  OpPtr attr = chains->copyOpAndRevertUnrefsToOriginals(SetAttr("f", 13, 14, attrChange::Ex, 3));
  EXPECT_EQ(static_cast<const setAttrOp&>(*attr).Dir.Unref, P(10));
  EXPECT_EQ(static_cast<const setAttrOp&>(*attr).File, P(1));

  OpPtr rename = chains->copyOpAndRevertUnrefsToOriginals(Rename("x", 13, 15, "y", 3, 16, 2));
  const auto& ro = static_cast<const renameOp&>(*rename);
  EXPECT_EQ(ro.OldDir.Unref, P(10));
  EXPECT_EQ(ro.NewDir.Unref, P(1));
  EXPECT_EQ(ro.Renamed, P(1));

  auto gc = std::make_shared<GCOp>();
  EXPECT_EQ(chains->copyOpAndRevertUnrefsToOriginals(gc).get(), gc.get());
  EXPECT_FALSE(chains->copyOpAndRevertUnrefsToOriginals(std::make_shared<resolutionOp>()));
}

TEST(CrChainEditsTest, MakeChainForNewOp) {
  auto chains = ChainsOf({Create("a", 10, 11)});

  // An op made on the node at 11, as the resolution makes them.
  auto co = *newCreateOp("b", P(11), EntryType::File);
  co->AddSelfUpdate(P(11));
  // Pointer 11 is the end of the chain that began at 10, so the op joins that chain rather than
  // starting one. Its Dir is changed for the call and must read 11 to 11 again afterwards.
  ASSERT_FALSE(chains->makeChainForNewOp(P(11), co));
  EXPECT_EQ(OpTexts(*chains, 10), (std::vector<std::string>{"create a (FILE)", "create b (FILE)"}));
  EXPECT_EQ(co->Dir, (blockUpdate{P(11), P(11)}));

  // A rename on a node without a chain leaves a chain holding only it.
  auto ro = *newRenameOp("x", P(30), "y", P(30), P(40), EntryType::File);
  ro->AddSelfUpdate(P(30));
  ASSERT_FALSE(chains->makeChainForNewOp(P(30), ro));
  std::shared_ptr<crChain> chain = chains->chainByMostRecent(P(30));
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->ops.size(), 1u);
  // Comparing addresses shows that the placeholder create is gone and that the rename itself, not
  // an rm and a create made from it, is stored.
  EXPECT_EQ(chain->ops[0].get(), ro.get());

  // makeChainForOp passes over a GC op without error, but here it is refused.
  base::Error unknown = chains->makeChainForNewOp(P(11), std::make_shared<GCOp>());
  EXPECT_EQ(unknown.Message(), "Couldn't make chain with unknown operation " + GCOp().String());
  // An op without a before-pointer cannot be pointed at the target; it is
  // left as it was.
  auto bare = std::make_shared<createOp>();
  // The empty Unref would become the Ref of the temporary update, so makeBlockUpdate fails and Dir
  // is not overwritten.
  EXPECT_EQ(chains->makeChainForNewOp(P(11), bare).Message(), "setRef called with nil ptr");
  EXPECT_TRUE(bare->Dir.IsZero());
}

TEST(CrChainEditsTest, ChainQueries) {
  // The setAttr names file 3, the end of the sync chain, so it lands beside the syncs and the
  // directory chain at 10 stays without ops.
  auto chains = ChainsOf({Sync(1, 2, 0, 10), Sync(2, 3, 20, 0), SetAttr("f", 10, 11, attrChange::Ex, 3)}, {1});
  std::shared_ptr<crChain> file = chains->chainByOriginal(P(1));
  EXPECT_TRUE(file->hasSyncOp());
  EXPECT_TRUE(file->hasSetAttrOp());
  // The truncate at 20 lies beyond the write of 0 to 10, so neither absorbs the other and two
  // ranges remain.
  const std::vector<WriteRange> writes = file->getCollapsedWriteRange();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].Off, 20u);
  EXPECT_TRUE(writes[1].isTruncate());

  file->removeSyncOps();
  EXPECT_EQ(OpTexts(*chains, 1), (std::vector<std::string>{"setAttr f (ex)"}));
  EXPECT_FALSE(file->hasSyncOp());

  // A directory chain has no write ranges even with a sync in it.
  std::shared_ptr<crChain> dir = chains->chainByOriginal(P(10));
  dir->ops.push_back(Sync(5, 6, 0, 1));
  EXPECT_TRUE(dir->getCollapsedWriteRange().empty());
  EXPECT_FALSE(dir->hasSetAttrOp());
}

TEST(CrChainEditsTest, GetPaths) {
  // 10: root; 20: directory under it; 30: created inside the revisions; 40:
  // deleted; 50: no longer reachable.
  auto build = [] {
    auto chains = ChainsOf({Create("d", 10, 11), Create("e", 20, 21), Create("n", 30, 31), Create("g", 40, 41),
                            Create("h", 50, 51)});
    chains->createdOriginals.insert(P(30));
    chains->deletedOriginals.insert(P(40));
    return chains;
  };
  FakePathSearch search;
  // Paths are keyed by most recent pointers, so the chain that began at 20 is found under 21.
  // Pointers 41 and 51 get no path.
  search.paths[P(11)] = PathOf({{11, ""}});
  search.paths[P(21)] = PathOf({{11, ""}, {21, "d"}});
  search.paths[P(31)] = PathOf({{11, ""}, {21, "d"}, {31, "n"}});
  logger::Null log;

  for (bool includeCreated : {false, true}) {
    SCOPED_TRACE(includeCreated);
    // The chains are built anew for each round because getPaths erases the unreachable chain and
    // stores paths in the ops.
    auto chains = build();
    base::Result<std::vector<path>> paths = chains->getPaths(kCtx, search, log, nullptr, includeCreated);
    ASSERT_TRUE(paths.ok()) << paths.error().Message();
    std::vector<BlockPointer> tails;
    for (const path& p : *paths) tails.push_back(p.tailPointer());
    std::vector<BlockPointer> want = {P(21), P(11)};
    if (includeCreated) want.insert(want.begin(), P(31));
    EXPECT_EQ(tails, want);

    for (const BlockPointer& asked : search.asked.back()) EXPECT_NE(asked, P(41));
    // The unreachable chain is gone from both maps; the deleted one stays.
    EXPECT_FALSE(chains->chainByOriginal(P(50)));
    EXPECT_FALSE(chains->chainByMostRecent(P(51)));
    EXPECT_TRUE(chains->chainByOriginal(P(40)));
    EXPECT_EQ(chains->chainByOriginal(P(20))->ops[0]->getFinalPath(), search.paths[P(21)]);
    EXPECT_EQ(chains->chainByOriginal(P(30))->ops[0]->getFinalPath().nodes.empty(), !includeCreated);
  }

  search.failWith = base::NewError("search failed");
  EXPECT_EQ(build()->getPaths(kCtx, search, log, nullptr, false).error().Message(), "search failed");
}

TEST(CrChainEditsTest, Summary) {
  auto chains = ChainsOf({Create("a", 10, 11), Create("b", 11, 12), Sync(1, 2, 0, 3)});
  std::shared_ptr<NodeCache> cache = newNodeCacheStandard(FolderBranch{}, std::make_shared<logger::Null>());
  // Only 12, the end of the directory chain, is put in the cache, so the chain ending at 2 has no
  // node to give a path.
  std::shared_ptr<Node> root = *cache->GetOrCreate(P(12), "root", nullptr);

  std::vector<crChainSummary> summaries = chains->summary(*cache);
  ASSERT_EQ(summaries.size(), 2u);
  // Nothing here relies on the order of the summaries; the two creates and the single sync are
  // told apart by their op count.
  for (const crChainSummary& s : summaries) {
    if (s.Ops.size() == 2) {
      EXPECT_EQ(s.Ops, (std::vector<std::string>{"create a (FILE)", "create b (FILE)"}));
      EXPECT_EQ(s.Path, cache->PathFromNode(*root).String());
    } else {
      EXPECT_EQ(s.Path, base::Format("Unknown path: %v", P(2)));
    }
  }
}

}  // namespace
}  // namespace libtarn
