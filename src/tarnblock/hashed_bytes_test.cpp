#include "tarnblock/hashed_bytes.h"

#include <gtest/gtest.h>

#include "base/nullable.h"
#include "base/shared_bytes.h"

namespace tarnblock {
namespace {

// The ID is the bytes' permanent ID, and the bytes are the very buffer that
// was hashed, shared by every copy.
TEST(HashedBytesTest, TheIDIsThatOfTheSharedBytesHashed) {
  const base::SharedBytes bytes(base::Bytes::FromString("sealed block"));
  const HashedBytes hashed = *HashedBytes::Hash(bytes);
  EXPECT_EQ(hashed.id(), *MakePermanentID(bytes.span()));
  EXPECT_TRUE(VerifyID(hashed.span(), hashed.id()).ok());
  EXPECT_EQ(hashed.span().data(), bytes.span().data()) << "no copy: the hashed buffer itself";
  const HashedBytes copy = hashed;
  EXPECT_EQ(copy.span().data(), bytes.span().data());
  EXPECT_EQ(copy.id(), hashed.id());

  const HashedBytes other = *HashedBytes::Hash(base::Bytes::FromString("sealed blocK"));
  EXPECT_NE(other.id(), hashed.id());

  const HashedBytes none;
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.id().IsValid()) << "no bytes, no ID to trust";
}

}  // namespace
}  // namespace tarnblock
