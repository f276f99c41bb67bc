/*
 * Tests counting and merging of block quota usage, first on a single UsageStat and then on a
 * QuotaInfo with folders and a total. It also decodes a sparse msgpack reply, accumulates into it
 * and encodes it again, and checks that counts stop at the 64-bit limits.
 */
#include "tarnblock/quota.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "codec/testing/bytes.h"

namespace tarnblock {
namespace {

TEST(UsageStatTest, AccumOne) {
  UsageStat s;
  s.AccumOne(1000, 0);
  // A change counts as one block whatever its size, so +1000 and -100 leave 900 bytes but 0
  // blocks. The next removal takes the block count below zero, which is allowed.
  s.AccumOne(-100, 0);
  EXPECT_EQ(s.Bytes[0], 900);
  EXPECT_EQ(s.Blocks[0], 0);
  s.AccumOne(-100, 0);
  EXPECT_EQ(s.Bytes[0], 800);
  EXPECT_EQ(s.Blocks[0], -1);

  const UsageStat before = s;
  s.AccumOne(0, 0);
  // 3 is just past the last counted kind and -1 just below the first.
  s.AccumOne(50, 3);
  s.AccumOne(50, -1);
  EXPECT_EQ(s, before) << "zero changes and uncounted kinds change nothing";
  s.AccumOne(7, 2);
  EXPECT_EQ(s.Bytes[2], 7);
}

TEST(UsageStatTest, NonZeroLooksAtBytesOfKindsZeroToThree) {
  UsageStat s;
  EXPECT_FALSE(s.NonZero());
  s.Blocks[0] = 5;
  EXPECT_FALSE(s.NonZero());
  // Kind 4 lies beyond kMaxUsageType, so its bytes are not looked at; block counts are not either.
  s.Bytes[4] = 5;
  EXPECT_FALSE(s.NonZero());
  s.Bytes[3] = 1;
  EXPECT_TRUE(s.NonZero());
}

TEST(UsageStatTest, AccumCombinesWhatTheOtherHas) {
  UsageStat mine;
  mine.Bytes = {{0, 10}, {1, 20}};
  UsageStat theirs;
  theirs.Bytes = {{0, 5}, {2, 7}};
  theirs.Blocks = {{0, 1}};
  // Taking the larger proves that the given function is used: kind 0 stays 10 where addition would
  // give 15. Kind 1, absent from theirs, is kept, and kind 2 is compared with a starting 0 and
  // becomes 7.
  mine.Accum(&theirs, [](int64_t a, int64_t b) { return std::max(a, b); });
  EXPECT_EQ(mine.Bytes, (base::Map<UsageType, int64_t>{{0, 10}, {1, 20}, {2, 7}}));
  EXPECT_EQ(mine.Blocks, (base::Map<UsageType, int64_t>{{0, 1}}));
  mine.Accum(nullptr, SaturatingAdd);
  EXPECT_EQ(mine.Bytes[0], 10);
}

TEST(QuotaInfoTest, AccumMakesMissingFolders) {
  QuotaInfo mine;
  mine.Limit = 100;
  QuotaInfo theirs;
  theirs.Total.emplace();
  theirs.Total->Bytes[0] = 30;
  theirs.Folders["/private/a"].Bytes[0] = 30;
  theirs.Folders["/private/a"].Blocks[0] = 2;
  // Here mine has no total and no folder, so both are created and end up equal to the other's
  // counts, while its own limit stays.
  mine.Accum(&theirs, SaturatingAdd);
  EXPECT_EQ(mine.Folders["/private/a"].Bytes[0], 30);
  EXPECT_EQ(mine.Folders["/private/a"].Blocks[0], 2);
  ASSERT_TRUE(mine.Total);
  EXPECT_EQ(mine.Total->Bytes[0], 30);
  EXPECT_EQ(mine.Limit, 100);
  mine.Accum(nullptr, SaturatingAdd);
  EXPECT_EQ(mine.Total->Bytes[0], 30);
}

// A reply without a total, folders or tables still accumulates.
TEST(QuotaInfoTest, MissingFieldsOfAReplyDoNotCrash) {
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  // {"Folders": {"f": nil}, "Limit": 5}: no total, a folder without tables.
  base::Result<QuotaInfo> reply =
      QuotaInfoDecode(codec::testing::FromHex("82 a7 46 6f 6c 64 65 72 73 81 a1 66 c0 a5 4c 69 6d 69 74 05"), *codec);
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  EXPECT_FALSE(reply->Total);
  EXPECT_EQ(reply->Limit, 5);
  // Folder "f" was decoded from nil and the reply had no total, so this call has to create the
  // table entries and the total.
  reply->AccumOne(10, "f", 0);
  reply->AccumOne(0, "g", 0);
  EXPECT_EQ(reply->Folders["f"].Bytes[0], 10);
  EXPECT_TRUE(reply->Folders.contains("g")) << "made even for an ignored change";
  ASSERT_TRUE(reply->Total);
  EXPECT_EQ(reply->Total->Bytes[0], 10);
  QuotaInfo empty;
  // The receiving record starts without a total and takes over the 10 by adding it to 0.
  empty.Accum(&*reply, SaturatingAdd);
  EXPECT_EQ(empty.Total->Bytes[0], 10);

  base::Result<base::Bytes> bytes = reply->ToBytes(*codec);
  ASSERT_TRUE(bytes.ok());
  // The whole record must survive encoding, including folder "g" with its empty tables.
  EXPECT_EQ(*QuotaInfoDecode(*bytes, *codec), *reply);
  // c1 is a byte that msgpack never uses, so decoding has to fail. rfind with position 0 returns 0
  // only if the message starts with the text.
  EXPECT_EQ(QuotaInfoDecode(codec::testing::FromHex("c1"), *codec).error().Message().rfind("failed to decode", 0), 0u);
}

TEST(QuotaInfoTest, CountsSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  UsageStat s;
  s.Bytes[0] = kMax - 1;
  // Only 1 fits below the maximum, so adding 5 stops there instead of wrapping to a negative
  // count.
  s.AccumOne(5, 0);
  EXPECT_EQ(s.Bytes[0], kMax);
  EXPECT_EQ(SaturatingAdd(std::numeric_limits<int64_t>::min(), -1), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace tarnblock
