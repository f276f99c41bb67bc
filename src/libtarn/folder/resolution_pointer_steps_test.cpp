/*
 * Checks the pointer steps on small hand-built chains, where a number stands for a pointer and
 * expected results can be traced by eye. AddChain and ResWith build the input, and the tests then
 * inspect both the returned map and the ops, since the calls edit those in place. Owed unrefs are
 * looked for after the first slot, which holds the revision's own resolutionOp.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/folder/resolution_pointers.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/sync_op.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using testing::PointerTo;

using base::testing::kCtx;

// Registers one shared chain under both its ends. The `originals` entry is made only when the ends
// differ, so for a chain such as 5, 5 keepKnownUpdates has to recognise the pointer through
// byOriginal.
std::shared_ptr<crChain> AddChain(crChains& chains, uint8_t original, uint8_t mostRecent) {
  auto chain = std::make_shared<crChain>();
  chain->original = PointerTo(original);
  chain->mostRecent = PointerTo(mostRecent);
  chains.byOriginal[chain->original] = chain;
  chains.byMostRecent[chain->mostRecent] = chain;
  if (original != mostRecent) chains.originals[chain->mostRecent] = chain->original;
  return chain;
}

std::shared_ptr<resolutionOp> ResWith(std::vector<std::pair<uint8_t, uint8_t>> updates) {
  auto res = std::make_shared<resolutionOp>();
  for (auto [from, to] : updates) res->Updates.push_back({PointerTo(from), PointerTo(to)});
  return res;
}

// Makes comparisons ignore order, which matters because owed unrefs can come from walks over
// unordered containers; duplicates are folded too.
std::set<std::string> Texts(const std::vector<BlockPointer>& ptrs) {
  std::set<std::string> texts;
  for (const BlockPointer& p : ptrs) texts.insert(p.String());
  return texts;
}

struct stepsFixture {
  logger::Null log;
  crChains u, m;
  BlockPointerSet newBlocks;
};

// The update 2->9 ends the unmerged chain 1->2, so its Unref moves to 3, the end of the merged
// chain 1->3. No chain knows 50, so 50->51 survives only as a ref.
TEST(ResolutionPointerStepsTest, ResOpUpdatesMoveToTheMergedMostRecent) {
  stepsFixture f;
  AddChain(f.u, 1, 2);
  AddChain(f.m, 1, 3);
  auto res = ResWith({{2, 9}, {50, 51}});
  opsList ops{res};
  auto updates = updateResolutionPointers(kCtx, f.log, ops, f.u, f.m, f.newBlocks);
  ASSERT_TRUE(updates.ok()) << updates.error().Message();
  // All three names of the node lead to the new block: its original and the most recent pointer of
  // each branch.
  for (uint8_t from : {1, 2, 3}) EXPECT_EQ(updates->at(PointerTo(from)), PointerTo(9)) << int(from);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].get(), res.get());
  EXPECT_EQ(res->Updates, (std::vector<blockUpdate>{{PointerTo(3), PointerTo(9)}}));
  EXPECT_EQ(res->Refs(), std::vector<BlockPointer>{PointerTo(51)}) << "an update of an unknown block is a ref";
}

// The ops are walked from the back, so 5->7 is recorded first and the sync to 6 finds 5 already
// mapped.
TEST(ResolutionPointerStepsTest, TheLastSyncOfAFileWins) {
  stepsFixture f;
  AddChain(f.u, 5, 5);  // the file's chain, not created here
  auto first = *newSyncOp(PointerTo(5));
  first->File.Ref = PointerTo(6);
  auto second = *newSyncOp(PointerTo(5));
  second->File.Ref = PointerTo(7);
  auto res = ResWith({});
  opsList ops{first, second, res};
  auto updates = updateResolutionPointers(kCtx, f.log, ops, f.u, f.m, f.newBlocks);
  ASSERT_TRUE(updates.ok());
  EXPECT_EQ(updates->at(PointerTo(5)), PointerTo(7));
  EXPECT_EQ(res->Updates, (std::vector<blockUpdate>{{PointerTo(5), PointerTo(7)}}));
  ASSERT_EQ(ops.size(), 3u);
  // ops[1] is the first sync, moved behind the resolutionOp. Its File was 5->6, and both sides now
  // name 7, the block that the map gives for 5.
  EXPECT_EQ(static_cast<const syncOp&>(*ops[1]).File, (blockUpdate{PointerTo(7), PointerTo(7)}));
}

// Two sources of owed unrefs meet here: 41 comes from the rm in the deleted directory 40, which
// has no merged chain, and 63 from the earlier update 62->63.
TEST(ResolutionPointerStepsTest, OwedUnrefs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> doNotUnref;
    std::vector<uint8_t> wantUnrefs;
  };
  const std::vector<Case> cases = {
      {"a directory deleted only here and a dead earlier update", {}, {41, 63}},
      {"unless they must not be", {41, 63}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stepsFixture f;
    // Directory 40 deleted on the unmerged branch, with an rm of its entry 41.
    auto dir = AddChain(f.u, 40, 40);
    dir->ops.push_back(*newRmOp("x", PointerTo(40)));
    dir->ops.back()->AddUnrefBlock(PointerTo(41));
    f.u.deletedOriginals.insert(PointerTo(40));
    // An earlier attempt's update to a put block is carried, one to a block
    // of no chain is unreferenced.
    f.u.resOps.push_back(ResWith({{60, 61}, {62, 63}}));
    // This alone gets 60->61 carried, as no chain ends at 61.
    f.newBlocks.insert(PointerTo(61));
    for (uint8_t s : c.doNotUnref) f.u.doNotUnrefPointers.insert(PointerTo(s));

    // Starts without updates, so whatever it holds afterwards was carried over from the earlier
    // op.
    auto res = ResWith({});
    opsList ops{res};
    auto updates = updateResolutionPointers(kCtx, f.log, ops, f.u, f.m, f.newBlocks);
    ASSERT_TRUE(updates.ok());
    EXPECT_EQ(res->Updates, (std::vector<blockUpdate>{{PointerTo(60), PointerTo(61)}}));
    std::vector<BlockPointer> owed;
    // Index 0 is res itself. When both pointers are protected no further op is appended, and the
    // loop body does not run.
    for (size_t i = 1; i < ops.size(); ++i) {
      owed.insert(owed.end(), ops[i]->Unrefs().begin(), ops[i]->Unrefs().end());
    }
    std::vector<BlockPointer> want;
    for (uint8_t s : c.wantUnrefs) want.push_back(PointerTo(s));
    EXPECT_EQ(Texts(owed), Texts(want));
  }
}

// Of the three refs only 70 moves: 71 is in the deleted list and 72 is not a block change pointer.
// The unref 73 is handed on regardless.
TEST(ResolutionPointerStepsTest, EarlierResolutionOpsHandTheirUnrefsOn) {
  logger::Null log;
  crChains u;
  auto earlier = ResWith({});
  earlier->AddRefBlock(PointerTo(70));  // stored changes, kept
  earlier->AddRefBlock(PointerTo(71));  // stored changes, being deleted
  earlier->AddRefBlock(PointerTo(72));  // an ordinary ref
  earlier->AddUnrefBlock(PointerTo(73));
  u.resOps.push_back(earlier);
  u.blockChangePointers = {PointerTo(70), PointerTo(71)};
  // The list ends in a sync, so the first owed unref appends a new resolutionOp, which the second
  // then reuses.
  opsList ops{*newSyncOp(PointerTo(1))};
  unrefEarlierResolutionOps(kCtx, log, ops, u, {PointerTo(71).ID});
  EXPECT_EQ(earlier->Refs(), (std::vector<BlockPointer>{PointerTo(71), PointerTo(72)}));
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(Texts(ops[1]->Unrefs()), Texts({PointerTo(70), PointerTo(73)}));

  // A list ending in a sync is refused before the chains are consulted, so passing `u` for both
  // branches is fine.
  opsList notRes{*newSyncOp(PointerTo(1))};
  auto refused = updateResolutionPointers(kCtx, log, notRes, u, u, {});
  EXPECT_FALSE(refused.ok());
}

}  // namespace
}  // namespace libtarn
