/*
 * Checks the scalar arithmetic against GMP: Reduce and MulAdd carry big integers through the
 * little-endian byte interface and back, and the result must equal the plain modular one. Fixed
 * seeds give the same random inputs on each run.
 */
#include "crypto/edwards25519/scalar.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/edwards25519/testing/big.h"

namespace edwards25519 {
namespace {

using testing::FromLittleEndian;
using testing::L;
using testing::Mod;
using testing::Pow2;
using testing::ToLittleEndian;

mpz_class Reduce(const mpz_class& v) {
  std::array<uint8_t, 32> out;
  ScReduce(out, ToLittleEndian<64>(v));
  return FromLittleEndian(out);
}

mpz_class MulAdd(const mpz_class& a, const mpz_class& b, const mpz_class& c) {
  std::array<uint8_t, 32> out;
  ScMulAdd(out, ToLittleEndian<32>(a), ToLittleEndian<32>(b), ToLittleEndian<32>(c));
  return FromLittleEndian(out);
}

TEST(ScalarTest, ReduceMatchesGmp) {
  std::mt19937_64 rng(11);
  // The edge values sit on and beside multiples of L, where one subtraction too few or too many
  // would show, and at the top of the 512-bit range.
  std::vector<mpz_class> values = {0,         1,          L() - 1,        L(),
                                   L() + 1,   2 * L(),    Pow2(252),      Pow2(253),
                                   Pow2(256), Pow2(511),  Pow2(512) - 1,  L() * L(),
                                   L() * (Pow2(259) - 1), Pow2(512) - L()};
  for (int i = 0; i < 2000; ++i) {
    values.push_back(FromLittleEndian(testing::RandomBytes<64>(rng)));
    // Multiples of L plus a little: the reduction must land exactly.
    values.push_back(testing::RandomBelow(rng, Pow2(259)) * L() + (rng() % 3));
  }
  for (const auto& v : values) {
    // ToLittleEndian<64> keeps the low 512 bits, so a larger value would be compared with the
    // remainder of a different number.
    if (v >= Pow2(512)) continue;
    EXPECT_EQ(Reduce(v), Mod(v, L())) << v.get_str(16);
  }
}

TEST(ScalarTest, MulAddMatchesGmp) {
  std::mt19937_64 rng(12);
  struct Case {
    mpz_class a, b, c;
  };
  const mpz_class b_max = Pow2(255) - 1;
  const mpz_class clamped_max = Pow2(255) - 8;
  // Only a and c have to be below L. b may exceed it, so {1, L, 0} must come out as 0 and not as
  // L.
  std::vector<Case> cases = {
      {0, 0, 0},
      {L() - 1, clamped_max, L() - 1},
      {L() - 1, b_max, L() - 1},
      {L() - 1, L() - 1, L() - 1},
      {1, L(), 0},
      {0, b_max, L() - 1},
      {L() - 1, Pow2(254), 0},
  };
  for (int i = 0; i < 3000; ++i) {
    mpz_class b = FromLittleEndian(testing::RandomBytes<32>(rng)) % Pow2(255);
    if (i % 2 == 0) {  // A clamped secret scalar, as signing passes.
      b = b - b % 8;
      b |= Pow2(254);
    }
    cases.push_back({testing::RandomBelow(rng, L()), b, testing::RandomBelow(rng, L())});
  }
  for (const auto& [a, b, c] : cases) {
    EXPECT_EQ(MulAdd(a, b, c), Mod(a * b + c, L())) << a.get_str(16) << " " << b.get_str(16);
  }
}

}  // namespace
}  // namespace edwards25519
