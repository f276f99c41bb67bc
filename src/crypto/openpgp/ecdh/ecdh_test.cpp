/*
 * Tests the key wrap against published vectors and damaged input, then padding and key derivation
 * on their own, and finally the whole path from Encrypt back to the session key. The last test
 * checks that points are decoded in the form that belongs to their curve. Fixed inputs are written
 * as hex, and wrap results are compared as hex so that a failure prints readably.
 */
#include "crypto/openpgp/ecdh/ecdh.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/curve25519/curve25519.h"
#include "crypto/ed25519/testing/hex.h"

namespace ecdh {
namespace {

using ed25519::testing::Hex;

// Gives two lowercase digits for each byte, high half first, to match the spelling of the vectors.
std::string ToHex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(AESKeyWrapTest, RFC3394Vectors) {
  struct Case {
    const char* kek;
    const char* data;
    const char* wrapped;
  };
  // Covers the three AES key sizes, with data of two, three and four 8-byte blocks. Each wrapped
  // text is 8 bytes longer than its data because of the check value.
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617",
       "00112233445566778899aabbccddeeff0001020304050607",
       "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff0001020304050607",
       "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
       "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
  };
  for (const Case& c : cases) {
    base::Result<base::Bytes> wrapped = AESKeyWrap(Hex(c.kek), Hex(c.data));
    ASSERT_TRUE(wrapped.ok());
    EXPECT_EQ(ToHex(*wrapped), c.wrapped);
    // Unwraps the result just produced, so each vector also proves the round trip.
    base::Result<base::Bytes> unwrapped = AESKeyUnwrap(Hex(c.kek), *wrapped);
    ASSERT_TRUE(unwrapped.ok());
    EXPECT_EQ(ToHex(*unwrapped), c.data);
  }
}

TEST(AESKeyWrapTest, EveryFlippedBitIsCaught) {
  const auto kek = Hex("000102030405060708090a0b0c0d0e0f");
  const base::Bytes wrapped = *AESKeyWrap(kek, Hex("00112233445566778899aabbccddeeff"));
  // Goes through all 192 bits of the 24-byte result, the check value as well as the data blocks.
  // Bit 13, for example, is bit 5 of byte 1.
  for (size_t bit = 0; bit < wrapped.size() * 8; ++bit) {
    base::Bytes bad = wrapped;
    bad[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    // The length stays valid, so the failure has to come from the IV comparison and not from an
    // earlier length check.
    EXPECT_EQ(AESKeyUnwrap(kek, bad).error().Message(), "Failed to unwrap key (A is not IV)");
  }
}

TEST(AESKeyWrapTest, LengthsAndEmptyData) {
  const auto kek = Hex("000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(AESKeyWrap(kek, std::vector<uint8_t>(12)).error().Message(),
            "plainText must be a multiple of 64 bits");
  EXPECT_EQ(AESKeyUnwrap(kek, std::vector<uint8_t>(18)).error().Message(),
            "cipherText must by a multiple of 64 bits");
  // Zero is a multiple of 8, so empty input passes the first check and is stopped by the minimum
  // length.
  EXPECT_FALSE(AESKeyUnwrap(kek, std::vector<uint8_t>()).ok());
  // With no data blocks no encryption step runs, and the output is the bare IV. Unwrapping it
  // gives an empty result, not an error.
  EXPECT_EQ(*AESKeyWrap(kek, {}), base::Bytes(8, 0xA6));
  EXPECT_EQ(AESKeyUnwrap(kek, std::vector<uint8_t>(8, 0xA6))->size(), 0u);
  // The data length is fine here, so the error about the key comes through unchanged from the AES
  // constructor.
  EXPECT_EQ(AESKeyWrap(std::vector<uint8_t>(15), std::vector<uint8_t>(16)).error().Message(),
            "crypto/aes: invalid key size 15");
}

TEST(PaddingTest, PadAndUnpad) {
  const base::Bytes p19 = PadBuffer(std::vector<uint8_t>(19, 1), 8);
  ASSERT_EQ(p19.size(), 24u);
  // 19 bytes need 5 to reach 24, and each added byte holds the value 5.
  EXPECT_EQ(base::Bytes(p19.end() - 5, p19.end()), base::Bytes(5, 5));
  const base::Bytes p16 = PadBuffer(std::vector<uint8_t>(16, 1), 8);
  // Input that already fills its blocks still grows by a whole one, from 16 to 24 bytes.
  ASSERT_EQ(p16.size(), 24u);
  EXPECT_EQ(base::Bytes(p16.end() - 8, p16.end()), base::Bytes(8, 8));

  EXPECT_EQ(UnpadBuffer(p19, 19), base::Bytes(19, 1));
  // Damages each of the five padding bytes in turn, since a check of the last byte alone would
  // miss the first four.
  for (size_t i = 19; i < 24; ++i) {
    base::Bytes bad = p19;
    bad[i] ^= 1;
    EXPECT_FALSE(UnpadBuffer(bad, 19));
  }
  EXPECT_FALSE(UnpadBuffer(std::vector<uint8_t>(16), 19));
  // With nothing after data_len there is no padding to check, and the data comes back whole.
  EXPECT_EQ(UnpadBuffer(std::vector<uint8_t>(19, 3), 19), base::Bytes(19, 3));
}

TEST(KDFTest, PadsTheSharedSecretToTheFieldLength) {
  PublicKey pub;
  pub.curve = &curve25519::Cv25519();
  const std::vector<uint8_t> s(31, 0x77);
  const std::vector<uint8_t> param = {1, 2, 3};
  // The 255-bit field takes 32 bytes and the secret has 31, so one zero follows the four counter
  // bytes.
  std::vector<uint8_t> fed = {0, 0, 0, 1, 0};
  fed.insert(fed.end(), s.begin(), s.end());
  fed.insert(fed.end(), param.begin(), param.end());
  EXPECT_EQ(pub.KDF(s, param, hashes::Kind::kSHA256), hashes::Digest(hashes::Kind::kSHA256, fed));

  pub.curve = &elliptic::P521();
  std::vector<uint8_t> fed521 = {0, 0, 0, 1};
  // For P-521 the field takes 66 bytes, so 35 zeros go in front of the same secret.
  fed521.insert(fed521.end(), 66 - s.size(), 0);
  fed521.insert(fed521.end(), s.begin(), s.end());
  fed521.insert(fed521.end(), param.begin(), param.end());
  EXPECT_EQ(pub.KDF(s, param, hashes::Kind::kSHA512),
            hashes::Digest(hashes::Kind::kSHA512, fed521));
}

TEST(ECDHTest, EncryptThenDecryptOnEveryKindOfCurve) {
  // The cast gives the braced list a single element type.
  for (const elliptic::Curve* curve :
       {static_cast<const elliptic::Curve*>(&curve25519::Cv25519()), &elliptic::P256(),
        &elliptic::P521()}) {
    PrivateKey priv;
    priv.pub.curve = curve;
    elliptic::KeyPair pair = *elliptic::GenerateKey(*curve, entropy::System());
    priv.X = pair.d;
    priv.pub.X = pair.point.X;
    priv.pub.Y = pair.point.Y;
    const std::vector<uint8_t> param = {9, 9};
    const std::vector<uint8_t> session(19, 0x33);
    base::Result<PublicKey::Encrypted> sent =
        priv.pub.Encrypt(entropy::System(), param, session, hashes::Kind::kSHA256, 16);
    ASSERT_TRUE(sent.ok()) << curve->Params().Name;
    const base::Bytes shared = priv.DecryptShared(sent->vx, sent->vy);
    base::Bytes kek = priv.pub.KDF(shared, param, hashes::Kind::kSHA256);
    kek.resize(16);
    base::Result<base::Bytes> padded = AESKeyUnwrap(kek, sent->wrapped);
    ASSERT_TRUE(padded.ok()) << curve->Params().Name;
    // The 19 session bytes travelled as 24 padded ones, so the receiver has to know the true
    // length.
    EXPECT_EQ(UnpadBuffer(*padded, 19), base::Bytes(session));
  }
}

TEST(ECDHTest, UnmarshalPicksTheFormByCurve) {
  // A prefix byte and 32 coordinate bytes. P-256 must refuse this, as its uncompressed form has
  // another prefix and length.
  std::vector<uint8_t> type40(33, 5);
  type40[0] = 0x40;
  EXPECT_TRUE(ecdh::Unmarshal(curve25519::Cv25519(), type40));
  EXPECT_FALSE(ecdh::Unmarshal(elliptic::P256(), type40));
  const elliptic::CurveParams& p256 = elliptic::P256().Params();
  const base::Bytes g = elliptic::Marshal(elliptic::P256(), p256.Gx, p256.Gy);
  std::optional<elliptic::Point> point = ecdh::Unmarshal(elliptic::P256(), g);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->X, p256.Gx);
  base::Bytes off = g;
  // Changes the lowest bit of Y, which takes the point off the curve while the encoding keeps its
  // form.
  off.back() ^= 1;
  EXPECT_FALSE(ecdh::Unmarshal(elliptic::P256(), off));
}

}  // namespace
}  // namespace ecdh
