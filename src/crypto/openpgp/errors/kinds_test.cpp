/*
 * Checks the text of each error kind and that a kind can still be recognised by type once it is
 * wrapped in base::Error.
 */
#include "crypto/openpgp/errors/kinds.h"

#include <gtest/gtest.h>

namespace openpgp::errors {
namespace {

TEST(OpenPGPErrorKindsTest, TextsArePrefixAndPayload) {
  EXPECT_EQ(base::Error(StructuralError("x")).Message(), "openpgp: invalid data: x");
  EXPECT_EQ(base::Error(UnsupportedError("x")).Message(), "openpgp: unsupported feature: x");
  EXPECT_EQ(base::Error(InvalidArgumentError("x")).Message(), "openpgp: invalid argument: x");
  EXPECT_EQ(base::Error(SignatureError("x")).Message(), "openpgp: invalid signature: x");
  // The uint8_t tag must print as a number, not as the character with code 10.
  EXPECT_EQ(base::Error(UnknownPacketTypeError(10)).Message(), "openpgp: unknown packet type: 10");
}

TEST(OpenPGPErrorKindsTest, KindsAreTellableApart) {
  base::Error err = StructuralError("x");
  EXPECT_TRUE(base::isType<StructuralError>(err));
  // Both kinds derive from TextKind, so this shows that siblings are not confused.
  EXPECT_FALSE(base::isType<UnsupportedError>(err));
}

}  // namespace
}  // namespace openpgp::errors
