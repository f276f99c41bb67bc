/*
 * Checks how a blockPutState is filtered and copied, and what finalizeBlocks leaves in the clean
 * cache. StateOf builds a state from bare pointers, and Pointers turns one back into a list, so
 * results are compared by pointer and order. The finalize tests first use a recording fake, to see
 * which puts are made and where they stop, and then the standard cache with small budgets, to see
 * which blocks survive. Sizes there are chosen so that 100-byte blocks fill a budget exactly.
 */
#include "libtarn/blocks/block_put_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/data/testing/values.h"

namespace libtarn {
namespace {

using libtarn::testing::FakeBlockCache;
using libtarn::testing::NonceOf;
using libtarn::testing::PointerTo;

// Names the same block as PointerTo(seed) but differs in its nonce. A nonzero nonce makes it an
// added reference, which finalizeBlocks skips.
BlockPointer WithNonce(uint8_t seed, uint8_t nonce) {
  BlockPointer p = PointerTo(seed);
  p.Context.RefNonce = NonceOf(nonce);
  return p;
}

// Each pointer gets its own empty directory block. Ready data and callback stay empty because
// neither removeOtherBps nor finalizeBlocks reads them.
blockPutState StateOf(const std::vector<BlockPointer>& ptrs) {
  blockPutState bps(ptrs.size());
  for (const BlockPointer& p : ptrs) bps.addNewBlock(p, std::make_shared<DirBlock>(), ReadyBlockData{}, nullptr);
  return bps;
}

std::vector<BlockPointer> Pointers(const blockPutState& bps) {
  std::vector<BlockPointer> out;
  for (const blockState& bs : bps.blockStates) out.push_back(bs.blockPtr);
  return out;
}

TEST(BlockPutStateTest, RemoveOtherBps) {
  const BlockPointer a = PointerTo(1), b = PointerTo(2), c = PointerTo(3), d = PointerTo(4);
  const struct {
    std::string name;
    std::vector<BlockPointer> other, left;
  } cases[] = {
      {"two shared", {d, b}, {a, c}},
      {"an empty state", {}, {a, b, c, d}},
      {"none shared", {PointerTo(5)}, {a, b, c, d}},
      {"the same block under another nonce is another pointer", {WithNonce(1, 9)}, {a, b, c, d}},
      {"all", {a, b, c, d}, {}},
  };
  for (const auto& k : cases) {
    blockPutState bps = StateOf({a, b, c, d});
    bps.removeOtherBps(StateOf(k.other));
    EXPECT_EQ(Pointers(bps), k.left) << k.name;
  }
}

TEST(BlockPutStateTest, CopiesHaveTheirOwnList) {
  blockPutState bps = StateOf({PointerTo(1)});
  bps.blockStates[0].oldPtr = PointerTo(9);
  blockPutState copy = bps.DeepCopy();
  // The copy is changed in both ways, by a longer list and by an edited entry, and neither may
  // show in the original.
  copy.addNewBlock(PointerTo(2), nullptr, ReadyBlockData{}, nullptr);
  copy.blockStates[0].oldPtr = BlockPointer{};
  EXPECT_EQ(bps.blockStates.size(), 1u);
  EXPECT_EQ(bps.blockStates[0].oldPtr, PointerTo(9));
  EXPECT_EQ(copy.blockStates[0].block, bps.blockStates[0].block) << "the blocks themselves are shared";
}

// Fails the put of one pointer.
class FailingCache : public FakeBlockCache {
 public:
  explicit FailingCache(BlockPointer fails) : fails_(std::move(fails)) {}
  base::Error PutWritten(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block) override {
    // The base runs first so that the failing put is recorded too; the expected call list ends
    // with it.
    base::Error err = FakeBlockCache::PutWritten(ptr, tlf, std::move(block));
    // A plain error despite its text: finalizeBlocks forgives cachePutCacheFullError by type, so
    // this one still stops it.
    return ptr == fails_ ? base::NewError("cache full") : err;
  }

 private:
  BlockPointer fails_;
};

TEST(BlockPutStateTest, FinalizeCachesNewBlocksOnly) {
  const tlf::ID id = *tlf::ParseID("00112233445566778899aabbccddee16");
  const BlockPointer first = PointerTo(1), extra = WithNonce(2, 3), second = PointerTo(4), third = PointerTo(5);
  auto put = [&](const BlockPointer& p) { return "PutWritten(" + p.String() + " " + id.String() + ")"; };

  FakeBlockCache cache;
  blockPutState bps = StateOf({first, extra, second});
  ASSERT_FALSE(finalizeBlocks(cache, id, &bps));
  // No entry has an old pointer, so both blocks go through PutWritten rather than Put; the entry
  // with a nonzero nonce is passed over.
  EXPECT_EQ(cache.calls.Calls(), (std::vector<std::string>{put(first), put(second)}));

  FakeBlockCache untouched;
  blockPutState extras = StateOf({WithNonce(1, 1), WithNonce(2, 2)});
  ASSERT_FALSE(finalizeBlocks(untouched, id, &extras));
  ASSERT_FALSE(finalizeBlocks(untouched, id, nullptr));
  EXPECT_TRUE(untouched.calls.Calls().empty());

  FailingCache failing(second);
  blockPutState three = StateOf({first, second, third});
  base::Error err = finalizeBlocks(failing, id, &three);
  EXPECT_EQ(err.Message(), "cache full");
  EXPECT_EQ(failing.calls.Calls(), (std::vector<std::string>{put(first), put(second)})) << "stops at the failure";
}

// New blocks are kept within the written blocks' share; a block that replaces
// one the cache still holds is in use, and is kept as the read ones are.
TEST(BlockPutStateTest, FinalizeKeepsABlockThatReplacesACachedOneAsARead) {
  const tlf::ID id = testing::TestTlf();
  // The last argument is the share for written blocks: 100 bytes, room for one of the blocks
  // below. The whole budget of 1000 is far from full, so a block that disappears was pushed out by
  // the share and not by the total.
  BlockCacheStandard cache(100, 1000, 100);
  const BlockPointer old = testing::TestPtr(), replacing = testing::TestPtr();
  const BlockPointer first = testing::TestPtr(), second = testing::TestPtr();
  ASSERT_TRUE(cache.Put(old, id, testing::DirectFile(100), BlockCacheLifetime::Transient).ok());
  blockPutState bps;
  for (const BlockPointer& p : {replacing, first, second}) {
    bps.addNewBlock(p, testing::DirectFile(100, static_cast<uint8_t>(bps.blockStates.size())), ReadyBlockData{},
                    nullptr);
  }
  // Of the three entries, this one alone replaces a block, and that block is still cached.
  // finalizeBlocks therefore caches it with a Transient Put, outside the written share, where
  // first and second compete and the later one stays.
  bps.blockStates[0].oldPtr = old;
  ASSERT_FALSE(finalizeBlocks(cache, id, &bps));
  EXPECT_TRUE(cache.Get(replacing).ok());
  EXPECT_FALSE(cache.Get(first).ok()) << "new blocks beyond the written share";
  EXPECT_TRUE(cache.Get(second).ok());
}

// A sync readies its file blocks into the permanent part of the clean cache
// and caches every new block once the revision is put. When those blocks are
// more than the whole cache holds, the revision still goes through; what fits
// is cached.
TEST(BlockPutStateTest, FinalizeOfASyncBiggerThanTheCache) {
  const tlf::ID id = testing::TestTlf();
  const struct {
    const char* name;
    size_t fileBlocks;
    bool dirCached;
  } cases[] = {
      {"within the budget", 2, true},
      {"the file blocks alone fill the budget", 4, false},
      {"far beyond it", 20, false},
  };
  for (const auto& k : cases) {
    // With a budget of 400, two file blocks leave 200 bytes for the directory, four leave none,
    // and twenty make 2000, five times the budget.
    BlockCacheStandard cache(100, 400);
    blockPutState bps;
    for (size_t i = 0; i < k.fileBlocks; ++i) {
      const BlockPointer ptr = testing::TestPtr();
      std::shared_ptr<FileBlock> block = testing::DirectFile(100, static_cast<uint8_t>(i));
      // Permanent puts must succeed beyond the budget as well, and these blocks must all still be
      // there after finalizeBlocks.
      ASSERT_TRUE(cache.Put(ptr, id, block, BlockCacheLifetime::Permanent).ok()) << k.name;
      bps.addNewBlock(ptr, block, ReadyBlockData{}, nullptr);
    }
    const BlockPointer dirPtr = testing::TestPtr();
    // Added last, so finalizeBlocks reaches it after the file blocks; when they fill the cache it
    // is left out and the call still succeeds.
    bps.addNewBlock(dirPtr, testing::SizedDir(10), ReadyBlockData{}, nullptr);
    base::Error err = finalizeBlocks(cache, id, &bps);
    EXPECT_FALSE(err) << k.name << ": " << err.Message();
    for (size_t i = 0; i < k.fileBlocks; ++i) {
      EXPECT_TRUE(cache.Get(bps.blockStates[i].blockPtr).ok()) << k.name << ": block " << i;
    }
    EXPECT_EQ(cache.Get(dirPtr).ok(), k.dirCached) << k.name;
  }
}

}  // namespace
}  // namespace libtarn
