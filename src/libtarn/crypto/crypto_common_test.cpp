/*
 * Tests CryptoCommon both by round trips and by redoing its work with libsodium directly, so that
 * a mistake made alike in sealing and opening would still show. Small codec records take the place
 * of blocks, metadata, leaves and key bundles, which the templates accept because they only need
 * to be encodable. The fixture supplies a CryptoCommon on system randomness and two fixed keys;
 * tests that need chosen or exhausted randomness build another one over a FixedSource. Failure
 * cases check the type of the error's cause, and in places its message and stack.
 */
#include "libtarn/crypto/crypto_common.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "crypto/entropy/testing/fixed_source.h"
#include "libob/errors/decrypt_errors.h"
#include "libob/errors/key_errors.h"
#include "tarncrypto/rand_read.h"
#include "tarncrypto/signing.h"

namespace libtarn {
namespace {

// A block with one byte field. Having GetEncodedSize() makes SealBlockEncodedFirst take its size
// hint from lastStored, which isn't a codec field and so never reaches the encoding.
struct TestBlock {
  base::Bytes Contents;
  // The stored size of an earlier readying, which sizes the encoding's room.
  uint32_t lastStored = 0;
  // Around the contents the encoding adds a map header, the one-letter key and a length header: 5
  // bytes up to 255 bytes of contents, 6 up to 65535 and 8 beyond. So 251 gives 256, and 507 gives
  // 513.
  TARN_CODEC_RECORD(TestBlock, TARN_CODEC_FIELD(Contents, "c"));
  uint32_t GetEncodedSize() const { return lastStored; }
  // Leaves out lastStored, which a decoded block can't get back and which would make round trips
  // compare unequal.
  friend bool operator==(const TestBlock& a, const TestBlock& b) { return a.Contents == b.Contents; }
};

struct TestMetadata {
  std::string Name;
  int64_t Size = 0;
  TARN_CODEC_RECORD(TestMetadata, TARN_CODEC_FIELD(Name, "n"), TARN_CODEC_FIELD(Size, "s"));
  friend bool operator==(const TestMetadata&, const TestMetadata&) = default;
};

// Encoded as an array, so the fields are known by position and not by name: their order here is
// part of the format.
struct TestLeaf {
  int64_t Revision = 0;
  base::Bytes Hash;
  int64_t Timestamp = 0;
  TARN_CODEC_RECORD(TestLeaf, TARN_CODEC_OPTIONS(codec::kToArray), TARN_CODEC_FIELD(Revision, "Revision"),
                    TARN_CODEC_FIELD(Hash, "Hash"), TARN_CODEC_FIELD(Timestamp, "Timestamp"));
  friend bool operator==(const TestLeaf&, const TestLeaf&) = default;
};

// Serves as both writer and reader bundle. The writer's check for missing keys looks at the member
// `Keys`, so that name must stay, whatever the encoded name is.
struct TestBundle {
  base::Map<std::string, int64_t> Keys;
  TARN_CODEC_RECORD(TestBundle, TARN_CODEC_FIELD(Keys, "wKeys", codec::kOmitEmpty));
};

class CryptoCommonTest : public ::testing::Test {
 protected:
  // No source is given, so this one draws from entropy::System() and its nonces and keys differ
  // from run to run.
  CryptoCommon crypto_{tarncodec::NewCodecMsgpack()};
  const tarncrypto::BlockCryptKey block_key_ = tarncrypto::MakeBlockCryptKey(tarncrypto::Byte32{1, 2, 3});
  const tarncrypto::TLFCryptKey folder_key_ = tarncrypto::MakeFakeTLFCryptKeyOrBust("folder");
};

TEST_F(CryptoCommonTest, BlocksRoundTripThroughPaddedSealing) {
  // Record sizes chosen so that the encodings are 7, 256, 257 and 513 bytes.
  const struct {
    size_t contents;
    int64_t encoded;
    // The padded length plus a 4-byte prefix and a 16-byte tag. Encodings of 7 and 256 bytes both
    // pad to 256, giving 276; 257 pads to 512, giving 532; 513 pads to 1024, giving 1044.
    size_t sealed;
  } cases[] = {{2, 7, 276}, {251, 256, 276}, {252, 257, 532}, {507, 513, 1044}};
  for (const auto& c : cases) {
    TestBlock block{base::Bytes(c.contents, 0x5a)};
    auto sealed = crypto_.EncryptBlock(block, block_key_);
    ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
    EXPECT_EQ(sealed->plainSize, c.encoded);
    EXPECT_EQ(sealed->block.Version, 1);
    EXPECT_EQ(sealed->block.Nonce.size(), 24u);
    EXPECT_EQ(sealed->block.EncryptedData.size(), c.sealed) << c.encoded;

    // libsodium opens it to the length prefix, the encoding and zeros.
    base::Bytes padded(sealed->block.EncryptedData.size() - 16, 0);
    ASSERT_EQ(crypto_secretbox_open_easy(padded.data(), sealed->block.EncryptedData.data(),
                                         sealed->block.EncryptedData.size(), sealed->block.Nonce.data(),
                                         block_key_.span().data()),
              0);
    // The prefix is little-endian, and its two low bytes are enough for these sizes: 513 is stored
    // as 1, 2.
    EXPECT_EQ(padded[0] | padded[1] << 8, c.encoded);
    // Only the 256-byte encoding fills its padded length exactly (256 + 4 = 260), so its last byte
    // is still contents. The others end in zero padding.
    EXPECT_EQ(padded.back(), c.encoded + 4 == static_cast<int64_t>(padded.size()) ? 0x5a : 0);

    TestBlock back;
    ASSERT_TRUE(crypto_.DecryptBlock(sealed->block, block_key_, &back).ok());
    EXPECT_EQ(back, block);
  }
}

// The stored form made in one buffer is the sealed record as the codec writes
// it, on each side of the two headers' boundary and of the padding's steps,
// and opens to the length prefix, the block's encoding and zeros only: no
// byte of the encoding is left in the padding, whichever way the head moved.
// The same whether the encoding reaches the seal write by write or whole,
// and whatever room an earlier stored size makes for the whole.
TEST_F(CryptoCommonTest, SealedBlocksAreTheRecordAsTheCodecWritesIt) {
  // Encodings of 7, 256, 257, 32768 (the largest with the narrow header),
  // 32769, 65537 and 524288 bytes.
  for (size_t contents : {size_t{2}, size_t{251}, size_t{252}, size_t{32762}, size_t{32763}, size_t{65531},
                          size_t{524280}}) {
    // The hint is tried absent, at half the contents and at over three times them, since it may
    // only affect the room set aside and never the result. SealBlock goes first as the way without
    // a separate encoding.
    const struct {
      bool encodedFirst;
      size_t lastStored;
    } ways[] = {{false, 0}, {true, 0}, {true, contents / 2}, {true, 3 * contents + 100}};
    for (const auto [encodedFirst, lastStored] : ways) {
      SCOPED_TRACE(base::Format("%d bytes, encoded first: %t, last stored: %d", contents, encodedFirst, lastStored));
      base::Bytes bytes(contents, 0);
      // Neighbouring bytes differ, so an encoding moved by a few bytes is noticed, where a uniform
      // fill would hide it.
      for (size_t i = 0; i < contents; ++i) bytes[i] = static_cast<uint8_t>(0xa5 ^ (i * 7));
      const TestBlock block{bytes, static_cast<uint32_t>(lastStored)};
      auto sealed =
          encodedFirst ? crypto_.SealBlockEncodedFirst(block, block_key_) : crypto_.SealBlock(block, block_key_);
      ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
      const base::Result<base::Bytes> encoded = crypto_.codec().Encode(block);
      ASSERT_TRUE(encoded.ok());
      EXPECT_EQ(sealed->plainSize, static_cast<int64_t>(encoded->size()));
      // The stored size follows from the encoded size alone, whichever way the block was sealed.
      EXPECT_EQ(sealed->stored.size(), sealedBlockSize(encoded->size()));

      EncryptedBlock record;
      // A base::Error is true when it holds an error, so ASSERT_FALSE here means that decoding
      // succeeded.
      ASSERT_FALSE(crypto_.codec().Decode(sealed->stored.span(), &record));
      // Decoding alone would also accept a header wider than needed. Encoding the record again and
      // comparing bytes shows that the headers are the very ones the codec picks.
      base::Result<base::Bytes> again = crypto_.codec().Encode(record);
      ASSERT_TRUE(again.ok());
      EXPECT_TRUE(*again == sealed->stored) << "the stored form is the record's encoding";
      EXPECT_EQ(record.Version, EncryptionSecretbox);
      ASSERT_EQ(record.Nonce.size(), kNonceSize);

      // Opening drops the 16-byte tag. The buffer starts as 0xee so that bytes left unwritten
      // can't pass for zero padding below.
      base::Bytes padded(record.EncryptedData.size() - 16, 0xee);
      ASSERT_EQ(crypto_secretbox_open_easy(padded.data(), record.EncryptedData.data(), record.EncryptedData.size(),
                                           record.Nonce.data(), block_key_.span().data()),
                0);
      ASSERT_EQ(padded.size(), kPaddingPrefixSize + paddedLength(encoded->size()));
      // All four prefix bytes matter here: 65537 is stored as 1, 0, 1, 0 and 524288 as 0, 0, 8, 0.
      EXPECT_EQ(padded[0] | padded[1] << 8 | padded[2] << 16 | padded[3] << 24, static_cast<int>(encoded->size()));
      EXPECT_TRUE(std::equal(encoded->begin(), encoded->end(), padded.begin() + kPaddingPrefixSize));
      EXPECT_TRUE(std::all_of(padded.begin() + static_cast<ptrdiff_t>(kPaddingPrefixSize + encoded->size()),
                              padded.end(), [](uint8_t b) { return b == 0; }));

      TestBlock back;
      ASSERT_FALSE(crypto_.DecryptBlock(record, block_key_, &back));
      EXPECT_TRUE(back == block);
    }
  }
}

// Each case spoils one thing, in the order in which opening a block can fail: the record's version
// and nonce, the key, the padding, and last the decoding.
TEST_F(CryptoCommonTest, BlockDecryptionFailures) {
  auto sealed = crypto_.EncryptBlock(TestBlock{base::Bytes(3, 1)}, block_key_);
  ASSERT_TRUE(sealed.ok());
  TestBlock out;

  EncryptedBlock v2 = sealed->block;
  // The sealed bytes stay intact, so nothing but the version can cause the refusal.
  v2.Version = EncryptionVer{2};
  base::Error err = crypto_.DecryptBlock(v2, block_key_, &out);
  EXPECT_EQ(err.Message(), "Unknown encryption version 2");
  EXPECT_TRUE(base::causeIs<UnknownEncryptionVer>(err));

  EncryptedBlock short_nonce = sealed->block;
  // Leaves 23 of the 24 bytes. This must come back as a nonce error, not as a failed decryption.
  short_nonce.Nonce.pop_back();
  err = crypto_.DecryptBlock(short_nonce, block_key_, &out);
  EXPECT_TRUE(base::causeIs<InvalidNonceError>(err)) << err.Message();
  EXPECT_TRUE(err.Message().starts_with("Invalid nonce ["));

  // The tag doesn't match under another key, so no plaintext comes out and the padding is never
  // looked at.
  err = crypto_.DecryptBlock(sealed->block, tarncrypto::MakeBlockCryptKey(tarncrypto::Byte32{9}), &out);
  EXPECT_EQ(err.Message(), "Decryption error");
  EXPECT_TRUE(base::causeIs<libob::DecryptionError>(err));
  EXPECT_NE(err.get()->Stack(), nullptr);

  // Sealed bytes that are not a padded block, and a padded block that does not decode.
  entropy::Source& rand = entropy::System();
  // Sealed under the right key, so it opens, and the failure comes from removing the padding: two
  // bytes are too few for the 4-byte length prefix.
  auto not_padded = encryptData(base::Bytes{7, 0}, block_key_.span(), rand);
  err = crypto_.DecryptBlock(EncryptedBlock::From(*not_padded), block_key_, &out);
  EXPECT_EQ(err.Message(), "unexpected EOF");
  // The prefix promises 9 bytes but one follows. The message counts the prefix on both sides: 4 +
  // 1 = 5 found, 4 + 9 = 13 expected.
  auto lying_prefix = encryptData(base::Bytes{9, 0, 0, 0, 1}, block_key_.span(), rand);
  err = crypto_.DecryptBlock(EncryptedBlock::From(*lying_prefix), block_key_, &out);
  EXPECT_EQ(err.Message(), "Reading block data out of padded block resulted in 5 bytes, expected 13");
  // MessagePack never uses the byte 0xc1, so this is padded correctly and fails only in the codec,
  // which DecryptBlock reports as BlockDecodeError.
  auto garbage = encryptData(*padBlock(base::Bytes{0xc1}), block_key_.span(), rand);
  err = crypto_.DecryptBlock(EncryptedBlock::From(*garbage), block_key_, &out);
  EXPECT_TRUE(base::causeIs<BlockDecodeError>(err)) << err.Message();
  EXPECT_TRUE(err.Message().starts_with("Decode error for a block: ")) << err.Message();
}

TEST_F(CryptoCommonTest, EncryptBlockGivesMinusOneOnFailure) {
  // Five bytes can't fill a 24-byte nonce, so the encoding succeeds and the seal then fails on its
  // random read.
  const std::vector<uint8_t> few(5, 1);
  entropy::testing::FixedSource source(few);
  CryptoCommon starved(tarncodec::NewCodecMsgpack(), source);
  auto sealed = starved.EncryptBlock(TestBlock{}, block_key_);
  ASSERT_FALSE(sealed.ok());
  // The result holds an error and a value at once, so a caller can read plainSize even after a
  // failure.
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->plainSize, -1);
  EXPECT_TRUE(sealed->block.EncryptedData.empty());
  EXPECT_TRUE(base::causeIs<tarncrypto::UnexpectedShortCryptoRandRead>(sealed.error()));
}

TEST_F(CryptoCommonTest, PrivateMetadataAndOldKeys) {
  const TestMetadata pmd{"dir", 42};
  auto sealed = crypto_.EncryptPrivateMetadata(pmd, folder_key_);
  ASSERT_TRUE(sealed.ok());
  // The record type has to be spelled out, since it can't be deduced from the sealed argument.
  auto back = crypto_.DecryptPrivateMetadata<TestMetadata>(*sealed, folder_key_);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, pmd);
  auto wrong = crypto_.DecryptPrivateMetadata<TestMetadata>(*sealed, tarncrypto::MakeFakeTLFCryptKeyOrBust("other"));
  EXPECT_TRUE(base::causeIs<libob::DecryptionError>(wrong.error()));
  // As with a failed block seal, a value comes with the error: here a default-constructed record,
  // with nothing of the real metadata in it.
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(*wrong, TestMetadata());

  const std::vector<tarncrypto::TLFCryptKey> old{tarncrypto::MakeFakeTLFCryptKeyOrBust("k1"),
                                                 tarncrypto::MakeFakeTLFCryptKeyOrBust("k2")};
  auto keys = crypto_.EncryptTLFCryptKeys(old, folder_key_);
  ASSERT_TRUE(keys.ok());
  auto opened = crypto_.DecryptTLFCryptKeys(*keys, folder_key_);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  ASSERT_EQ(opened->size(), 2u);
  EXPECT_TRUE((*opened)[1] == old[1]);
  // Being in the sealed list doesn't let an old key open it; only the current key does.
  EXPECT_FALSE(crypto_.DecryptTLFCryptKeys(*keys, tarncrypto::MakeFakeTLFCryptKeyOrBust("k1")).ok());

  // All four sealed records travel as the same three-key map.
  auto bytes = crypto_.codec().Encode(*keys);
  ASSERT_TRUE(bytes.ok());
  // In MessagePack 0x83 starts a map of three entries and 0xa1 a string of one character, so the
  // first key is "e".
  EXPECT_EQ((*bytes)[0], 0x83);
  EXPECT_EQ((*bytes)[1], 0xa1);
  EXPECT_EQ((*bytes)[2], 'e');
}

TEST_F(CryptoCommonTest, ClientHalvesAreBoxedToDeviceKeys) {
  auto ephemeral = crypto_.MakeRandomTLFEphemeralKeys();
  ASSERT_TRUE(ephemeral.ok());
  const tarncrypto::CryptPrivateKey device = tarncrypto::MakeFakeCryptPrivateKeyOrBust("device");
  const tarncrypto::TLFCryptKeyClientHalf half = tarncrypto::MakeTLFCryptKeyClientHalf(tarncrypto::Byte32{4, 4, 4});

  auto boxed = crypto_.EncryptTLFCryptKeyClientHalf(ephemeral->Private, device.GetPublicKey(), half);
  ASSERT_TRUE(boxed.ok()) << boxed.error().Message();
  EXPECT_EQ(boxed->Version, 1);
  // The 32-byte half plus the 16-byte tag.
  EXPECT_EQ(boxed->EncryptedData.size(), 48u);
  std::array<uint8_t, 32> opened{};
  const tarncrypto::Byte32 device_private = device.Data();
  // Opened from the device's side, with its own private key and the ephemeral public key, as the
  // receiving device would do it.
  ASSERT_EQ(crypto_box_open_easy(opened.data(), boxed->EncryptedData.data(), boxed->EncryptedData.size(),
                                 boxed->Nonce.data(), ephemeral->Public.span().data(), device_private.data()),
            0);
  EXPECT_EQ(opened, half.Data());

  // A well-formed key ID of a signing key: it imports, but isn't a Diffie-Hellman pair and so is
  // refused with KeyCannotEncryptError.
  const tarncrypto::VerifyingKey eddsa = tarncrypto::MakeFakeSigningKeyOrBust("device").GetVerifyingKey();
  auto to_eddsa =
      crypto_.EncryptTLFCryptKeyClientHalf(ephemeral->Private, tarncrypto::CryptPublicKey(eddsa.KID()), half);
  EXPECT_EQ(to_eddsa.error().Message(), "Key cannot encrypt data");
  EXPECT_TRUE(base::causeIs<libob::KeyCannotEncryptError>(to_eddsa.error()));
  // This ID can't be imported at all, so the error is the import's BadKeyError and the key's kind
  // is never checked.
  auto malformed =
      crypto_.EncryptTLFCryptKeyClientHalf(ephemeral->Private, tarncrypto::CryptPublicKey(oxbeam1::KID("0121")), half);
  EXPECT_TRUE(base::causeIs<libob::BadKeyError>(malformed.error()));
  EXPECT_NE(malformed.error().get()->Stack(), nullptr);
}

TEST_F(CryptoCommonTest, MerkleLeavesAreBoxedToTheFolder) {
  auto folder = crypto_.MakeRandomTLFKeys();
  auto ephemeral = crypto_.MakeRandomTLFEphemeralKeys();
  ASSERT_TRUE(folder.ok() && ephemeral.ok());
  // The caller owns the nonce of a leaf, and the same one must be passed to both calls.
  std::array<uint8_t, 24> nonce{};
  nonce.fill(3);
  const TestLeaf leaf{7, base::Bytes{1, 2}, 1234};

  auto sealed = crypto_.EncryptMerkleLeaf(leaf, folder->Public, nonce, ephemeral->Private);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  EXPECT_EQ(sealed->Version, 1);
  auto bytes = crypto_.codec().Encode(*sealed);
  ASSERT_TRUE(bytes.ok());
  // 0x92 starts a MessagePack array of two elements, which leaves no place for the nonce.
  EXPECT_EQ((*bytes)[0], 0x92) << "an array of version and sealed bytes";

  auto back = crypto_.DecryptMerkleLeaf<TestLeaf>(*sealed, folder->Private, nonce, ephemeral->Public);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, leaf);

  EncryptedMerkleLeaf v2 = *sealed;
  v2.Version = EncryptionVer{2};
  EXPECT_TRUE(base::causeIs<UnknownEncryptionVer>(
      crypto_.DecryptMerkleLeaf<TestLeaf>(v2, folder->Private, nonce, ephemeral->Public).error()));
  // All zeros where the leaf was boxed with threes: a different nonce fails just as a wrong key
  // would.
  std::array<uint8_t, 24> other_nonce{};
  EXPECT_TRUE(base::causeIs<libob::DecryptionError>(
      crypto_.DecryptMerkleLeaf<TestLeaf>(*sealed, folder->Private, other_nonce, ephemeral->Public).error()));
}

TEST_F(CryptoCommonTest, RandomKeyPairsAreCurve25519Pairs) {
  auto folder = crypto_.MakeRandomTLFKeys();
  ASSERT_TRUE(folder.ok());
  std::array<uint8_t, 32> pub{};
  const tarncrypto::Byte32 priv = folder->Private.Data();
  // Multiplying the private key by the curve's base point must give the public key. This would
  // catch halves that were swapped or taken from different pairs.
  ASSERT_EQ(crypto_scalarmult_base(pub.data(), priv.data()), 0);
  EXPECT_EQ(pub, folder->Public.Data());
  auto again = crypto_.MakeRandomTLFKeys();
  // Two calls must not give the same symmetric key.
  EXPECT_FALSE(again->CryptKey == folder->CryptKey);

  auto ephemeral = crypto_.MakeRandomTLFEphemeralKeys();
  ASSERT_TRUE(ephemeral.ok());
  const tarncrypto::Byte32 eph_priv = ephemeral->Private.Data();
  ASSERT_EQ(crypto_scalarmult_base(pub.data(), eph_priv.data()), 0);
  EXPECT_EQ(pub, ephemeral->Public.Data());
}

TEST_F(CryptoCommonTest, RandomIDs) {
  // Three draws of 16 bytes: all zeros, all ones, then 0 to 15. The first two are the reserved
  // IDs, so the loop has to run three times and accept the last.
  std::vector<uint8_t> bytes(16, 0);
  bytes.insert(bytes.end(), 16, 1);
  for (uint8_t i = 0; i < 16; ++i) bytes.push_back(i);
  entropy::testing::FixedSource source(bytes);
  CryptoCommon fixed(tarncodec::NewCodecMsgpack(), source);
  auto id = fixed.MakeRandomBranchID();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->id[15], 15) << "the reserved IDs are drawn again";
  // The 48 bytes are used up by now, so the read comes up short and the loop ends with that error
  // instead of trying again.
  EXPECT_TRUE(base::causeIs<tarncrypto::UnexpectedShortCryptoRandRead>(fixed.MakeRandomBranchID().error()));

  auto tlf_id = crypto_.MakeRandomTlfID(tlf::Type::Public);
  ASSERT_TRUE(tlf_id.ok());
  EXPECT_EQ(tlf_id->Type(), tlf::Type::Public);
  EXPECT_TRUE(crypto_.MakeTemporaryBlockID().ok());
  EXPECT_TRUE(crypto_.MakeBlockRefNonce().ok());
  EXPECT_TRUE(crypto_.MakeRandomTLFCryptKeyServerHalf().ok());
  EXPECT_TRUE(crypto_.MakeRandomBlockCryptKeyServerHalf().ok());
}

TEST_F(CryptoCommonTest, HashIDs) {
  TestBundle empty;
  auto refused = crypto_.MakeTLFWriterKeyBundleID(empty);
  EXPECT_EQ(refused.error().Message(), "Writer key bundle with no keys (MakeTLFWriterKeyBundleID)");
  EXPECT_NE(refused.error().get()->Stack(), nullptr);
  // The same empty bundle is accepted for readers: only the writer's ID demands keys.
  EXPECT_TRUE(crypto_.MakeTLFReaderKeyBundleID(empty).ok());

  TestBundle one;
  one.Keys["alice"] = 1;
  auto id = crypto_.MakeTLFWriterKeyBundleID(one);
  ASSERT_TRUE(id.ok());
  auto encoded = crypto_.codec().Encode(one);
  unsigned char digest[32];
  crypto_hash_sha256(digest, encoded->data(), encoded->size());
  // One leading byte, which is 1 here, and the 32 bytes of SHA-256 over the encoded record.
  ASSERT_EQ(id->bytes().size(), 33u);
  EXPECT_EQ(id->bytes()[0], 1);
  EXPECT_EQ(std::vector<uint8_t>(id->bytes().begin() + 1, id->bytes().end()),
            std::vector<uint8_t>(digest, digest + 32));
  // Both methods hash nothing but the encoding, so the same record gives the same ID whichever of
  // them is called.
  EXPECT_EQ(crypto_.MakeMerkleHash(one)->String(), id->String());
}

TEST_F(CryptoCommonTest, ServerHalfIDs) {
  const oxbeam1::UID user("0123456789abcdef0123456789abcd19");
  const tarncrypto::CryptPublicKey d1 = tarncrypto::MakeFakeCryptPrivateKeyOrBust("d1").GetPublicKey();
  const tarncrypto::CryptPublicKey d2 = tarncrypto::MakeFakeCryptPrivateKeyOrBust("d2").GetPublicKey();
  const tarncrypto::TLFCryptKeyServerHalf half = tarncrypto::MakeTLFCryptKeyServerHalf(tarncrypto::Byte32{5});
  auto id1 = crypto_.GetTLFCryptKeyServerHalfID(user, d1, half);
  auto id2 = crypto_.GetTLFCryptKeyServerHalfID(user, d2, half);
  ASSERT_TRUE(id1.ok() && id2.ok());
  // One half and one user, but two devices: the device's key ID must count in the HMAC.
  EXPECT_FALSE(*id1 == *id2);
  EXPECT_TRUE(crypto_.VerifyTLFCryptKeyServerHalfID(*id1, user, d1, half).ok());
  // From here each check changes one input, first the device and then the half, and verification
  // must fail both times.
  EXPECT_FALSE(crypto_.VerifyTLFCryptKeyServerHalfID(*id1, user, d2, half).ok());
  EXPECT_FALSE(
      crypto_
          .VerifyTLFCryptKeyServerHalfID(*id1, user, d1, tarncrypto::MakeTLFCryptKeyServerHalf(tarncrypto::Byte32{6}))
          .ok());

  // HMAC-SHA-256 keyed with the half, over the user's bytes and the device's key ID.
  base::Bytes data = user.ToBytes();
  // The order matters: the user's bytes, then the device's key ID, just as the IDs are made.
  data.Append(d1.KID().ToBytes().span());
  unsigned char mac[32];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, half.span().data(), 32);
  crypto_auth_hmacsha256_update(&st, data.data(), data.size());
  crypto_auth_hmacsha256_final(&st, mac);
  // The MAC starts at the ID's second byte, after the same kind of leading byte as in a hash ID.
  EXPECT_EQ(std::vector<uint8_t>(id1->bytes().begin() + 1, id1->bytes().end()), std::vector<uint8_t>(mac, mac + 32));
}

}  // namespace
}  // namespace libtarn
