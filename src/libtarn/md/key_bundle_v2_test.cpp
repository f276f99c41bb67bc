/*
 * Checks how version-2 entries find their ephemeral keys, how the latest generation converts to
 * version 3, and how membership is decided. Most tests start from MakeGeneration, which has three
 * writer keys, one reader key and one writer entry with a chosen index. Each ephemeral key is
 * filled with its own byte, so a result shows which list position it came from. The sealed key
 * history is opened with libsodium directly.
 */
#include "libtarn/md/key_bundle_v2.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <limits>
#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/md/testing/md_fixtures.h"

namespace libtarn {
namespace {

using codec::testing::Hex;
using testing::Device;
using testing::TestCodec;
using testing::TestCrypto;
using testing::TestDevice;

tarncrypto::TLFEphemeralPublicKey EKey(uint8_t fill) {
  tarncrypto::Byte32 b;
  b.fill(fill);
  return tarncrypto::MakeTLFEphemeralPublicKey(b);
}

// The box contents are never decrypted here. The data byte 9 is a marker that shows whether an
// entry's box survives conversion, and the index is what varies.
TLFCryptKeyInfo Entry(int64_t index) {
  TLFCryptKeyInfo info;
  info.ClientHalf = EncryptedTLFCryptKeyClientHalf{EncryptionSecretbox, base::Bytes{9}, base::Bytes{8}};
  info.EPubKeyIndex = index;
  return info;
}

// Each device belongs to a different user, so a reader bundle built from them has three users with
// one device each.
const TestDevice kWriter = Device(1, "w1");
const TestDevice kReaderA = Device(2, "r1");
const TestDevice kReaderB = Device(3, "r2");
const TestDevice kReaderC = Device(4, "r3");

// Writer list [w0 w1 w2], reader list [r0].
struct Generation {
  TLFWriterKeyBundleV2 wkb;
  TLFReaderKeyBundleV2 rkb;
};

// The index is stored unchecked, so callers can build broken bundles: with three writer keys, 0 to
// 2 are valid, 3 is past the end, and a negative index points to the reader list.
Generation MakeGeneration(int64_t writerIndex) {
  Generation g;
  g.wkb.WKeys[kWriter.uid][kWriter.pub().KID()] = Entry(writerIndex);
  g.wkb.TLFEphemeralPublicKeys = {EKey(0xa0), EKey(0xa1), EKey(0xa2)};
  g.rkb.TLFReaderEphemeralPublicKeys = {EKey(0xb0)};
  return g;
}

TEST(EphemeralKeyV2Test, IndexesReadAgainstBothLists) {
  const Generation g = MakeGeneration(0);
  struct Case {
    int64_t index;
    ePubKeyLocationV2 location;
    int64_t position;
    uint8_t key;
    std::string err;
  };
  // The reader list has one key, so -1 is its only valid index. The smallest int64 has no positive
  // counterpart, but its complement is the largest int64, so it fails the bounds check like any
  // other index that is too big.
  const Case cases[] = {
      {0, ePubKeyLocationV2::writerEPubKeys, 0, 0xa0, ""},
      {2, ePubKeyLocationV2::writerEPubKeys, 2, 0xa2, ""},
      {-1, ePubKeyLocationV2::readerEPubKeys, 0, 0xb0, ""},
      {3, {}, 0, 0, "Invalid key in writerEPubKeys with index 3 >= 3"},
      {-2, {}, 0, 0, "Invalid key in readerEPubKeys with index 1 >= 1"},
      {std::numeric_limits<int64_t>::min(), {}, 0, 0,
       "Invalid key in readerEPubKeys with index 9223372036854775807 >= 1"},
  };
  for (const Case& c : cases) {
    auto got = getEphemeralPublicKeyInfoV2(Entry(c.index), g.wkb, g.rkb);
    if (!c.err.empty()) {
      EXPECT_EQ(got.error().Message(), c.err) << c.index;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.index << ": " << got.error().Message();
    EXPECT_EQ(got->location, c.location);
    EXPECT_EQ(got->index, c.position);
    EXPECT_EQ(got->key, EKey(c.key));
  }
  EXPECT_EQ(String(ePubKeyLocationV2::writerEPubKeys), "writerEPubKeys");
  EXPECT_EQ(String(ePubKeyLocationV2::readerEPubKeys), "readerEPubKeys");
  // The enum has a fixed underlying type, so 7 is a valid value even though no enumerator has it.
  EXPECT_EQ(String(static_cast<ePubKeyLocationV2>(7)), "ePubKeyLocationV2(7)");
}

TEST(KeyBundleV2Test, ReaderBundleOmitsAnEmptyReaderList) {
  TLFReaderKeyBundleV2 rkb;
  // A map with the single entry "RKeys", itself an empty map. That field is written even when
  // empty; only the reader key list is dropped.
  EXPECT_EQ(Hex(*TestCodec()->Encode(rkb)), "81 a5 52 4b 65 79 73 80");
  rkb.TLFReaderEphemeralPublicKeys.push_back(EKey(1));
  // The hex spelling of the field name "readerEPubKey", which must appear as soon as the list has
  // a key.
  EXPECT_NE(Hex(*TestCodec()->Encode(rkb)).find("72 65 61 64 65 72 45 50 75 62 4b 65 79"), std::string::npos);
}

TEST(KeyBundleV2Test, ReaderConversionRenumbersIntoItsOwnList) {
  Generation g = MakeGeneration(0);
  g.rkb.RKeys[kReaderA.uid][kReaderA.pub().KID()] = Entry(-1);  // reader list position 0
  g.rkb.RKeys[kReaderB.uid][kReaderB.pub().KID()] = Entry(2);   // writer list position 2
  g.rkb.RKeys[kReaderC.uid][kReaderC.pub().KID()] = Entry(2);   // the same writer key
  TLFReaderKeyGenerationsV2 gens{g.rkb};
  auto rkb = gens.ToTLFReaderKeyBundleV3(*TestCodec(), g.wkb);
  ASSERT_TRUE(rkb.ok()) << rkb.error().Message();
  // The reader's own key stays first, and the writer key that two entries share is appended just
  // once, so both of them end up at position 1.
  EXPECT_EQ(rkb->TLFEphemeralPublicKeys, (tarncrypto::TLFEphemeralPublicKeys{EKey(0xb0), EKey(0xa2)}));
  EXPECT_EQ(rkb->Keys.at(kReaderA.uid).at(kReaderA.pub()).EPubKeyIndex, 0);
  EXPECT_EQ(rkb->Keys.at(kReaderB.uid).at(kReaderB.pub()).EPubKeyIndex, 1);
  EXPECT_EQ(rkb->Keys.at(kReaderC.uid).at(kReaderC.pub()).EPubKeyIndex, 1);
  EXPECT_EQ(Hex(rkb->Keys.at(kReaderA.uid).at(kReaderA.pub()).ClientHalf.EncryptedData), "09");

  // The complement of -3 is 2, past the single reader key. The entry replaces the valid one of the
  // same device, and the error must come through from the index lookup.
  g.rkb.RKeys[kReaderA.uid][kReaderA.pub().KID()] = Entry(-3);
  EXPECT_EQ(TLFReaderKeyGenerationsV2{g.rkb}.ToTLFReaderKeyBundleV3(*TestCodec(), g.wkb).error().Message(),
            "Invalid key in readerEPubKeys with index 2 >= 1");
  EXPECT_EQ(TLFReaderKeyGenerationsV2{}.ToTLFReaderKeyBundleV3(*TestCodec(), g.wkb).error().Message(),
            "No key generations to convert");
}

TEST(KeyBundleV2Test, WriterConversion) {
  const std::string kid = kWriter.pub().KID().String();
  const std::string uid = kWriter.uid.String();
  int calls = 0;
  std::vector<tarncrypto::TLFCryptKey> keys = {tarncrypto::MakeFakeTLFCryptKeyOrBust("gen1"),
                                               tarncrypto::MakeFakeTLFCryptKeyOrBust("gen2")};
  // Captures `keys` and `calls` by reference, so the test can count the calls and the cases below
  // can swap the keys that are returned.
  keyGetterFunc getKeys = [&]() -> base::Result<std::vector<tarncrypto::TLFCryptKey>> {
    ++calls;
    return keys;
  };

  // One generation: the key function is never called.
  TLFWriterKeyGenerationsV2 one{MakeGeneration(1).wkb};
  auto single = one.ToTLFWriterKeyBundleV3(*TestCodec(), TestCrypto(), getKeys);
  ASSERT_TRUE(single.ok()) << single.error().Message();
  EXPECT_EQ(calls, 0);
  // With no older generation there is nothing to seal, so the field keeps its default.
  EXPECT_TRUE(single->v3.EncryptedHistoricTLFCryptKeys.EncryptedData.empty());
  EXPECT_EQ(single->v3.Keys.at(kWriter.uid).at(kWriter.pub()).EPubKeyIndex, 1) << "indexes stay";
  EXPECT_EQ(single->v3.TLFEphemeralPublicKeys.size(), 3u);

  // Two generations: generation 1's key, sealed with generation 2's.
  TLFWriterKeyGenerationsV2 two{MakeGeneration(0).wkb, MakeGeneration(2).wkb};
  auto converted = two.ToTLFWriterKeyBundleV3(*TestCodec(), TestCrypto(), getKeys);
  ASSERT_TRUE(converted.ok()) << converted.error().Message();
  EXPECT_EQ(calls, 1);
  const EncryptedTLFCryptKeys& sealed = converted->v3.EncryptedHistoricTLFCryptKeys;
  ASSERT_EQ(sealed.Nonce.size(), crypto_secretbox_NONCEBYTES);
  // The sealed data is longer than its plaintext by the authentication tag.
  std::vector<uint8_t> plain(sealed.EncryptedData.size() - crypto_secretbox_MACBYTES);
  const tarncrypto::Byte32 current = keys[1].Data();
  ASSERT_EQ(crypto_secretbox_open_easy(plain.data(), sealed.EncryptedData.data(), sealed.EncryptedData.size(),
                                       sealed.Nonce.data(), current.data()),
            0);
  std::vector<tarncrypto::TLFCryptKey> opened;
  // The plaintext is the encoded list of older keys. It holds only generation 1's key, as
  // generation 2's is the one that sealed it.
  ASSERT_FALSE(TestCodec()->Decode(plain, &opened));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], keys[0]);

  struct Case {
    const char* name;
    TLFWriterKeyGenerationsV2 gens;
    std::vector<tarncrypto::TLFCryptKey> keys;
    std::string err;
  };
  // The first three cases fail before any key is asked for, so their key lists stay empty. "a key
  // short" needs two generations, because with one the key function isn't called and the count
  // isn't checked.
  const std::vector<Case> cases = {
      {"none", {}, {}, "No key generations to convert"},
      {"negative", {MakeGeneration(-1).wkb}, {},
       "Writer key with index -1 for user=" + uid + ", kid=" + kid + " not handled yet"},
      {"past the list", {MakeGeneration(3).wkb}, {}, "Invalid writer key index 3 for user=" + uid + ", kid=" + kid},
      {"a key short", {MakeGeneration(0).wkb, MakeGeneration(0).wkb}, {keys[0]}, "expected 2 keys, found 1"},
  };
  for (const Case& c : cases) {
    // This changes what getKeys returns for the conversion on the next line.
    keys = c.keys;
    EXPECT_EQ(c.gens.ToTLFWriterKeyBundleV3(*TestCodec(), TestCrypto(), getKeys).error().Message(), c.err) << c.name;
  }
}

TEST(KeyBundleV2Test, MembershipByTheLatestGeneration) {
  TLFWriterKeyGenerationsV2 wgens;
  EXPECT_FALSE(wgens.IsWriter(kWriter.uid, kWriter.pub()));
  EXPECT_EQ(wgens.LatestKeyGeneration(), 0);
  wgens.push_back(MakeGeneration(0).wkb);
  // The writer now appears only in generation 1 of 2, and so no longer counts as a writer. The
  // swap below moves that bundle to the end, and the same device is accepted.
  wgens.push_back(TLFWriterKeyBundleV2{});
  EXPECT_FALSE(wgens.IsWriter(kWriter.uid, kWriter.pub())) << "only the latest counts";
  EXPECT_EQ(wgens.LatestKeyGeneration(), 2);
  std::swap(wgens[0], wgens[1]);
  EXPECT_TRUE(wgens.IsWriter(kWriter.uid, kWriter.pub()));
  TLFReaderKeyGenerationsV2 rgens{TLFReaderKeyBundleV2{}};
  rgens[0].RKeys[kReaderA.uid][kReaderA.pub().KID()] = Entry(0);
  EXPECT_TRUE(rgens.IsReader(kReaderA.uid, kReaderA.pub()));
  // A user who is in no entry at all is simply not a reader; the lookup reports no error.
  EXPECT_FALSE(rgens.IsReader(kReaderB.uid, kReaderB.pub()));
}

}  // namespace
}  // namespace libtarn
