/*
 * Checks block pointers and block infos as stored records and as keys of unordered containers.
 * Golden byte strings pin what two encoders write, round trips and malformed maps exercise
 * decoding, and the rest covers validity, the accessors that read through Context, equality and
 * hashing. Most tests take FullPointer(n), which gives equal pointers for equal n, and alter a
 * copy of it.
 */
#include "libtarn/data/block_pointer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/data/testing/values.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using codec::testing::FromHex;
using codec::testing::Hex;
using testing::BlockIDOfLength;
using testing::FullPointer;
using testing::TwinEncode;

// A failed encode becomes text, so it shows up as a readable mismatch against the golden hex
// instead of a dereference of a missing value.
std::string HexOf(const base::Result<base::Bytes>& b) { return b.ok() ? Hex(*b) : "error: " + b.error().Message(); }

// The cases sit on both sides of the length limits: 32 bytes fail and 33 pass, 129 pass and 130
// fail. A zero first byte makes an ID invalid at a good length too, so 64 bytes starting with 7
// pass and 64 starting with 0 do not.
TEST(BlockPointerTest, ValidityFollowsTheBlockID) {
  const struct {
    size_t length;
    uint8_t first;
    bool valid;
  } cases[] = {
      {32, 1, false}, {33, 1, true}, {129, 1, true}, {130, 1, false},
      {33, 0, false}, {129, 0, false}, {64, 0, false}, {64, 7, true},
  };
  for (const auto& c : cases) {
    BlockPointer p;
    p.ID = BlockIDOfLength(c.length, c.first);
    EXPECT_EQ(p.IsValid(), c.valid) << c.length << " bytes, first " << int(c.first);
    EXPECT_EQ(p.Ref().IsValid(), c.valid) << c.length << " bytes, first " << int(c.first);
    EXPECT_TRUE(p.IsInitialized()) << "any non-empty ID initializes, valid or not";
  }
  EXPECT_FALSE(BlockPointer{}.IsInitialized());
  EXPECT_FALSE(BlockPointer{}.IsValid());
}

// The two encoders differ only in how they write byte strings. The main one uses the binary type,
// so the 33-byte ID starts with c4 21 and the nonce with c4 08; the twin uses the string type,
// which gives da 00 21 and a8.
TEST(BlockPointerTest, GoldenBytesThroughBothCodecs) {
  const std::string id = Hex(FullPointer(1).ID.bytes());
  // The golden strings spell the ID's length as 21 hex, so they hold only for an ID of 33 bytes.
  ASSERT_EQ(FullPointer(1).ID.bytes().size(), 33u);
  BlockPointer same_writer = FullPointer(1);
  same_writer.SetWriter(same_writer.Context.Creator);
  BlockInfo zero_info;
  // 300 does not fit in one byte, so "e" is written as cd 01 2c, that is 1 * 256 + 44.
  BlockInfo full_info{FullPointer(1), 300};

  // The first byte of each map is 80 hex plus the number of keys, and the keys stand in byte
  // order. A zero pointer leaves out b, t and w and starts with 85; a full info has nine keys and
  // starts with 89.
  const struct {
    std::string name;
    base::Result<base::Bytes> main, twin;
    std::string want_main, want_twin;
  } cases[] = {
      {"zero pointer: five keys, nil ID, eight zero nonce bytes",
       tarncodec::NewCodecMsgpack()->Encode(BlockPointer{}), TwinEncode(BlockPointer{}),
       "85 a1 63 a0 a1 64 00 a1 69 c0 a1 6b 00 a1 72 c4 08 00 00 00 00 00 00 00 00",
       "85 a1 63 a0 a1 64 00 a1 69 c0 a1 6b 00 a1 72 a8 00 00 00 00 00 00 00 00"},
      {"full pointer: b c d i k r t w",
       tarncodec::NewCodecMsgpack()->Encode(FullPointer(1)), TwinEncode(FullPointer(1)),
       "88 a1 62 01 a1 63 a2 63 31 a1 64 03 a1 69 c4 21 " + id +
           " a1 6b 02 a1 72 c4 08 01 00 00 00 00 00 00 01 a1 74 01 a1 77 a2 77 31",
       "88 a1 62 01 a1 63 a2 63 31 a1 64 03 a1 69 da 00 21 " + id +
           " a1 6b 02 a1 72 a8 01 00 00 00 00 00 00 01 a1 74 01 a1 77 a2 77 31"},
      {"a writer equal to the creator is stored empty",
       tarncodec::NewCodecMsgpack()->Encode(same_writer), TwinEncode(same_writer),
       "87 a1 62 01 a1 63 a2 63 31 a1 64 03 a1 69 c4 21 " + id +
           " a1 6b 02 a1 72 c4 08 01 00 00 00 00 00 00 01 a1 74 01",
       "87 a1 62 01 a1 63 a2 63 31 a1 64 03 a1 69 da 00 21 " + id +
           " a1 6b 02 a1 72 a8 01 00 00 00 00 00 00 01 a1 74 01"},
      {"zero info adds e",
       tarncodec::NewCodecMsgpack()->Encode(zero_info), TwinEncode(zero_info),
       "86 a1 63 a0 a1 64 00 a1 65 00 a1 69 c0 a1 6b 00 a1 72 c4 08 00 00 00 00 00 00 00 00",
       "86 a1 63 a0 a1 64 00 a1 65 00 a1 69 c0 a1 6b 00 a1 72 a8 00 00 00 00 00 00 00 00"},
      {"full info",
       tarncodec::NewCodecMsgpack()->Encode(full_info), TwinEncode(full_info),
       "89 a1 62 01 a1 63 a2 63 31 a1 64 03 a1 65 cd 01 2c a1 69 c4 21 " + id +
           " a1 6b 02 a1 72 c4 08 01 00 00 00 00 00 00 01 a1 74 01 a1 77 a2 77 31",
       "89 a1 62 01 a1 63 a2 63 31 a1 64 03 a1 65 cd 01 2c a1 69 da 00 21 " + id +
           " a1 6b 02 a1 72 a8 01 00 00 00 00 00 00 01 a1 74 01 a1 77 a2 77 31"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexOf(c.main), c.want_main) << c.name;
    EXPECT_EQ(HexOf(c.twin), c.want_twin) << c.name;
  }
}

// Copies of a pointer share the text of its user IDs; each stays a value.
TEST(BlockPointerTest, ACopyKeepsItsUsersWhenTheOtherChanges) {
  auto c = tarncodec::NewCodecMsgpack();
  const BlockPointer one = FullPointer(1);
  const BlockPointer two = FullPointer(2);
  // With equal creators, a write through shared text would go unnoticed below.
  ASSERT_NE(one.GetCreator(), two.GetCreator());
  auto bytes = c->Encode(two);
  ASSERT_TRUE(bytes.ok());

  BlockPointer decoded = one;
  // Decode returns an error that tests true on failure, so ASSERT_FALSE means the decode worked.
  // Decoding over a copy and calling SetWriter on one are the two ways of changing it tried here.
  ASSERT_FALSE(c->Decode(*bytes, &decoded));
  BlockPointer rewritten = one;
  rewritten.SetWriter(two.GetCreator());

  EXPECT_EQ(decoded, two);
  EXPECT_EQ(rewritten.GetWriter(), two.GetCreator());
  // The source must still match a freshly built pointer after both copies have changed.
  EXPECT_EQ(one, FullPointer(1));
  EXPECT_EQ(one.GetCreator().String(), FullPointer(1).GetCreator().String());
}

TEST(BlockPointerTest, DecodesWhatItEncodes) {
  auto c = tarncodec::NewCodecMsgpack();
  BlockPointer same_writer = FullPointer(2);
  same_writer.SetWriter(same_writer.GetCreator());
  // These shapes differ on the wire: a nil ID with the optional keys left out, every key present,
  // and only "w" left out.
  for (const BlockPointer& p : {BlockPointer{}, FullPointer(1), same_writer}) {
    auto bytes = c->Encode(p);
    ASSERT_TRUE(bytes.ok());
    BlockPointer back;
    ASSERT_FALSE(c->Decode(*bytes, &back)) << p.String();
    EXPECT_EQ(back, p);
  }
  BlockInfo info{FullPointer(3), 77};
  auto bytes = c->Encode(info);
  ASSERT_TRUE(bytes.ok());
  BlockInfo back;
  ASSERT_FALSE(c->Decode(*bytes, &back));
  EXPECT_EQ(back, info);
}

// Each map has one key whose value has the wrong length or type: a two-byte ID, a nonce one byte
// short of eight, and the string "x" where a number belongs. Decode must report each as an error.
TEST(BlockPointerTest, BadWireValuesGiveErrors) {
  auto c = tarncodec::NewCodecMsgpack();
  const struct {
    std::string name, hex;
  } cases[] = {
      {"an ID that is no valid hash", "81 a1 69 c4 02 01 02"},
      {"a nonce of seven bytes", "81 a1 72 c4 07 00 00 00 00 00 00 00"},
      {"a key generation that is text", "81 a1 6b a1 78"},
  };
  for (const auto& tc : cases) {
    BlockPointer p;
    EXPECT_TRUE(c->Decode(FromHex(tc.hex), &p)) << tc.name;
  }
}

TEST(BlockPointerTest, AccessorsGoThroughTheContext) {
  BlockPointer p = FullPointer(4);
  EXPECT_EQ(p.GetCreator(), oxbeam1::UserOrTeamID("c4"));
  EXPECT_EQ(p.GetWriter(), oxbeam1::UserOrTeamID("w4"));
  EXPECT_EQ(p.GetRefNonce(), testing::NonceOf(4));
  EXPECT_EQ(p.GetBlockType(), oxbeam1::BlockType{1});
  EXPECT_FALSE(p.IsFirstRef());
  EXPECT_EQ(p.Ref(), (BlockRef{p.ID, testing::NonceOf(4)}));
  // Setting the writer to the creator clears the stored writer, and GetWriter then falls back to
  // the creator. Code that needs the writer should therefore call GetWriter and not read
  // Context.Writer.
  p.SetWriter(p.GetCreator());
  EXPECT_TRUE(p.Context.Writer.IsNil());
  EXPECT_EQ(p.GetWriter(), p.GetCreator());
  // A zero nonce is what marks a first reference; the nonce from FullPointer(4) is not zero, hence
  // the false result above.
  p.Context.RefNonce = tarnblock::ZeroRefNonce;
  EXPECT_TRUE(p.IsFirstRef());
}

// Every field takes part in equality and hashing, so unordered maps keep
// pointers apart that differ in any one of them.
TEST(BlockPointerTest, EqualityAndHashingCoverEveryField) {
  // Each change touches one field and must give a value other than the one in FullPointer(1). A
  // field added to the pointer needs its own change here, or its absence from equality or hashing
  // would go unnoticed.
  const std::vector<std::function<void(BlockPointer&)>> changes = {
      [](BlockPointer& p) { p.ID = testing::BlockIDOf(99); },
      [](BlockPointer& p) { p.KeyGen++; },
      [](BlockPointer& p) { p.DataVer++; },
      [](BlockPointer& p) { p.DirectType = BlockDirectType::Indirect; },
      [](BlockPointer& p) { p.Context.Creator = oxbeam1::UserOrTeamID("other"); },
      [](BlockPointer& p) { p.Context.Writer = oxbeam1::UserOrTeamID(); },
      [](BlockPointer& p) { p.Context.RefNonce = testing::NonceOf(7); },
      [](BlockPointer& p) { p.Context.BlockType = oxbeam1::BlockType{0}; },
  };
  const BlockPointer base = FullPointer(1);
  // The base is stored under -1 and change i under i. A changed pointer that still compared equal
  // to the base would overwrite the -1 that the last lookup expects.
  std::unordered_map<BlockPointer, int> map{{base, -1}};
  std::unordered_set<size_t> hashes{std::hash<BlockPointer>{}(base)};
  for (size_t i = 0; i < changes.size(); ++i) {
    BlockPointer p = base;
    changes[i](p);
    EXPECT_NE(p, base) << "change " << i;
    map[p] = static_cast<int>(i);
    hashes.insert(std::hash<BlockPointer>{}(p));
  }
  EXPECT_EQ(map.size(), changes.size() + 1);
  // Eight changes and the base must give nine different hash values. This asks more than a map
  // needs, since a map also copes with colliding hashes.
  EXPECT_EQ(hashes.size(), changes.size() + 1);
  EXPECT_EQ(map.at(FullPointer(1)), -1);

  // Four refs go in and three remain, because base.Ref() appears twice. The other two differ from
  // it in the nonce alone and in the ID alone.
  std::unordered_set<BlockRef> refs{base.Ref(), BlockRef{base.ID, testing::NonceOf(2)},
                                    BlockRef{testing::BlockIDOf(5), base.Context.RefNonce}, base.Ref()};
  EXPECT_EQ(refs.size(), 3u);
}

TEST(ReadyBlockDataTest, EncodedSizeIsTheBufferLength) {
  EXPECT_EQ(ReadyBlockData{}.GetEncodedSize(), 0);
  EXPECT_EQ((ReadyBlockData{tarnblock::HashedBytes::Hash(base::Bytes(300, 1)).value(), {}}).GetEncodedSize(), 300);
}

}  // namespace
}  // namespace libtarn
