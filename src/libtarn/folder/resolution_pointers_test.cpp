/*
 * Checks the pointer rewriting applied to an op list before a revision is put: collapsing chained
 * pointer updates, collecting owed unrefs in a trailing resolution op, and fixing the pointers
 * inside each kind of op. Pointers are made from small seeds, so every case reads as moves between
 * numbers. The functions under test edit their map or ops in place, so the tests inspect the same
 * objects they passed in.
 */
#include "libtarn/folder/resolution_pointers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "libtarn/data/testing/values.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

using testing::PointerTo;

using seedMap = std::vector<std::pair<uint8_t, uint8_t>>;

// A later pair with the same source overwrites an earlier one, so the seeds in a case need
// distinct sources.
pointerUpdates MapOf(const seedMap& seeds) {
  pointerUpdates m;
  for (auto [from, to] : seeds) m[PointerTo(from)] = PointerTo(to);
  return m;
}

TEST(ResolutionPointersTest, ConsolidatesChainsOfUpdatesInAnyOrder) {
  struct Case {
    const char* name;
    seedMap in;
    seedMap want;
  };
  const std::vector<Case> cases = {
      {"two links", {{1, 2}, {2, 3}}, {{1, 3}}},
      {"three links", {{1, 2}, {2, 3}, {3, 4}}, {{1, 4}}},
      {"independent chains", {{1, 2}, {2, 3}, {5, 6}, {7, 8}, {8, 9}}, {{1, 3}, {5, 6}, {7, 9}}},
      {"two chains into one end", {{1, 3}, {2, 3}, {3, 4}}, {{1, 4}, {2, 4}}},
      {"a self update stays", {{1, 1}, {2, 3}}, {{1, 1}, {2, 3}}},
      {"a closed cycle stays", {{1, 2}, {2, 1}}, {{1, 2}, {2, 1}}},
      {"a chain into a cycle ends at its first repeat", {{9, 1}, {1, 2}, {2, 1}}, {{9, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seedMap order = c.in;
    // std::next_permutation steps through orders lexicographically and stops after the last one,
    // so starting from sorted input is what makes the loop reach all of them. The five distinct
    // links of "independent chains" give 120 orders, each run with both bucket counts.
    std::sort(order.begin(), order.end());
    // Every insertion order, with small and large bucket counts.
    do {
      for (size_t buckets : {1, 64}) {
        pointerUpdates m;
        // Reserving before the inserts varies the bucket layout, and with it the order in which
        // the map is iterated. The result must not depend on that order.
        m.reserve(buckets);
        // The map is rebuilt on every pass because consolidation changes it in place.
        for (auto [from, to] : order) m[PointerTo(from)] = PointerTo(to);
        consolidatePointerUpdates(m);
        EXPECT_EQ(m, MapOf(c.want));
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST(ResolutionPointersTest, AddsUnrefsToTheFinalResolutionOp) {
  BlockPointer other = PointerTo(5);
  // Same block as PointerTo(5) but another reference nonce, so the two pointers compare unequal.
  // The first call below therefore passes only if the match is made on the block rather than on
  // the whole pointer.
  other.Context.RefNonce = testing::NonceOf(9);

  opsList ops{*newSyncOp(PointerTo(1))};
  addUnrefToFinalResOp(ops, PointerTo(5), {other});
  EXPECT_EQ(ops.size(), 1u) << "a do-not-unref pointer to the same block keeps the list";

  // Block 6 is not in the do-not-unref set, so a resolution op is appended to hold it. The call
  // for 7 must then reuse that op, which is why the list ends at two entries and not three.
  addUnrefToFinalResOp(ops, PointerTo(6), {other});
  addUnrefToFinalResOp(ops, PointerTo(7), {});
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[1]->kind(), OpKind::Resolution);
  EXPECT_EQ(ops[1]->Unrefs(), (std::vector<BlockPointer>{PointerTo(6), PointerTo(7)}));
  EXPECT_TRUE(ops[0]->Unrefs().empty());
}

TEST(ResolutionPointersTest, FixesEveryKindsPointers) {
  // Chain 20 -> 21 in the chains; the map moves 10, 21 and 30 to new blocks.
  crChains chains;
  auto chain = std::make_shared<crChain>();
  chain->original = PointerTo(20);
  chain->mostRecent = PointerTo(21);
  chains.byOriginal[chain->original] = chain;
  chains.byMostRecent[chain->mostRecent] = chain;
  // Pointer 20 has no entry of its own here. It can reach 22 only by first going through the chain
  // to 21.
  const pointerUpdates updates = MapOf({{10, 11}, {21, 22}, {30, 31}});

  auto co = *newCreateOp("a", PointerTo(10), EntryType::File);
  co->AddRefBlock(PointerTo(20));
  co->Updates.push_back({PointerTo(40), PointerTo(41)});
  auto rm = *newRmOp("b", PointerTo(12));
  // Unrefs travel the other way from refs: the most recent pointer 21 must come back as the
  // chain's original, 20, even though the map has an entry for 21.
  rm->AddUnrefBlock(PointerTo(21));
  rm->Updates.push_back({PointerTo(40), PointerTo(41)});
  auto rn = *newRenameOp("x", PointerTo(10), "y", PointerTo(30), PointerTo(21), EntryType::File);
  // The 30 on the right has a map entry and 40 has none, so the kept update should become 40 ->
  // 31.
  rn->Updates.push_back({PointerTo(40), PointerTo(30)});
  auto so = *newSyncOp(PointerTo(30));
  so->Updates.push_back({PointerTo(40), PointerTo(41)});
  auto sa = *newSetAttrOp("c", PointerTo(10), attrChange::Mtime, PointerTo(21));
  auto res = std::make_shared<resolutionOp>();
  // Pointer 10 is in the map, but a resolution op's list is expected to survive, unlike those of
  // the create, rm and sync ops above.
  res->Updates.push_back({PointerTo(10), PointerTo(10)});

  base::Result<opsList> fixed = fixOpPointersForUpdate({co, rm, rn, so, sa, res}, updates, chains);
  ASSERT_TRUE(fixed.ok()) << fixed.error().Message();
  // Six ops go in and seven entries come out: the first slot is null and the ops follow in their
  // order. The entries share the objects passed in, so the checks below can read co, rm and the
  // others directly.
  ASSERT_EQ(fixed->size(), 7u);
  EXPECT_EQ((*fixed)[0], nullptr);
  EXPECT_EQ((*fixed)[1].get(), co.get());

  // A moved directory carries the new pointer on both sides, so 10 becomes 11 -> 11. Compare rm
  // below, whose 12 has no entry and whose Ref stays zero.
  const blockUpdate to11{PointerTo(11), PointerTo(11)};
  EXPECT_EQ(co->Dir, to11);
  EXPECT_EQ(co->RefBlocks, std::vector<BlockPointer>{PointerTo(22)}) << "original, most recent, then the map";
  EXPECT_TRUE(co->Updates.empty());
  EXPECT_EQ(rm->Dir, (blockUpdate{PointerTo(12), BlockPointer{}})) << "no entry: left alone";
  EXPECT_EQ(rm->UnrefBlocks, std::vector<BlockPointer>{PointerTo(20)});
  EXPECT_TRUE(rm->Updates.empty());
  EXPECT_EQ(rn->OldDir, to11);
  EXPECT_EQ(rn->NewDir, (blockUpdate{PointerTo(31), PointerTo(31)}));
  EXPECT_EQ(rn->Renamed, PointerTo(22));
  EXPECT_EQ(rn->Updates, (std::vector<blockUpdate>{{PointerTo(40), PointerTo(31)}})) << "a rename keeps its list";
  EXPECT_EQ(so->File, (blockUpdate{PointerTo(31), PointerTo(31)}));
  EXPECT_TRUE(so->Updates.empty());
  EXPECT_EQ(sa->Dir, to11);
  EXPECT_EQ(sa->File, PointerTo(22));
  EXPECT_EQ(res->Updates.size(), 1u) << "other kinds are left alone";

  auto toZero = *newSyncOp(PointerTo(50));
  // A map entry leading to a zero pointer must surface as an error from the whole call.
  const pointerUpdates toNothing{{PointerTo(50), BlockPointer{}}};
  base::Result<opsList> bad = fixOpPointersForUpdate({toZero}, toNothing, chains);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "setUnref called with nil ptr");
}

}  // namespace
}  // namespace libtarn
