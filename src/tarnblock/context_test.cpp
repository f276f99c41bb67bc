/*
 * Checks that Context drops a writer equal to the creator, encodes to exact msgpack bytes and
 * back, and prints only the optional parts that are set.
 */
#include "tarnblock/context.h"

#include <gtest/gtest.h>

#include "codec/testing/bytes.h"
#include "tarncodec/codec.h"

namespace tarnblock {
namespace {

using oxbeam1::UserOrTeamID;

UserOrTeamID User(uint32_t n) { return oxbeam1::MakeTestUID(n).AsUserOrTeam(); }

TEST(ContextTest, WriterDefaultsToCreator) {
  Context c{.Creator = User(1)};
  c.SetWriter(User(1));
  EXPECT_TRUE(c.Writer.IsNil());
  EXPECT_EQ(c.GetWriter(), User(1));
  // A different writer is stored as given and leaves the creator alone.
  c.SetWriter(User(2));
  EXPECT_EQ(c.Writer, User(2));
  EXPECT_EQ(c.GetWriter(), User(2));
  EXPECT_EQ(c.GetCreator(), User(1));
  EXPECT_TRUE(c.IsFirstRef());
}

TEST(ContextTest, FirstReferenceEncodesCreatorAndZeroNonce) {
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  Context c{.Creator = User(1)};
  c.SetWriter(User(1));
  base::Result<base::Bytes> bytes = codec->Encode(c);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  // {"c": <32-character ID>, "r": bin 8 of zeros}: exactly the two keys.
  const std::string id_hex = codec::testing::Hex(base::AsBytes(User(1).String()));
  // 82 opens a map of two pairs, a1 63 and a1 72 are the keys "c" and "r", d9 20 announces a
  // 32-byte string and c4 08 eight bytes of binary. "w" and "b" are omitted as empty, but the zero
  // nonce is still written.
  EXPECT_EQ(codec::testing::Hex(*bytes), "82 a1 63 d9 20 " + id_hex + " a1 72 c4 08 00 00 00 00 00 00 00 00");

  Context back;
  ASSERT_TRUE(codec->Decode(*bytes, &back).ok());
  EXPECT_EQ(back, c);

  // With every field set, the two omittable keys are encoded as well. Decoding reuses back, so the
  // earlier values must be overwritten.
  Context full{.Creator = User(1), .Writer = User(2), .RefNonce = *MakeRefNonce(),
               .BlockType = oxbeam1::BlockType::MD};
  ASSERT_TRUE(codec->Decode(*codec->Encode(full), &back).ok());
  EXPECT_EQ(back, full);
}

TEST(ContextTest, Text) {
  EXPECT_EQ(Context().String(), "Context{}");
  const std::string creator = User(1).String();
  EXPECT_EQ((Context{.Creator = User(1), .BlockType = oxbeam1::BlockType::MD}).String(),
            "Context{Creator: " + creator + ", BlockType: MD}");
  // One non-zero byte at the end is enough to make this a later reference.
  const RefNonce nonce(std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ((Context{.Creator = User(1), .Writer = User(2), .RefNonce = nonce}).String(),
            "Context{Creator: " + creator + ", Writer: " + User(2).String() + ", RefNonce: 0000000000000001}");
}

}  // namespace
}  // namespace tarnblock
