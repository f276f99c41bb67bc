/*
 * Checks RandRead against scripted sources: one that delivers in pieces, ones that run dry and one
 * that fails outright. The system source is used only to see that two draws differ.
 */
#include "tarncrypto/rand_read.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "crypto/entropy/testing/fixed_source.h"

namespace tarncrypto {
namespace {

using entropy::testing::FailingSource;
using entropy::testing::FixedSource;

TEST(RandReadTest, FillsTheWholeBuffer) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes in chunks of three need several reads, so a single read would leave the tail zero.
  FixedSource source(bytes, /*chunk=*/3);
  std::array<uint8_t, 8> buf{};
  ASSERT_TRUE(RandRead(buf, source).ok());
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.end()), bytes);

  std::array<uint8_t, 32> a{}, b{};
  ASSERT_TRUE(RandRead(a).ok());
  ASSERT_TRUE(RandRead(b).ok());
  EXPECT_NE(a, b);
}

TEST(RandReadTest, ShortAndFailingSources) {
  std::array<uint8_t, 8> buf{};
  // Nothing at all and 5 of 8 bytes must both end in the same error type.
  for (size_t available : {0, 5}) {
    const std::vector<uint8_t> bytes(available, 7);
    FixedSource short_source(bytes);
    base::Error err = RandRead(buf, short_source);
    EXPECT_EQ(err.Message(), "Unexpected short read from crypto.rand.Read()");
    EXPECT_TRUE(base::causeIs<UnexpectedShortCryptoRandRead>(err));
    EXPECT_NE(err.get()->Stack(), nullptr);
  }
  const base::Error broken = base::NewError("no entropy");
  FailingSource failing(broken);
  base::Error err = RandRead(buf, failing);
  // The source's own error stays reachable beneath the added stack.
  EXPECT_TRUE(base::causeIs(err, broken));
  EXPECT_EQ(err.Message(), "no entropy");
  EXPECT_NE(err.get()->Stack(), nullptr);
  EXPECT_TRUE(RandRead({}, failing).ok()) << "nothing asked, nothing read";
}

}  // namespace
}  // namespace tarncrypto
