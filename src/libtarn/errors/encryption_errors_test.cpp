#include "libtarn/errors/encryption_errors.h"

#include <gtest/gtest.h>

namespace libtarn {
namespace {

TEST(EncryptionErrorsTest, Messages) {
  EXPECT_EQ(base::Error(UnknownEncryptionVer(2)).Message(), "Unknown encryption version 2");
  EXPECT_EQ(base::Error(InvalidNonceError(base::Bytes{9, 8})).Message(), "Invalid nonce [9 8]");
  EXPECT_EQ(base::Error(PaddedBlockReadError(3, 260)).Message(),
            "Reading block data out of padded block resulted in 3 bytes, expected 260");
  EXPECT_EQ(base::Error(BlockDecodeError(base::NewError("bad"))).Message(), "Decode error for a block: bad");
}

}  // namespace
}  // namespace libtarn
