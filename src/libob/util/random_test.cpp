/*
 * Checks the encodings against fixed texts, the lengths of random texts and the error for a source
 * that runs dry.
 */
#include "libob/util/random.h"

#include <gtest/gtest.h>

#include "crypto/entropy/testing/fixed_source.h"

namespace libob {
namespace {

TEST(RandomTest, Encodings) {
  // Known vectors of the standard alphabets.
  EXPECT_EQ(Base32StdEncode(base::AsBytes("")), "");
  EXPECT_EQ(Base32StdEncode(base::AsBytes("f")), "MY======");
  EXPECT_EQ(Base32StdEncode(base::AsBytes("foobar")), "MZXW6YTBOI======");
  EXPECT_EQ(Base64URLEncode(base::AsBytes("fo")), "Zm8=");
  // In groups of six bits these bytes are 62, 63, 63, 62, which covers both characters special to
  // the URL-safe alphabet.
  const uint8_t high[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(Base64URLEncode(high), "-__-");
}

TEST(RandomTest, Lengths) {
  EXPECT_EQ(RandStringB64(3).size(), 12u);
  base::Result<std::string> s = RandString("pre.", 15);
  ASSERT_TRUE(s.ok());
  // 15 bytes are 120 bits, exactly 24 characters of five bits, so no padding is added.
  EXPECT_EQ(s->size(), 4u + 24u);
  EXPECT_TRUE(s->starts_with("pre."));
  EXPECT_NE(*RandBytes(16), *RandBytes(16));
}

TEST(RandomTest, ShortSource) {
  const uint8_t few[] = {1, 2, 3};
  entropy::testing::FixedSource source(few, 1);
  base::Result<base::Bytes> r = RandBytes(5, source);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "RandBytes got too few bytes, 3 < 5");
}

}  // namespace
}  // namespace libob
