/*
 * Pins the stored forms of sealed records and branch IDs: keys, size and empty values for the
 * first, the 16-byte string and its length check for the second.
 */
#include "libtarn/data/encrypted_data.h"

#include <gtest/gtest.h>

#include "codec/testing/bytes.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/testing/msgpack_peer.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using codec::testing::FromHex;
using codec::testing::Hex;

// The record declares "v" first, but the keys are written in byte order as e, n, v.
TEST(EncryptedDataTest, KeysAndSize) {
  encryptedData sealed{EncryptionSecretbox, base::Bytes(20, 0xee), base::Bytes(24, 0x11)};
  auto bytes = tarncodec::NewCodecMsgpack()->Encode(sealed);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(testing::PeerMapKeys(*bytes), (std::vector<std::string>{"e", "n", "v"}));
  EXPECT_EQ(sealed.Size(), 12 + 20 + 24);
  EXPECT_EQ(encryptedData{}.Size(), 12);
  // Empty byte fields are not left out: both are written as nil (c0), and the zero version as 00.
  EXPECT_EQ(Hex(*tarncodec::NewCodecMsgpack()->Encode(encryptedData{})), "83 a1 65 c0 a1 6e c0 a1 76 00");
}

TEST(BranchIDTest, BinaryForm) {
  BranchID id = PendingLocalSquashBranchID;
  EXPECT_EQ(Hex(id.Bytes()), Hex(base::Bytes(16, 0x01)));
  EXPECT_EQ(Hex(*id.MarshalBinary()), Hex(base::Bytes(16, 0x01)));

  BranchID read = NullBranchID;
  ASSERT_FALSE(read.UnmarshalBinary(base::Bytes(16, 0x01)));
  EXPECT_EQ(read, PendingLocalSquashBranchID);

  // Tries no bytes, one too few and one too many. The filler 07 differs from the 01 bytes already
  // held, so a partial copy would show.
  for (size_t n : {0, 15, 17}) {
    BranchID kept = PendingLocalSquashBranchID;
    base::Error err = kept.UnmarshalBinary(base::Bytes(n, 0x07));
    ASSERT_TRUE(err) << n;
    EXPECT_EQ(err.Message(), "invalid BranchID");
    EXPECT_EQ(kept, PendingLocalSquashBranchID) << "a failed read leaves the ID unchanged";
  }
}

struct HoldsBranch {
  BranchID BID;
  TARN_CODEC_RECORD(HoldsBranch, TARN_CODEC_FIELD(BID, "BID"));
};

TEST(BranchIDTest, StoredAsASixteenByteString) {
  auto c = tarncodec::NewCodecMsgpack();
  HoldsBranch h{PendingLocalSquashBranchID};
  auto bytes = c->Encode(h);
  ASSERT_TRUE(bytes.ok());
  // 42 49 44 is the key "BID", and c4 10 announces 16 bytes of binary data.
  EXPECT_EQ(Hex(*bytes), "81 a3 42 49 44 c4 10 " + Hex(base::Bytes(16, 0x01)));
  HoldsBranch back;
  ASSERT_FALSE(c->Decode(*bytes, &back));
  EXPECT_EQ(back.BID, PendingLocalSquashBranchID);
  // 0f announces 15 bytes, so the wrong length must surface as an error from Decode.
  EXPECT_TRUE(c->Decode(FromHex("81 a3 42 49 44 c4 0f" + Hex(base::Bytes(15, 0x01))), &back));
}

}  // namespace
}  // namespace libtarn
