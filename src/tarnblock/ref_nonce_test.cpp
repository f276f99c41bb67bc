/*
 * Checks the drawing of nonces, mostly against a source with scripted bytes, and their binary and
 * hex forms against fixed values.
 */
#include "tarnblock/ref_nonce.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/entropy/testing/fixed_source.h"

namespace tarnblock {
namespace {

using entropy::testing::FixedSource;

TEST(RefNonceTest, ZeroDrawsAreRetried) {
  std::vector<uint8_t> script(8 * 3, 0);
  script.insert(script.end(), {0, 0, 0, 0, 0, 0, 0, 9});
  FixedSource rand(script);
  base::Result<RefNonce> nonce = MakeRefNonce(rand);
  ASSERT_TRUE(nonce.ok());
  EXPECT_EQ(nonce->String(), "0000000000000009");
  // Three zero draws and the good one take 4 * 8 = 32 bytes: the loop stops at the first non-zero
  // draw and reads nothing beyond it.
  EXPECT_EQ(rand.consumed(), script.size());
  EXPECT_FALSE(nonce->IsZero());
}

TEST(RefNonceTest, SourceFailureGivesZeroNonce) {
  const std::vector<uint8_t> zeros(8, 0);
  FixedSource rand(zeros);  // one zero draw, then nothing
  base::Result<RefNonce> nonce = MakeRefNonce(rand);
  EXPECT_EQ(nonce.error().Message(), "Unexpected short read from crypto.rand.Read()");
  // The result carries a value beside its error, so a caller that dereferences it gets the zero
  // nonce.
  ASSERT_TRUE(nonce.has_value());
  EXPECT_EQ(*nonce, ZeroRefNonce);
}

TEST(RefNonceTest, RandomNoncesDiffer) {
  EXPECT_NE(*MakeRefNonce(), *MakeRefNonce());
}

TEST(RefNonceTest, BinaryForm) {
  EXPECT_EQ(ZeroRefNonce.MarshalBinary()->size(), 8u) << "the zero nonce is written too";
  EXPECT_EQ(ZeroRefNonce.String(), "0000000000000000");
  RefNonce n;
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 0xff};
  ASSERT_TRUE(n.UnmarshalBinary(bytes).ok());
  EXPECT_EQ(n.String(), "01020304050607ff");
  EXPECT_EQ(n.MarshalBinary()->view(), base::Bytes(bytes).view());
  const std::vector<uint8_t> seven(7, 1);
  EXPECT_EQ(n.UnmarshalBinary(seven).Message(), "RefNonce must be 8 bytes, not 7");
  // The refused 7 bytes changed nothing, since the length is checked before the copy.
  EXPECT_EQ(n.String(), "01020304050607ff");
}

}  // namespace
}  // namespace tarnblock
