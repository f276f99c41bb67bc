#include "protocol/oxbeam1/record_texts.h"

#include <gtest/gtest.h>

namespace oxbeam1 {
namespace {

TEST(RecordTextsTest, FolderByPrivateFlagAlone) {
  EXPECT_EQ(ToString(Folder{.Name = "alice,bob", .Private = true}), "private/alice,bob");
  EXPECT_EQ(ToString(Folder{.Name = "alice", .Private = false}), "public/alice");
  EXPECT_EQ(ToString(Folder{.Name = "acme", .Private = true, .FolderType = FolderType::TEAM}), "private/acme");
  EXPECT_EQ(ToString(Folder{.Name = "acme", .Private = false, .FolderType = FolderType::PRIVATE}),
            "public/acme");
}

TEST(RecordTextsTest, BlockReferenceShowsHashAndNonceOnly) {
  BlockReference ref;
  ref.Bid.BlockHash = "0123abcd";
  ref.Bid.ChargedTo = UserOrTeamID("ffff");
  ref.ChargedTo = UserOrTeamID("eeee");
  ref.Nonce = {0x00, 0x01, 0x0a, 0xff, 0x10, 0x20, 0x30, 0x40};
  EXPECT_EQ(String(ref), "0123abcd,00010aff10203040");
  EXPECT_EQ(String(BlockReferenceCount{.Ref = ref, .LiveCount = 3}), "0123abcd,00010aff10203040,3");
  EXPECT_EQ(String(BlockReference{}), ",0000000000000000");
}

TEST(RecordTextsTest, SocialAssertion) {
  EXPECT_EQ(String(SocialAssertion{.User = "alice", .Service = "twitter"}), "alice@twitter");
  EXPECT_EQ(String(SocialAssertion{}), "@");
}

}  // namespace
}  // namespace oxbeam1
