/*
 * Exercises the byte accounting of a prepared revision against a merged head, first the recount
 * alone and then the whole driver with its deletions. A shared fixture holds one pointer for each
 * way a size can be found or skipped, with sizes chosen so that the totals show which were
 * counted. The recorded fetch calls prove which sizes were asked for. Each test holds the
 * prepper's cache lock while calling into it.
 */
#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/folder/testing/prepper_fixture.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

using testing::PointerTo;
using testing::PrepperFixture;

using base::testing::kCtx;

// Works on a deep copy, so the fixture's own head keeps its counters and one test can build
// several heads with different usages.
ImmutableRootMetadataPtr WithUsage(const PrepperFixture& f, uint64_t disk, uint64_t mdDisk) {
  auto md = std::make_shared<RootMetadata>(*f.head->md().deepCopy(*f.env.config->Codec()));
  md->SetDiskUsage(disk);
  md->SetMDDiskUsage(mdDisk);
  return std::make_shared<const ImmutableRootMetadata>(md, tarncrypto::VerifyingKey(), testing::MDIDOf(3),
                                                       base::Time::FromUnix(100), true);
}

std::shared_ptr<crChain> ChainOf(const BlockPointer& original, const BlockPointer& mostRecent) {
  auto c = std::make_shared<crChain>();
  c->original = original;
  c->mostRecent = mostRecent;
  return c;
}

BlockInfo InfoOf(uint8_t seed, uint32_t size) {
  BlockInfo info;
  // Assigns just the pointer part of the BlockInfo through its base class; the size is set
  // separately.
  static_cast<BlockPointer&>(info) = PointerTo(seed);
  info.EncodedSize = size;
  return info;
}

// Refs: a block readied in this update (size from the block) and a stored
// one (fetched). Unrefs: one of each kind the accounting tells apart.
struct usageFixture : PrepperFixture {
  usageFixture() {
    local->SetEncodedSize(11);
    bps.addNewBlock(PointerTo(1), local, {}, nullptr);
    // With no block attached, pointer 9 must not be taken for a local one. Its 3 bytes can come
    // only from the sizes below.
    bps.blockStates.push_back(blockState{PointerTo(9), nullptr, {}, nullptr, {}});  // a new reference only
    // Pointers 22 to 26 have no size here. Fetching one of the skipped ones would not necessarily
    // fail, as unrefs are ignorable, but it would change the pointer count in the recorded call.
    blocks->sizes = {{PointerTo(2), 30}, {PointerTo(9), 3}, {PointerTo(21), 40}};
    unmerged.createdOriginals.insert(PointerTo(23));
    unmerged.originals[PointerTo(24)] = PointerTo(99);
    merged.byOriginal[PointerTo(25)] = ChainOf(PointerTo(25), PointerTo(125));
    merged.deletedOriginals.insert(PointerTo(26));
    prepper->cacheBlockInfos(std::vector<BlockInfo>{InfoOf(20, 20)});
  }
  // The lock is held until the call returns, since the recount reads the cached infos. Errors are
  // returned for the test to judge.
  base::Error Run() {
    auto lock = prepper->lockCache();
    return prepper->updateResolutionUsageLockedCache(kCtx, nullptr, md, bps, unmerged, merged, mergedHead, refs,
                                                     unrefs);
  }

  std::shared_ptr<FileBlock> local = NewFileBlock();
  blockPutState bps;
  crChains unmerged, merged;
  // Member initializers run after the base class is built, so the fixture's head is ready to be
  // copied here.
  ImmutableRootMetadataPtr mergedHead = WithUsage(*this, 1000, 50);
  BlockPointerSet refs{PointerTo(1), PointerTo(2), PointerTo(9)};
  // 20 cached, 21 fetched, 22 missing on the server (ignorable), 23 created
  // on the unmerged branch, 24 not an original, 25 replaced and 26 removed
  // on the merged branch.
  BlockPointerSet unrefs{PointerTo(20), PointerTo(21), PointerTo(22), PointerTo(23),
                         PointerTo(24), PointerTo(25), PointerTo(26)};
};

TEST(ResolutionUsageLockedCacheTest, RecountsAgainstTheMergedHead) {
  usageFixture f;
  // Stale values that would show in the totals if the recount added to the counters instead of
  // resetting them.
  f.md->SetRefBytes(5000);
  f.md->SetUnrefBytes(5000);
  f.md->SetMDRefBytes(5000);
  ASSERT_FALSE(f.Run());
  // 11 from the local block, 30 and 3 fetched for pointers 2 and 9.
  EXPECT_EQ(f.md->RefBytes(), 11u + 30 + 3);
  // 20 from the cache and 40 fetched. Pointer 22 adds nothing, and 23 to 26 are skipped.
  EXPECT_EQ(f.md->UnrefBytes(), 20u + 40);
  EXPECT_EQ(f.md->DiskUsage(), 1000u + 44 - 60);
  EXPECT_EQ(f.md->MDRefBytes(), 0u);
  EXPECT_EQ(f.md->MDDiskUsage(), 50u);
  // The first batch holds 2 and 9, the second 21 and 22. The 7 ignorable pointers are all the
  // unrefs, including those never fetched.
  EXPECT_EQ(f.blocks->calls.Calls(),
            (std::vector<std::string>{"GetCleanEncodedBlocksSizeSum(2 ptrs, 0 ignorable)",
                                      "GetCleanEncodedBlocksSizeSum(2 ptrs, 7 ignorable)"}))
      << "one batch each; local and cached sizes are not fetched";
  EXPECT_EQ(f.Count("Ref'ing a total of 44 bytes"), 1u);
  EXPECT_EQ(f.Count("Unref'ing a total of 60 bytes"), 1u);
}

TEST(ResolutionUsageLockedCacheTest, Failures) {
  struct Case {
    std::string name;
    std::function<void(usageFixture&)> script;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a referenced block's size cannot be fetched", [](usageFixture& f) { f.blocks->sizes.erase(PointerTo(2)); },
       "no size for block " + PointerTo(2).String()},
      {"the block state fails",
       [](usageFixture& f) {
         f.blocks->calls.FailWith("GetCleanEncodedBlocksSizeSum", base::NewError("fetch failed"));
       },
       "fetch failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps a scripted failure from leaking into the next.
    usageFixture f;
    c.script(f);
    base::Error err = f.Run();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.message);
  }
}

TEST(ResolutionUsageLockedCacheTest, UnrefsBeyondTheUsageStopAtZero) {
  usageFixture f;
  f.mergedHead = WithUsage(f, 10, 0);
  // Without refs the usage stays at 10 before 60 bytes are taken off. The unref counter must still
  // report the full 60.
  f.refs.clear();
  ASSERT_FALSE(f.Run());
  EXPECT_EQ(f.md->UnrefBytes(), 60u);
  EXPECT_EQ(f.md->DiskUsage(), 0u);
  EXPECT_EQ(f.Count("using 0"), 1u);
}

TEST(ResolutionUsageAndPointersTest, DriverCountsAndDropsDeletedRefs) {
  struct Case {
    std::string name;
    bool squash;
    uint64_t ref, unref, disk;
  };
  const std::vector<Case> cases = {
      {"sync recounts", false, 7, 0, 1007},
      {"squash takes the unmerged usage", true, 200, 0, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepperFixture f;
    // The revision references one stored block and creates one on the
    // unmerged branch that it no longer uses: unflushed, it is deleted.
    auto sync = *newSyncOp(PointerTo(1));
    // Makes the file update point to itself, so it counts for nothing and pointer 2 is the one ref
    // this op adds.
    sync->File.Ref = PointerTo(1);
    sync->AddRefBlock(PointerTo(2));
    f.md->Data().Changes.Ops.insert(f.md->Data().Changes.Ops.begin(), sync);
    f.blocks->sizes = {{PointerTo(2), 7}};
    crChains unmerged, merged;
    // Both blocks have a chain and appear in no op, which makes them candidates for dropping. The
    // server then separates them: 30 is unflushed and gets deleted, 31 is flushed and gets
    // unreferenced.
    unmerged.createdOriginals = {PointerTo(30), PointerTo(31)};
    unmerged.byOriginal[PointerTo(30)] = ChainOf(PointerTo(30), PointerTo(30));
    unmerged.byOriginal[PointerTo(31)] = ChainOf(PointerTo(31), PointerTo(31));
    f.bserver->unflushed = {PointerTo(30).ID};
    // Must be at least the merged head's 50, or the squash case would fail its metadata check.
    f.md->SetMDDiskUsage(60);

    auto lock = f.prepper->lockCache();
    auto ids = f.prepper->updateResolutionUsageAndPointersLockedCache(
        kCtx, nullptr, f.md, blockPutState{}, unmerged, merged, WithUsage(f, 1200, 50), WithUsage(f, 1000, 50),
        c.squash);
    ASSERT_TRUE(ids.ok()) << ids.error().Message();
    EXPECT_EQ(*ids, std::vector<tarnblock::ID>{PointerTo(30).ID});
    EXPECT_EQ(f.md->RefBytes(), c.ref);
    // Stays 0 although 31 is unreferenced, because that unref is added after the bytes are
    // counted.
    EXPECT_EQ(f.md->UnrefBytes(), c.unref);
    EXPECT_EQ(f.md->DiskUsage(), c.disk);
    // The flushed one is unreferenced by the final resolutionOp.
    EXPECT_EQ(f.lastOp().kind(), OpKind::Resolution);
    EXPECT_EQ(f.lastOp().Unrefs(), std::vector<BlockPointer>{PointerTo(31)});
    EXPECT_EQ(f.Count(base::Format("New md byte usage: %d ref, %d unref, %d total usage (previously 1000)", c.ref,
                                   c.unref, c.disk)),
              1u);
  }
}

TEST(ResolutionUsageAndPointersTest, SquashWithShrunkMetadataFails) {
  PrepperFixture f;
  // Below the 50 of the merged head, so the squash must stop with an error that the driver passes
  // on unchanged. The disk usages of 100 and 80 would be fine by themselves.
  f.md->SetMDDiskUsage(10);
  crChains unmerged, merged;
  auto lock = f.prepper->lockCache();
  auto ids = f.prepper->updateResolutionUsageAndPointersLockedCache(
      kCtx, nullptr, f.md, blockPutState{}, unmerged, merged, WithUsage(f, 100, 50), WithUsage(f, 80, 50), true);
  ASSERT_FALSE(ids.ok());
  EXPECT_EQ(ids.error().Message(), "MD disk usage went down on unmerged branch: 10 vs 50");
}

}  // namespace
}  // namespace libtarn
