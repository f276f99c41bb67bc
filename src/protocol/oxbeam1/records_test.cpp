#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/oxbeam1/oxbeam1.h"
#include "protocol/oxbeam1/testing/sample.h"
#include "protocol/oxbeam1/testing/wire_reader.h"

namespace oxbeam1 {
namespace {

using wiretest::Decode;
using wiretest::Encode;
using wiretest::ReadWire;
using wiretest::WireValue;

std::vector<std::string> KeysOf(base::Bytes bytes) {
  auto wire = ReadWire(bytes.span());
  return wire.ok() ? wire->Keys() : std::vector<std::string>{"<not msgpack>"};
}

TEST(Records, KeysInByteOrderWhateverTheMemberOrder) {
  EXPECT_EQ(KeysOf(Encode(PublicKey{})),
            (std::vector<std::string>{"KID", "PGPFingerprint", "PGPIdentities", "cTime", "deviceDescription",
                                      "deviceID", "deviceType", "eTime", "isEldest", "isRevoked", "isSibkey",
                                      "parentID"}));
  EXPECT_EQ(KeysOf(Encode(KeyBundleResponse{})), (std::vector<std::string>{"ReaderBundle", "WriterBundle"}));
}

TEST(Records, PublicKeyReadsFromAnyOrder) {
  // {"isSibkey": true, "KID": "k", "cTime": 9}, written in another order.
  const std::vector<uint8_t> bytes = {0x83, 0xa8, 'i', 's', 'S', 'i', 'b', 'k', 'e', 'y', 0xc3,
                                      0xa3, 'K',  'I', 'D', 0xa1, 'k', 0xa5, 'c', 'T', 'i', 'm', 'e', 0x09};
  auto key = Decode<PublicKey>(bytes);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_TRUE(key->IsSibkey);
  EXPECT_EQ(key->KID, KID("k"));
  EXPECT_EQ(key->CTime, 9);
}

TEST(Records, StatusOkHasFourKeysAndNilFields) {
  auto wire = ReadWire(Encode(Status{}).span());
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire->Keys(), (std::vector<std::string>{"code", "desc", "fields", "name"}));
  EXPECT_EQ(wire->Find("fields")->kind, WireValue::kNil);
  EXPECT_EQ(wire->Find("code")->number, 0);
}

TEST(Records, AbsentOptionalHasNoKey) {
  auto keys = KeysOf(Encode(SampleHolder{}));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "alpha"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "maybe"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "flag"), 0);
  keys = KeysOf(Encode(SampleHolder{.Alpha = "", .Flag = false}));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "alpha"), 1);  // present and empty still travels
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "flag"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "maybe"), 0);

  auto wire = ReadWire(Encode(SampleUnion{.Kind__ = SampleKind::TEXT, .Text__ = "t"}).span());
  EXPECT_EQ(wire->Keys(), (std::vector<std::string>{"kind", "text"}));
}

TEST(Records, EnumValuesOutsideTheRowsSurvive) {
  BlockReference ref{.Bid = BlockIdCombo{.BlockHash = "h", .BlockType = BlockType{7}}};
  auto decoded = Decode<BlockReference>(Encode(ref).span());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->Bid.BlockType, BlockType{7});
  EXPECT_EQ(Encode(*decoded), Encode(ref));
  SampleHolder holder{.Choice = {.Kind__ = SampleKind{99}}, .Kinds = {{SampleKind{-5}, true}}};
  EXPECT_EQ(Decode<SampleHolder>(Encode(holder).span()).value(), holder);
}

TEST(Records, IdentifiersKeepTheWireFormOfTheirType) {
  auto wire = ReadWire(Encode(SampleHolder{.Kid = KID("k")}).span());
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire->Find("conv")->kind, WireValue::kNil);  // a null byte string
  EXPECT_EQ(wire->Find("fp")->kind, WireValue::kBin);
  EXPECT_EQ(wire->Find("fp")->text.size(), 20u);
  EXPECT_EQ(wire->Find("kid")->kind, WireValue::kStr);
  EXPECT_EQ(wire->Find("kid")->text, "k");
  wire = ReadWire(Encode(SampleHolder{.Conv = ChatConversationID(base::Bytes::Empty())}).span());
  EXPECT_EQ(wire->Find("conv")->kind, WireValue::kBin);  // an empty one
}

TEST(Records, BlockReferenceNonceIsAnEightByteString) {
  BlockReference ref{.Nonce = {1, 2, 3, 4, 5, 6, 7, 8}};
  auto wire = ReadWire(Encode(ref).span());
  ASSERT_TRUE(wire.ok());
  const WireValue* nonce = wire->Find("nonce");
  ASSERT_NE(nonce, nullptr);
  EXPECT_EQ(nonce->kind, WireValue::kBin);
  EXPECT_EQ(nonce->text, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}

TEST(Records, UnknownKeysAreSkippedAndMissingKeysStayZero) {
  // {"zzz": [1], "fd": 3}
  const std::vector<uint8_t> bytes = {0x82, 0xa3, 'z', 'z', 'z', 0x91, 0x01, 0xa2, 'f', 'd', 0x03};
  EXPECT_EQ(Decode<Stream>(bytes)->Fd, 3);
  const std::vector<uint8_t> empty = {0x80};
  EXPECT_EQ(Decode<ChallengeInfo>(empty).value(), ChallengeInfo{});
}

}  // namespace
}  // namespace oxbeam1
