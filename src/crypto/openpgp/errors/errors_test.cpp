/*
 * Checks the incorrect-key error's text and that equality depends on the shared value.
 */
#include "crypto/openpgp/errors/errors.h"

#include <gtest/gtest.h>

namespace openpgp::errors {
namespace {

TEST(OpenPGPErrorsTest, KeyIncorrectIsOneSharedValue) {
  EXPECT_EQ(ErrKeyIncorrect().Message(), "openpgp: incorrect key");
  EXPECT_EQ(ErrKeyIncorrect(), ErrKeyIncorrect());
  // Having the same type and text is not enough to be equal.
  EXPECT_FALSE(base::Error(keyIncorrectError()) == ErrKeyIncorrect())
      << "another value of the kind is not the shared one";
}

}  // namespace
}  // namespace openpgp::errors
