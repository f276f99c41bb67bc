/*
 * Runs the splitter against the real msgpack codec, so the expected numbers follow from that
 * codec's framing and from the 48-byte pointer estimate. One helper builds the splitter, and the
 * table-driven cases cover the derived limits, the refused sizes, the cut-off of copies and the
 * edge of the embedding limit.
 */
#include "libtarn/blocks/bsplitter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libtarn/ops/testing/test_op.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

// A failed construction is recorded and gives null, so the tests assert on the pointer before they
// use it.
std::shared_ptr<BlockSplitterSimple> Splitter(int64_t desired, uint64_t embed = 8192) {
  std::shared_ptr<tarncodec::Codec> c = tarncodec::NewCodecMsgpack();
  base::Result<std::shared_ptr<BlockSplitterSimple>> s = NewBlockSplitterSimple(desired, embed, *c);
  EXPECT_TRUE(s.ok()) << s.error().Message();
  return s.ok() ? *s : nullptr;
}

TEST(BlockSplitterTest, SizesFromTheRealCodec) {
  struct Case {
    int64_t desired;
    int64_t maxSize;
    int maxPtrs;
  };
  // The pointer counts are maxSize / 48 * 3 / 4 in whole numbers: 247 gives 5, then 3; 65526 gives
  // 1365, then 1023; 92 gives 1, then 0, which is raised to the minimum of 2.
  const Case cases[] = {
      // The start-up size: 524,287 bytes encoded, 11 of them around the contents.
      {524288, 524276, 8191},
      {524289, 524278, 8191},
      // Contents under 256 bytes take a 2-byte header: 8 bytes around them.
      {100, 92, 2},
      {256, 247, 3},
      {65536, 65526, 1023},
  };
  for (const Case& c : cases) {
    std::shared_ptr<BlockSplitterSimple> s = Splitter(c.desired);
    ASSERT_NE(s, nullptr) << c.desired;
    EXPECT_EQ(s->maxSize(), c.maxSize) << c.desired;
    EXPECT_EQ(s->MaxPtrsPerBlock(), c.maxPtrs) << c.desired;
    EXPECT_EQ(s->CheckSplit(FileBlock()), 0);

    // The largest block it makes encodes to exactly the target.
    FileBlock full;
    full.Contents.assign(static_cast<size_t>(c.maxSize), 7);
    // Repeats the target rule of the constructor: 256 becomes 255, while 100 stays 100.
    const int64_t target = (c.desired & (c.desired - 1)) == 0 ? c.desired - 1 : c.desired;
    EXPECT_EQ(static_cast<int64_t>(tarncodec::NewCodecMsgpack()->Encode(full)->size()), target) << c.desired;
  }
}

TEST(BlockSplitterTest, RefusedSizes) {
  std::shared_ptr<tarncodec::Codec> c = tarncodec::NewCodecMsgpack();
  struct Case {
    int64_t desired;
    std::string error;
  };
  // For 2 the target is 1, and one byte encodes to 9, at least twice 1. For 3 the target stays 3
  // and three bytes encode to 11, at least 6. For 264 the tried sizes run 264, 255, 256, 255 and
  // so on, encoding to 273, 263, 265 and 263, until the ten tries are used up.
  const Case cases[] = {
      {2, "Encoded block of 9 bytes is more than twice as big as the desired block size 1"},
      {3, "Encoded block of 11 bytes is more than twice as big as the desired block size 3"},
      // The header grows by a byte at 256 bytes of contents, so the size
      // swings between 255 and 256 and never lands on the target.
      {264, "Couldn't converge on a max block size for a desired size of 264"},
      {0, "Desired block size 0 is below the smallest supported size 1"},
      {-5, "Desired block size -5 is below the smallest supported size 1"},
  };
  for (const Case& k : cases) {
    base::Result<std::shared_ptr<BlockSplitterSimple>> s = NewBlockSplitterSimple(k.desired, 8192, *c);
    ASSERT_FALSE(s.ok()) << k.desired;
    EXPECT_EQ(s.error().Message(), k.error);
  }
}

TEST(BlockSplitterTest, CopyUntilSplit) {
  std::shared_ptr<BlockSplitterSimple> s = Splitter(100);
  ASSERT_NE(s, nullptr);
  // This is 92 for a desired size of 100, so the row across the limit starts with 52 bytes and has
  // room for 40 of its 100.
  const int64_t max = s->maxSize();
  struct Case {
    const char* name;
    int64_t existing;  // bytes already in the block, all 0xee
    int64_t off;
    int64_t len;       // of data, all 0x11
    int64_t copied;
    int64_t size_after;
  };
  const Case cases[] = {
      {"into an empty block", 0, 0, 10, 10, 10},
      {"past the end of an empty block", 0, 50, 10, 10, 60},
      {"into a full block at its end", max, max, 10, 0, max},
      {"across the limit", max - 40, max - 40, 100, 40, max},
      {"inside the contents", 30, 5, 10, 10, 30},
      {"overlapping the end", 30, 25, 10, 10, 35},
      {"at the end of the contents", 30, 30, 10, 10, 40},
      {"nothing", 5, 5, 0, 0, 5},
  };
  for (const Case& c : cases) {
    FileBlock b;
    b.Contents.assign(static_cast<size_t>(c.existing), 0xee);
    std::vector<uint8_t> data(static_cast<size_t>(c.len), 0x11);
    EXPECT_EQ(s->CopyUntilSplit(b, true, data, c.off), c.copied) << c.name;
    ASSERT_EQ(static_cast<int64_t>(b.Contents.size()), c.size_after) << c.name;
    for (int64_t i = 0; i < c.size_after; ++i) {
      // Copied bytes are 0x11, untouched old ones 0xee, and what is neither must be zero: in the
      // write at 50 into an empty block, bytes 0 to 49 are the gap.
      uint8_t want = i >= c.off && i < c.off + c.copied ? 0x11 : (i < c.existing ? 0xee : 0);
      ASSERT_EQ(b.Contents[static_cast<size_t>(i)], want) << c.name << " at " << i;
    }
  }
}

TEST(BlockSplitterTest, EmbeddingLimit) {
  std::shared_ptr<BlockSplitterSimple> s = Splitter(524288, 8192);
  ASSERT_NE(s, nullptr);
  // A test op's estimate is its name's length plus one update (two pointers).
  for (auto [name_len, embedded] : {std::pair{size_t{8096}, true}, std::pair{size_t{8097}, false}}) {
    // Each round needs its own changes, because the estimate freezes them. Two pointers add 96
    // bytes, so a name of 8096 lands on the limit of 8192 and is still embedded, while 8097 gives
    // 8193 and is not.
    BlockChanges bc;
    auto o = std::make_shared<testing::testOp>();
    o->Name.assign(name_len, 'n');
    bc.AddOp(o);
    EXPECT_EQ(s->ShouldEmbedBlockChanges(bc), embedded) << bc.SizeEstimate();
    EXPECT_EQ(bc.SizeEstimate(), name_len + 2 * kBlockPointerSizeEstimate);
  }
}

}  // namespace
}  // namespace libtarn
