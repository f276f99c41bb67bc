/*
 * Pins the encoding of the version-3 key bundles byte by byte and checks that IDs, copies,
 * lookups, size estimates and file reads agree with it. The expected encodings are spaced hex
 * strings built from shared pieces, so one test can splice extra keys into the bytes another
 * compares against. Codec calls return an error that is true on failure, which is why success is
 * written as ASSERT_FALSE on them and as ok() on results.
 */
#include "libtarn/md/key_bundle_v3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "codec/testing/bytes.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/md/testing/sodium_peer.h"
#include "libtarn/md/testing/wire_samples.h"

namespace libtarn {
namespace {

using codec::testing::FromHex;
using codec::testing::Hex;
using testing::Device;
using testing::TestCodec;
using testing::TestCrypto;
using testing::TestDevice;
using testing::DefaultHashHex;


using testing::SampleReaderBundle;
using testing::SampleWriterBundle;
using testing::SmallKeyInfo;

// Puts a space before each byte, so the result can be appended straight after another piece:
// Repeat("22", 2) gives " 22 22".
std::string Repeat(const char* byte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(" ") + byte;
  return s;
}

// {"ClientHalf" {"e" [1] "n" [2] "v" 1}, "ServerHalfID" {"ID" nil}}
const std::string kSmallInfo =
    "82 aa 43 6c 69 65 6e 74 48 61 6c 66 83 a1 65 c4 01 01 a1 6e c4 01 02 a1 76 01 "
    "ac 53 65 72 76 65 72 48 61 6c 66 49 44 81 a2 49 44 c0";

// Keys in byte order: "ePubKey", "oldKeys", "pubKey", "wKeys".
const std::string kSmallWriterBundle =
    "84 a7 65 50 75 62 4b 65 79 91 c4 20" + Repeat("22", 32) +
    " a7 6f 6c 64 4b 65 79 73 83 a1 65 c0 a1 6e c0 a1 76 00"
    " a6 70 75 62 4b 65 79 c4 20" + Repeat("11", 32) +
    " a5 77 4b 65 79 73 81 a2 75 31 81 c4 03 01 20 ab " + kSmallInfo;

TEST(KeyBundleV3Test, WriterBundleGoldenBytesAndID) {
  base::Result<base::Bytes> bytes = TestCodec()->Encode(SampleWriterBundle());
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  EXPECT_EQ(Hex(*bytes), kSmallWriterBundle);
  auto id = MakeTLFWriterKeyBundleID(TestCrypto(), SampleWriterBundle());
  ASSERT_TRUE(id.ok());
  // The ID has to be the default hash of exactly the encoded bytes, so any change in the encoding
  // would change the names of bundles already stored.
  EXPECT_EQ(Hex(id->bytes()), DefaultHashHex(*bytes));
  EXPECT_FALSE(id->IsNil());
}

TEST(KeyBundleV3Test, ReaderBundleGoldenBytes) {
  TLFReaderKeyBundleV3 empty;
  EXPECT_EQ(Hex(*TestCodec()->Encode(empty)), "80") << "neither rKeys nor rEPubKey";
  TLFReaderKeyBundleV3 back;
  // The single byte 80, a map without entries, has to be readable again as a bundle with no keys.
  ASSERT_FALSE(TestCodec()->Decode(FromHex("80"), &back));
  EXPECT_TRUE(back.Keys.empty());
  EXPECT_EQ(*MakeTLFReaderKeyBundleID(TestCrypto(), empty), *MakeTLFReaderKeyBundleID(TestCrypto(), back));
  EXPECT_EQ(Hex(MakeTLFReaderKeyBundleID(TestCrypto(), empty)->bytes()), DefaultHashHex(FromHex("80")));

  EXPECT_EQ(Hex(*TestCodec()->Encode(SampleReaderBundle())), "81 a5 72 4b 65 79 73 81 a2 75 32 81 c4 03 01 20 cd " + kSmallInfo);
}

TEST(KeyBundleV3Test, UnknownKeysSurviveSoTheIDDoesToo) {
  // An unknown key "q" inside the entry and "zz" at the top; each goes last
  // in its map.
  std::string entryWithQ = kSmallInfo;
  // The first byte of a map holds its entry count, so adding "q" turns 82 (two entries) into 83.
  // "q" sorts after "ServerHalfID" because lowercase letters follow uppercase ones in byte order.
  entryWithQ.replace(0, 2, "83");
  entryWithQ += " a1 71 07";
  std::string full = kSmallWriterBundle;
  full.replace(0, 2, "85");
  // The entry is the tail of the bundle, so whatever is appended after this swap belongs to the
  // outermost map. "zz" sorts after "wKeys", which keeps the keys in the order the encoder writes.
  full.replace(full.find(kSmallInfo), kSmallInfo.size(), entryWithQ);
  full += " a2 7a 7a 92 01 02";
  const base::Bytes bytes = FromHex(full);

  TLFWriterKeyBundleV3 wkb;
  ASSERT_FALSE(TestCodec()->Decode(bytes, &wkb));
  // Dropping or moving an unknown key would show up here first, and the ID comparison below would
  // then fail as well.
  EXPECT_EQ(Hex(*TestCodec()->Encode(wkb)), Hex(bytes));
  EXPECT_EQ(Hex(MakeTLFWriterKeyBundleID(TestCrypto(), wkb)->bytes()), DefaultHashHex(bytes));
  auto copy = wkb.DeepCopy(*TestCodec());
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(Hex(*TestCodec()->Encode(*copy)), Hex(bytes));
}

TEST(KeyBundleV3Test, DeepCopies) {
  TLFWriterKeyBundleV3 empty;
  auto refused = empty.DeepCopy(*TestCodec());
  // Wrapping the error leaves its message text unchanged.
  EXPECT_EQ(refused.error().Message(), "Writer key bundle with no keys (DeepCopy)");
  EXPECT_FALSE(refused.has_value());

  TLFWriterKeyBundleV3 wkb = SampleWriterBundle();
  auto copy = wkb.DeepCopy(*TestCodec());
  ASSERT_TRUE(copy.ok());
  // Changes a value two maps deep, where a copy that shared its inner maps would also alter the
  // original.
  copy->Keys.begin()->second.begin()->second.EPubKeyIndex = 5;
  EXPECT_EQ(wkb.Keys.begin()->second.begin()->second.EPubKeyIndex, 0) << "the copy shares nothing";

  TLFReaderKeyBundleV3 rkb;
  // Unlike the writer bundle above, an empty reader bundle can be copied.
  auto rcopy = rkb.DeepCopy(*TestCodec());
  ASSERT_TRUE(rcopy.ok());
  EXPECT_TRUE(rcopy->Keys.empty());
}

TEST(KeyBundleV3Test, IDsFromBinary) {
  TLFWriterKeyBundleID id;
  // Empty input is valid and gives the empty ID, whereas the three bytes below are refused with an
  // error.
  ASSERT_FALSE(id.UnmarshalBinary({}));
  EXPECT_TRUE(id.IsNil());
  EXPECT_TRUE(id.UnmarshalBinary(FromHex("00 01 02")));
  EXPECT_TRUE(id.IsNil()) << "invalid bytes leave the ID empty";
  const base::Bytes good = FromHex("01" + Repeat("ab", 32));
  ASSERT_FALSE(id.UnmarshalBinary(good));
  // String() writes hex without spaces, unlike the Hex helper, so the expected text is built
  // separately: 33 bytes give 66 characters.
  std::string hex = "01";
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(id.String(), hex);
  EXPECT_EQ(Hex(id.Bytes()), Hex(good));
}

TEST(KeyBundleV3Test, IsWriterAndIsReader) {
  const TestDevice alice = Device(1, "a1");
  const TestDevice other = Device(1, "a2");
  TLFWriterKeyBundleV3 wkb;
  wkb.Keys[alice.uid][alice.pub()] = SmallKeyInfo();
  EXPECT_TRUE(wkb.IsWriter(alice.uid, alice.pub()));
  // The right user with another device's key, and below it the right key under another user, must
  // both fail: the pair has to match.
  EXPECT_FALSE(wkb.IsWriter(alice.uid, other.pub()));
  EXPECT_FALSE(wkb.IsWriter(oxbeam1::MakeTestUID(9), alice.pub()));
  TLFReaderKeyBundleV3 rkb;
  rkb.Keys[alice.uid][alice.pub()] = SmallKeyInfo();
  EXPECT_TRUE(rkb.IsReader(alice.uid, alice.pub()));
  EXPECT_FALSE(rkb.IsReader(alice.uid, other.pub()));
}

TEST(KeyBundleV3Test, SizeEstimates) {
  EXPECT_EQ(TLFReaderKeyBundleV3{}.Size(), 36 + 12) << "an empty map is 36 bytes";
  TLFWriterKeyBundleV3 wkb = SampleWriterBundle();
  // Users: map(4, 4, 1) = 8 + 36, "u1"; devices: map(8, 44, 1) = 52 + 36,
  // KID text 6, empty ID text 0, sealed 1 and nonce 1.
  const int64_t keys = 44 + 2 + 88 + 6 + 0 + 1 + 1;
  // The keys come to 142, so with one ephemeral key the whole is 142 + 36 + 0 + 56 = 234.
  EXPECT_EQ(wkb.Size(), keys + 36 + 0 + 56);
  wkb.EncryptedHistoricTLFCryptKeys.EncryptedData = base::Bytes(48, 1);
  wkb.EncryptedHistoricTLFCryptKeys.Nonce = base::Bytes(24, 2);
  // The encrypted keys and their nonce count byte for byte: 234 + 48 + 24 = 306.
  EXPECT_EQ(wkb.Size(), keys + 36 + 48 + 24 + 56);
}

TEST(KeyBundleV3Test, ReadFromFiles) {
  // The process ID in the name keeps test processes running at the same time out of each other's
  // files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kb_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const base::Bytes& bytes) {
    std::string path = (dir / name).string();
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes, which must happen before the path is returned and read.
    fclose(f);
    return path;
  };
  auto wkb = DeserializeTLFWriterKeyBundleV3(*TestCodec(), write("w", FromHex(kSmallWriterBundle)));
  ASSERT_TRUE(wkb.ok()) << wkb.error().Message();
  EXPECT_EQ(wkb->Keys.size(), 1u);
  // The file decodes without error but has no keys, so the refusal comes from the check after
  // decoding.
  EXPECT_EQ(DeserializeTLFWriterKeyBundleV3(*TestCodec(), write("empty", FromHex("80"))).error().Message(),
            "Writer key bundle with no keys (DeserializeTLFWriterKeyBundleV3)");
  auto rkb = DeserializeTLFReaderKeyBundleV3(*TestCodec(), write("r", FromHex("80")));
  ASSERT_TRUE(rkb.ok());
  EXPECT_TRUE(rkb->Keys.empty());
  // A file that cannot be opened and one whose bytes are no bundle both end in an error, not in an
  // empty bundle.
  EXPECT_FALSE(DeserializeTLFReaderKeyBundleV3(*TestCodec(), (dir / "missing").string()).ok());
  EXPECT_FALSE(DeserializeTLFReaderKeyBundleV3(*TestCodec(), write("bad", FromHex("91"))).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace libtarn
