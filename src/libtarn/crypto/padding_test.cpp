/*
 * Checks padding and depadding against fixed sizes, exact bytes and malformed input. The tests go
 * through padBlock and depadBlock, so padInPlace is exercised only at offset 0.
 */
#include "libtarn/crypto/padding.h"

#include <gtest/gtest.h>

#include <limits>

#include "codec/failure.h"
#include "libtarn/errors/encryption_errors.h"

namespace libtarn {
namespace {

// The cases sit on both sides of the size steps: 256 bytes still fit the minimum, 256 + 4 = 260,
// while 257 round up to 512 + 4 = 516.
TEST(PaddingTest, PaddedSizes) {
  const struct {
    size_t encoded;
    size_t padded;  // with the prefix
  } cases[] = {
      {0, 260}, {1, 260}, {255, 260}, {256, 260}, {257, 516}, {511, 516}, {512, 516}, {513, 1028}, {4096, 4100},
      {4097, 8196},
  };
  for (const auto& c : cases) {
    auto padded = padBlock(base::Bytes(c.encoded, 0xab));
    ASSERT_TRUE(padded.ok());
    EXPECT_EQ(padded->size(), c.padded) << c.encoded;
  }
}

TEST(PaddingTest, LayoutIsPrefixBlockZeros) {
  const base::Bytes block = base::Bytes::FromString("\x01\x02\x03");
  auto padded = padBlock(block);
  ASSERT_TRUE(padded.ok());
  base::Bytes want(260, 0);
  want[0] = 3;
  want[4] = 1;
  want[5] = 2;
  want[6] = 3;
  EXPECT_EQ(*padded, want);

  // The length 0x10203 has a different value in each prefix byte, so a wrong byte order would
  // show.
  auto big = padBlock(base::Bytes(0x10203, 1));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ((*big)[0], 0x03);
  EXPECT_EQ((*big)[1], 0x02);
  EXPECT_EQ((*big)[2], 0x01);
  EXPECT_EQ((*big)[3], 0x00);
}

TEST(PaddingTest, DepadRoundTripsAndIgnoresThePadding) {
  for (size_t n : {0, 1, 256, 257, 1000}) {
    base::Bytes block(n, 0);
    // Varying contents make a shifted view differ from the block.
    for (size_t i = 0; i < n; ++i) block[i] = static_cast<uint8_t>(i * 7);
    auto padded = padBlock(block);
    ASSERT_TRUE(padded.ok());
    // For n = 256 there is no padding, and the last byte belongs to the block, so it must stay as
    // it is.
    if (padded->size() > n + 4) (*padded)[padded->size() - 1] = 0xff;  // padding that is not zero
    auto back = depadBlock(*padded);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(base::Bytes(*back), block) << n;
    EXPECT_EQ(back->data(), padded->data() + 4) << "a view of the padded block";
  }
}

TEST(PaddingTest, DepadFailures) {
  for (size_t n : {0, 1, 3}) {
    auto r = depadBlock(base::Bytes(n, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "unexpected EOF");
    EXPECT_TRUE(base::causeIs(r.error(), codec::UnexpectedEndOfStream()));
    EXPECT_NE(r.error().get()->Stack(), nullptr);
  }
  // The first prefix asks for 5 + 4 = 9 bytes and 8 are there. The second is the largest prefix:
  // in 32 bits its sum with 4 would wrap to 3, and the 5-byte input would pass.
  const struct {
    base::Bytes padded;
    int64_t actual, expected;
  } cases[] = {
      {base::Bytes{5, 0, 0, 0, 1, 2, 3, 4}, 8, 9},
      {base::Bytes{0xff, 0xff, 0xff, 0xff, 0}, 5, int64_t{std::numeric_limits<uint32_t>::max()} + 4},
  };
  for (const auto& c : cases) {
    auto r = depadBlock(c.padded);
    ASSERT_FALSE(r.ok());
    const auto* e = base::errorAs<PaddedBlockReadError>(r.error());
    ASSERT_NE(e, nullptr) << r.error().Message();
    EXPECT_EQ(e->ActualLen, c.actual);
    EXPECT_EQ(e->ExpectedLen, c.expected);
    EXPECT_EQ(r.error().Message(), "Reading block data out of padded block resulted in " +
                                       std::to_string(c.actual) + " bytes, expected " + std::to_string(c.expected));
  }
}

}  // namespace
}  // namespace libtarn
