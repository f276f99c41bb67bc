/*
 * Checks that hex parsing accepts forty digits in either case, prints them back in lower case and
 * refuses other lengths or a non-hex digit.
 */
#include "libob/pgp/pgp_fingerprint.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(PGPFingerprintTest, FromHexTakesExactlyTwentyBytes) {
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  base::Result<PGPFingerprint> fp = PGPFingerprintFromHex(hex);
  ASSERT_TRUE(fp.ok()) << fp.error().Message();
  EXPECT_EQ(fp->String(), hex);
  // Index 19 is the last byte and comes from the last two digits, 67.
  EXPECT_EQ(fp->bytes()[19], 0x67);

  base::Result<PGPFingerprint> upper =
      PGPFingerprintFromHex("0123456789ABCDEF0123456789ABCDEF01234567");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(*upper, *fp);

  // The fourth string has the full forty digits' length, so just its final x can make it fail.
  for (const char* bad : {"", "0123456789abcdef0123456789abcdef012345",  // 19 bytes
                          "0123456789abcdef0123456789abcdef0123456789",  // 21 bytes
                          "0123456789abcdef0123456789abcdef0123456x", "abc"}) {
    base::Result<PGPFingerprint> r = PGPFingerprintFromHex(bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_FALSE(r.has_value()) << bad;
  }
}

}  // namespace
}  // namespace libob
