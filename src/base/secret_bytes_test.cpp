/*
 * Checks that a secret copies as an independent value, starts zeroed, prints only its length and
 * leaves zeroes behind once destroyed.
 */
#include "base/secret_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <new>

#include "base/format.h"

namespace base {
namespace {

TEST(SecretBytesTest, ValueSemanticsWithoutText) {
  const std::array<uint8_t, 4> raw{1, 2, 3, 4};
  SecretBytes<4> a(raw);
  SecretBytes<4> b = a;
  EXPECT_TRUE(a == b);
  EXPECT_NE(a.data(), b.data()) << "copies are independent";
  b.mutable_span()[0] = 9;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.span()[0], 1);
  EXPECT_TRUE(SecretBytes<4>() == SecretBytes<4>(std::array<uint8_t, 4>{}));
  EXPECT_EQ(a.String(), "{private 4 bytes}");
  EXPECT_EQ(Format("%v %s", a, a), "{private 4 bytes} {private 4 bytes}");
}

TEST(SecretBytesTest, WipedWhenDestroyed) {
  alignas(SecretBytes<8>) unsigned char storage[sizeof(SecretBytes<8>)];
  // Built in storage that outlives it, so the bytes can still be read after the explicit
  // destructor call below, which nothing else would make.
  auto* s = new (storage) SecretBytes<8>(std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});
  s->~SecretBytes<8>();
  for (unsigned char c : storage) EXPECT_EQ(c, 0);
}

}  // namespace
}  // namespace base
