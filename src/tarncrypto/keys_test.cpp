/*
 * Exercises the key types from construction through their binary, text, JSON and msgpack forms.
 * Symmetric keys and key halves hold exactly 32 bytes, while verifying and device keys wrap a
 * longer key ID, so the two groups have different rules for reading and for the empty case. Most
 * inputs come from Bytes32, which makes expected values easy to compute. Several cases read into a
 * key that already holds a value, because what a failed read leaves behind is part of the
 * contract.
 */
#include "tarncrypto/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "crypto/entropy/testing/fixed_source.h"
#include "tarncodec/codec.h"
#include "tarncrypto/errors.h"
#include "tarncrypto/rand_read.h"

namespace tarncrypto {
namespace {

// Counts upward from `start`, so Bytes32(40) holds 40 to 71. Two different starts differ at every
// position, which makes the results handy for inequality checks.
Byte32 Bytes32(uint8_t start) {
  Byte32 b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

// Runs the same contract against any key type that can be built from a Byte32, so a new 32-byte
// type needs just one more line in the test below.
template <typename K>
void ExpectStrictBinaryRead() {
  // 31 and 33 sit on either side of the one accepted length; 0 covers empty input.
  for (size_t n : {31, 33, 0}) {
    // The key starts nonzero, so finding zeros afterwards proves that the failed read cleared it.
    K key(Bytes32(1));
    base::Error err = key.UnmarshalBinary(base::Bytes(n, 7));
    ASSERT_TRUE(base::causeIs<InvalidByte32DataError>(err)) << n;
    EXPECT_NE(err.get()->Stack(), nullptr);
    EXPECT_TRUE(key == K(Byte32{})) << "a failed read leaves the key all zero";
  }
  K key;
  ASSERT_TRUE(key.UnmarshalBinary(Bytes32(9)).ok());
  EXPECT_TRUE(key == K(Bytes32(9)));
  EXPECT_EQ(key.MarshalBinary()->base(), base::Bytes(Bytes32(9)).base());
}

TEST(KeysTest, BinaryReadsAreExactly32Bytes) {
  ExpectStrictBinaryRead<TLFPublicKey>();
  ExpectStrictBinaryRead<TLFPrivateKey>();
  ExpectStrictBinaryRead<TLFEphemeralPublicKey>();
  ExpectStrictBinaryRead<TLFEphemeralPrivateKey>();
  ExpectStrictBinaryRead<TLFCryptKey>();
  ExpectStrictBinaryRead<TLFCryptKeyServerHalf>();
  ExpectStrictBinaryRead<TLFCryptKeyClientHalf>();
  ExpectStrictBinaryRead<BlockCryptKeyServerHalf>();
  ExpectStrictBinaryRead<BlockCryptKey>();
  // The message lists the offending bytes in decimal, not hex.
  EXPECT_EQ(base::Error(InvalidByte32DataError(base::Bytes{1, 2, 3})).Message(), "Invalid byte32 data [1 2 3]");
}

TEST(KeysTest, PrivateKeysAreNeverText) {
  const TLFCryptKey key = MakeTLFCryptKey(Bytes32(5));
  EXPECT_EQ(key.String(), "{private 32 bytes}");
  // Both verbs must go through String(), or a key passed to a log line would print its bytes.
  EXPECT_EQ(base::Format("%v %s", key, MakeBlockCryptKey(Bytes32(1))), "{private 32 bytes} {private 32 bytes}");
  EXPECT_EQ(key.MarshalText().error().Message(), "Cannot marshal private 32 bytes to text");
  TLFCryptKey read;
  // The message speaks of text and not of the single byte that "00" would decode to, so the
  // refusal is not a length error.
  EXPECT_EQ(read.UnmarshalText("00").Message(), "Cannot unmarshal private 32 bytes from text");
  EXPECT_EQ(CryptPrivateKey().String(), "{private 32 bytes}");
  EXPECT_TRUE(key == MakeTLFCryptKey(Bytes32(5)));
  EXPECT_FALSE(key == MakeTLFCryptKey(Bytes32(6)));
}

TEST(KeysTest, PublicKeysAsText) {
  const TLFPublicKey key = MakeTLFPublicKey(Bytes32(0));
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  EXPECT_EQ(key.String(), hex);
  EXPECT_EQ(*key.MarshalText(), hex);
  TLFPublicKey read = MakeTLFPublicKey(Bytes32(3));
  // Replacing two digits keeps the count at 64, so the failure can come from the bad digits alone.
  EXPECT_FALSE(read.UnmarshalText("zz" + hex.substr(2)).ok());
  EXPECT_TRUE(read == MakeTLFPublicKey(Bytes32(3))) << "invalid hex leaves the key as it was";
  // These 62 digits decode cleanly to 31 bytes, so this failure comes from the length check, which
  // clears the key, and not from the hex decoding, which leaves it alone.
  EXPECT_TRUE(base::causeIs<InvalidByte32DataError>(read.UnmarshalText(hex.substr(2))));
  EXPECT_TRUE(read == TLFPublicKey()) << "the wrong length zeroes it";
  ASSERT_TRUE(read.UnmarshalText(hex).ok());
  EXPECT_TRUE(read == key);
}

TEST(KeysTest, ParseBlockCryptKeyServerHalf) {
  const std::string hex(64, 'a');
  auto half = ParseBlockCryptKeyServerHalf(hex);
  ASSERT_TRUE(half.ok());
  Byte32 want;
  want.fill(0xaa);
  EXPECT_EQ(half->Data(), want);
  // 62 and 66 digits are 31 and 33 whole bytes; an odd count would fail as hex before its length
  // was looked at.
  for (const std::string& bad : {std::string(62, 'a'), std::string(66, 'a')}) {
    EXPECT_TRUE(base::causeIs<InvalidByte32DataError>(ParseBlockCryptKeyServerHalf(bad).error())) << bad.size();
  }
  auto not_hex = ParseBlockCryptKeyServerHalf("g" + hex.substr(1));
  ASSERT_FALSE(not_hex.ok());
  EXPECT_FALSE(base::causeIs<InvalidByte32DataError>(not_hex.error()));
  EXPECT_NE(not_hex.error().get()->Stack(), nullptr);
}

TEST(KeysTest, MaskAndUnmask) {
  const TLFCryptKey key = MakeTLFCryptKey(Bytes32(40));
  // Masking is an XOR, so applying the same server half twice must cancel out whatever that half
  // holds.
  for (const Byte32& s : {Bytes32(0), Bytes32(200), Byte32{}}) {
    const TLFCryptKeyServerHalf server_half = MakeTLFCryptKeyServerHalf(s);
    const TLFCryptKeyClientHalf client_half = MaskTLFCryptKey(server_half, key);
    EXPECT_TRUE(UnmaskTLFCryptKey(server_half, client_half) == key);
  }
  EXPECT_EQ(MaskTLFCryptKey(TLFCryptKeyServerHalf(), key).Data(), key.Data()) << "a zero half changes nothing";
  const BlockCryptKeyServerHalf block_half = MakeBlockCryptKeyServerHalf(Bytes32(1));
  const BlockCryptKey block_key = UnmaskBlockCryptKey(block_half, key);
  // At index 0 this is 1 ^ 40 = 41, and at index 7 it is 8 ^ 47 = 39.
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(block_key.Data()[i], Bytes32(1)[i] ^ Bytes32(40)[i]);
}

TEST(KeysTest, RandomKeys) {
  auto a = MakeRandomTLFCryptKey();
  auto b = MakeRandomTLFCryptKey();
  ASSERT_TRUE(a.ok() && b.ok());
  // Two honest 32-byte draws coincide with probability 2^-256, so equality would mean the source
  // was not being read.
  EXPECT_FALSE(*a == *b);
  EXPECT_TRUE(MakeRandomTLFCryptKeyServerHalf().ok());
  EXPECT_TRUE(MakeRandomBlockCryptKeyServerHalf().ok());

  const std::vector<uint8_t> few(10, 1);
  // Each call gets its own ten-byte source, so every one falls short of 32 bytes independently of
  // the others.
  entropy::testing::FixedSource s1(few), s2(few), s3(few);
  auto k1 = MakeRandomTLFCryptKey(s1);
  auto k2 = MakeRandomTLFCryptKeyServerHalf(s2);
  auto k3 = MakeRandomBlockCryptKeyServerHalf(s3);
  for (const base::Error& err : {k1.error(), k2.error(), k3.error()}) {
    EXPECT_TRUE(base::causeIs<UnexpectedShortCryptoRandRead>(err)) << err.Message();
  }
}

TEST(KeysTest, KeyIDContainers) {
  // Two leading bytes, 32 key bytes and one closing byte make the 35 bytes expected below.
  const oxbeam1::KID kid("0120" + std::string(64, 'b') + "0a");
  const VerifyingKey key = MakeVerifyingKey(kid);
  EXPECT_FALSE(key.IsNil());
  EXPECT_EQ(key.String(), kid.String());
  EXPECT_EQ(key.MarshalBinary()->size(), 35u);
  EXPECT_EQ(*key.MarshalBinary(), kid.ToBytes());
  VerifyingKey read;
  ASSERT_TRUE(read.UnmarshalBinary(kid.ToBytes().span()).ok());
  EXPECT_TRUE(read == key);
  EXPECT_EQ(key.MarshalJSON(), "\"" + kid.String() + "\"");
  VerifyingKey from_json;
  ASSERT_TRUE(from_json.UnmarshalJSON(key.MarshalJSON()).ok());
  EXPECT_TRUE(from_json == key);
  // Valid hex in valid JSON, but too short for a key ID. The JSON path refuses it, whereas the
  // binary path further down accepts arbitrary bytes.
  EXPECT_FALSE(from_json.UnmarshalJSON("\"0120\"").ok());
  EXPECT_TRUE(from_json == key) << "a refused key ID leaves the key as it was";

  const VerifyingKey empty;
  EXPECT_TRUE(empty.IsNil());
  auto none = empty.MarshalBinary();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // `read` still holds the key from above, so this shows that empty input resets a key to nil and
  // is not an error.
  ASSERT_TRUE(read.UnmarshalBinary({}).ok());
  EXPECT_TRUE(read.IsNil());
  // Any other bytes are taken as they are.
  ASSERT_TRUE(read.UnmarshalBinary(base::Bytes{1, 2}).ok());
  EXPECT_EQ(read.String(), "0102");
}

TEST(KeysTest, RecordCodecForms) {
  auto codec = tarncodec::NewCodecMsgpack();
  auto bytes = codec->Encode(MakeTLFPublicKey(Bytes32(0)));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), 34u);  // bin8 header, length, 32 bytes
  EXPECT_EQ((*bytes)[0], 0xc4);
  EXPECT_EQ((*bytes)[1], 32);
  TLFPublicKey back;
  ASSERT_TRUE(codec->Decode(bytes->span(), &back).ok());
  EXPECT_TRUE(back == MakeTLFPublicKey(Bytes32(0)));

  auto device = codec->Encode(MakeCryptPublicKey(oxbeam1::KID("0121" + std::string(64, 'c') + "0a")));
  ASSERT_TRUE(device.ok());
  // The 35 bytes of the key ID plus the same two-byte bin8 header.
  EXPECT_EQ(device->size(), 37u);
  auto nil = codec->Encode(CryptPublicKey());
  ASSERT_TRUE(nil.ok());
  // 0xc0 is msgpack's nil: a key without an ID is written as that single byte, not as an empty
  // byte string.
  EXPECT_EQ(nil->base(), std::vector<uint8_t>{0xc0});
}

TEST(KeysTest, DeviceKeysAndSizes) {
  libob::NaclDHKeyPair pair = libob::MakeNaclDHKeyPairFromSecret(Bytes32(7));
  const CryptPrivateKey key = MakeCryptPrivateKey(pair);
  // Data() gives back the secret the pair was made from, not its public part.
  EXPECT_EQ(key.Data(), Bytes32(7));
  EXPECT_EQ(key.GetPublicKey().KID().String(),
            "0121" + base::Format("%x", base::Bytes(pair.Public.data(), 32)) + "0a");
  EXPECT_EQ(MakeTLFPublicKey(Byte32{}).Size(), 32);
  TLFEphemeralPublicKeys keys(3);
  // Three keys come to 112: 36 for each, plus 4 for the list.
  EXPECT_EQ(keys.Size(), 4 + 3 * 36);
  EXPECT_FALSE(PublicTLFCryptKey() == TLFCryptKey());
}

// Every client must hold the same public-folder key to read existing public
// folders: its bytes are pinned.
TEST(KeysTest, PublicFolderKeyIsFixed) {
  const std::string pinned = "tarn-public-folder-crypt-key-v01";
  // Must stop the test on a mismatch, since the copy below would write past the 32-byte array if
  // the text were longer.
  ASSERT_EQ(pinned.size(), 32u);
  Byte32 want{};
  std::copy(pinned.begin(), pinned.end(), want.begin());
  EXPECT_EQ(PublicTLFCryptKey().Data(), want);
}

}  // namespace
}  // namespace tarncrypto
