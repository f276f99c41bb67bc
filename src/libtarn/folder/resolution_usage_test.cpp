/*
 * Tests the accounting helpers one at a time, without a prepper: gathering refs and unrefs, the
 * squash counters, the clamped subtraction and the dropping of unused blocks. Ops and chains are
 * built by hand from seeded pointers, and a scripted block server decides which blocks count as
 * unflushed. Since the helpers edit ops and metadata in place, the checks look at both the
 * returned values and the objects passed in. Log output is captured to confirm the warnings.
 */
#include "libtarn/folder/resolution_usage.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/sync_op.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"

namespace libtarn {
namespace {

using testing::PointerTo;

using base::testing::kCtx;


struct logFixture {
  // Declared before the logger, which is constructed from it; members are initialized in
  // declaration order.
  std::shared_ptr<logger::testing::RecordingSink> sink =
      std::make_shared<logger::testing::RecordingSink>(logger::testing::RecordingSink::OnFatal::kFailTest);
  logger::TestLogger log{sink};

  bool logged(std::string_view part) const { return sink->Contains(part); }
};

BlockPointerSet Ptrs(std::vector<uint8_t> seeds) {
  BlockPointerSet set;
  for (uint8_t s : seeds) set.insert(PointerTo(s));
  return set;
}

// Turns a list into a set of texts so that order does not matter, as dropped blocks are visited in
// the order of a set. Duplicates collapse, so this cannot show that a pointer was listed twice.
std::set<std::string> PointerTexts(const std::vector<BlockPointer>& ptrs) {
  std::set<std::string> texts;
  for (const BlockPointer& p : ptrs) texts.insert(p.String());
  return texts;
}

TEST(ResolutionUsageTest, CollectsRefsAndUnrefs) {
  logFixture f;
  crChains unmerged;
  unmerged.blockChangePointers = Ptrs({90});

  auto sync = *newSyncOp(PointerTo(1));
  sync->File.Ref = PointerTo(1);  // an update to itself counts for nothing
  // Referenced here and unreferenced by the create below, so 10 must end up among the unrefs
  // alone.
  sync->AddRefBlock(PointerTo(10));
  sync->AddRefBlock(PointerTo(90));
  auto create = *newCreateOp("a", PointerTo(2), EntryType::File);
  // Gives the create a real update 2 -> 3, which accounts for the 3 in the refs and the 2 in the
  // unrefs.
  create->Dir.Ref = PointerTo(3);
  create->AddUnrefBlock(PointerTo(10));
  create->AddUnrefBlock(PointerTo(11));
  opsList ops{sync, create};

  resolutionRefs r = collectResolutionRefs(kCtx, f.log, ops, unmerged);
  EXPECT_EQ(r.refs, Ptrs({3}));
  EXPECT_EQ(r.unrefs, Ptrs({2, 10, 11}));
  // Cancelling the ref to 10 affects the collected set, not the op: the sync still lists it, and
  // only 90 is removed.
  EXPECT_EQ(sync->Refs(), std::vector<BlockPointer>{PointerTo(10)}) << "the stored changes' ref is dropped";
  EXPECT_TRUE(f.logged("Ignoring block change ptr"));
  EXPECT_TRUE(create->Unrefs().empty());
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[2]->kind(), OpKind::Resolution);
  // The two explicit unrefs have moved here from the create. The 2 from its directory update is
  // absent, because updates are counted without being moved.
  EXPECT_EQ(PointerTexts(ops[2]->Unrefs()), PointerTexts({PointerTo(10), PointerTo(11)}));
}

RootMetadata MD(uint64_t diskUsage, uint64_t mdDiskUsage) {
  RootMetadata md(std::make_shared<BareRootMetadataV3>(), nullptr);
  md.SetDiskUsage(diskUsage);
  md.SetMDDiskUsage(mdDiskUsage);
  return md;
}

TEST(ResolutionUsageTest, SquashCountsTheDifference) {
  struct Case {
    uint64_t unmerged, merged, mdOwn, mdMerged;
    uint64_t ref, unref, disk;
    std::string err;
  };
  const std::vector<Case> cases = {
      {100, 80, 5, 5, 20, 0, 100, ""},
      {80, 100, 5, 5, 0, 20, 80, ""},
      {80, 80, 7, 5, 0, 0, 80, ""},
      {80, 80, 4, 5, 0, 0, 80, "MD disk usage went down on unmerged branch: 4 vs 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unmerged);
    RootMetadata md = MD(0, c.mdOwn);
    // A stale value that a successful squash must clear.
    md.SetMDRefBytes(9);
    // The unmerged head is given a metadata usage of 0 throughout, so the passing rows show that
    // the check reads md's own value, not that head's.
    base::Error err = setSquashUsage(md, MD(c.unmerged, 0), MD(c.merged, c.mdMerged));
    // Checked ahead of the error because the three counters are already written when the metadata
    // check fails.
    EXPECT_EQ(md.RefBytes(), c.ref);
    EXPECT_EQ(md.UnrefBytes(), c.unref);
    EXPECT_EQ(md.DiskUsage(), c.disk);
    if (!c.err.empty()) {
      EXPECT_EQ(err.Message(), c.err);
      continue;
    }
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(md.MDDiskUsage(), c.mdMerged);
    EXPECT_EQ(md.MDRefBytes(), 0u);
  }
}

TEST(ResolutionUsageTest, DiskUsageStopsAtZero) {
  struct Case {
    uint64_t usage, unref, want;
    bool warned;
  };
  // The middle row is the boundary: 30 taken from 30 reaches 0 without a warning, while 30 from 10
  // is cut off at 0 and logged.
  for (const Case& c : std::vector<Case>{{100, 30, 70, false}, {30, 30, 0, false}, {10, 30, 0, true}}) {
    SCOPED_TRACE(c.usage);
    logFixture f;
    RootMetadata md = MD(c.usage, 0);
    subtractDiskUsage(kCtx, f.log, md, c.unref);
    EXPECT_EQ(md.DiskUsage(), c.want);
    EXPECT_EQ(f.logged("using 0"), c.warned);
  }
}

// IsUnflushed answered per block: listed blocks are still local only, one
// block may fail.
class scriptedBlockServer : public testing::FakeBlockServer {
 public:
  BlockPointerSet unflushed;
  tarnblock::ID failing;
  // Filled before the failure check, so a query that fails is recorded as well.
  std::vector<std::string> asked;

  base::Result<bool> IsUnflushed(const base::Context&, const tlf::ID&, const tarnblock::ID& id) override {
    asked.push_back(id.String());
    if (id == failing) return base::Errorf("cannot tell");
    for (const BlockPointer& p : unflushed) {
      // Compares block IDs alone, since the call receives no full pointer.
      if (p.ID == id) return true;
    }
    return false;
  }
};

TEST(ResolutionUsageTest, DropsDeletedRefs) {
  // 2 is a later pointer of 1; 3 was created with a chain, 4 without one;
  // 5 holds stored changes; 6 and 7 are owed unrefs, 7 must never be.
  crChains unmerged;
  unmerged.originals[PointerTo(2)] = PointerTo(1);
  unmerged.createdOriginals = Ptrs({3, 4, 5});
  // An empty chain is enough, as only its presence under the pointer is looked at.
  unmerged.byOriginal[PointerTo(3)] = std::make_shared<crChain>();
  unmerged.blockChangePointers = Ptrs({5});
  unmerged.toUnrefPointers = Ptrs({6, 7});
  unmerged.doNotUnrefPointers = Ptrs({7});

  // Each scenario needs its own ops because dropDeletedRefs edits them. The rm unreferences 2,
  // which may get deleted, and 9, which the chains do not know and which must be left alone.
  auto makeOps = [] {
    auto rm = *newRmOp("gone", PointerTo(20));
    rm->AddUnrefBlock(PointerTo(2));
    rm->AddUnrefBlock(PointerTo(9));
    return opsList{rm};
  };

  {
    logFixture f;
    scriptedBlockServer bserver;
    bserver.unflushed = Ptrs({2, 5});
    opsList ops = makeOps();
    // With nothing referenced, the candidates are 2, 3, 5, 6 and 7. Block 4 has no chain, and 7 is
    // passed over before the server is asked, which leaves four queries.
    auto ids = dropDeletedRefs(kCtx, f.log, ops, {}, unmerged, bserver, tlf::ID{});
    ASSERT_TRUE(ids.ok()) << ids.error().Message();
    std::set<std::string> got;
    for (const auto& id : *ids) got.insert(id.String());
    EXPECT_EQ(got, (std::set<std::string>{PointerTo(2).ID.String(), PointerTo(5).ID.String()}));
    EXPECT_EQ(bserver.asked.size(), 4u) << "2, 3, 5 and 6";
    // Block 2 is unflushed and will be deleted, so its unref is taken back out of the rm.
    EXPECT_EQ(ops[0]->Unrefs(), std::vector<BlockPointer>{PointerTo(9)}) << "deleted blocks are not unreferenced";
    ASSERT_EQ(ops.size(), 2u);
    // The flushed remainder, 3 and 6, goes to a new resolution op at the end.
    EXPECT_EQ(PointerTexts(ops[1]->Unrefs()), PointerTexts({PointerTo(3), PointerTo(6)}));
    EXPECT_TRUE(f.logged("Unreferencing dropped block"));
  }
  {
    // Referenced pointers are still in use.
    logFixture f;
    scriptedBlockServer bserver;
    opsList ops = makeOps();
    // References to 2 and 3 remove them from the candidates. Block 5 holds stored changes and 6 is
    // an owed unref, so neither depends on these sets.
    resolutionRefs inUse{Ptrs({2, 3}), {}};
    auto ids = dropDeletedRefs(kCtx, f.log, ops, inUse, unmerged, bserver, tlf::ID{});
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(bserver.asked.size(), 2u) << "5 and 6";
  }
  {
    logFixture f;
    scriptedBlockServer bserver;
    // One failed answer must fail the whole call, with the server's error passed through as it is.
    bserver.failing = PointerTo(6).ID;
    opsList ops = makeOps();
    auto ids = dropDeletedRefs(kCtx, f.log, ops, {}, unmerged, bserver, tlf::ID{});
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error().Message(), "cannot tell");
  }
}

}  // namespace
}  // namespace libtarn
