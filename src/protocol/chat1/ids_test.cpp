/*
 * Checks that hex is read in either case but written in lower case, and that empty text is a
 * valid, empty ID.
 */
#include "protocol/chat1/ids.h"

#include <gtest/gtest.h>

namespace chat1 {
namespace {

TEST(ChatIdsTest, HexTextBothWays) {
  const uint8_t raw[] = {0x0a, 0xff};
  EXPECT_EQ(TLFID(base::Bytes(raw, 2)).String(), "0aff");
  EXPECT_EQ(OutboxID().String(), "");

  base::Result<ConversationID> conv = MakeConvID("0AfF");
  ASSERT_TRUE(conv.ok());
  EXPECT_EQ(conv->String(), "0aff");
  ASSERT_TRUE(MakeTLFID("").ok());
  EXPECT_TRUE(MakeTLFID("")->bytes().empty());

  // Three digits leave half a byte over, and "z" is not a hex digit.
  EXPECT_FALSE(MakeConvID("abc").ok());
  EXPECT_FALSE(MakeTLFID("zz").ok());
}

}  // namespace
}  // namespace chat1
