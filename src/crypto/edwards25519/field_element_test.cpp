/*
 * Checks the ten-limb field arithmetic against GMP integers. Inputs are built as limbs or bytes
 * and run through the field code, and ValueOf turns limbs back into an integer for comparison.
 * Comparisons go through Reduced where the limbs may be negative or stand for a value outside 0 to
 * p - 1; where an exact integer is due, ValueOf is compared directly. RandomCarried models what a
 * multiplication returns and RandomOperand what may be fed to one, so both sides of the carrying
 * rule are exercised. The engines have fixed seeds, so a failure repeats with the same inputs.
 */
#include "crypto/edwards25519/field_element.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/edwards25519/constants.h"
#include "crypto/edwards25519/testing/big.h"

namespace edwards25519 {
namespace {

using testing::FromLittleEndian;
using testing::Mod;
using testing::P;
using testing::Pow2;
using testing::ToLittleEndian;
using testing::ValueOf;

mpz_class Reduced(const FieldElement& f) { return Mod(ValueOf(f), P()); }

// Limbs in the range a carry leaves them in, with the extremes more often.
FieldElement RandomCarried(std::mt19937_64& rng) {
  FieldElement f;
  for (int k = 0; k < 10; ++k) {
    // The extra 1 is for limbs 1 and 5, which receive one more small carry after their own has
    // run. A 25-bit limb such as limb 1 therefore spans -16777217 to 16777217.
    const int32_t bound = (int32_t{1} << (testing::kLimbWidth[k] - 1)) + 1;
    switch (rng() % 8) {
      case 0: f[k] = bound; break;
      case 1: f[k] = -bound; break;
      case 2: f[k] = 0; break;
      default: f[k] = static_cast<int32_t>(rng() % (2 * uint64_t(bound) + 1)) - bound;
    }
  }
  return f;
}

// A carried element, or the sum or difference of up to three: what the point
// formulas hand to a multiplication.
FieldElement RandomOperand(std::mt19937_64& rng) {
  FieldElement f = RandomCarried(rng);
  // Zero, one or two further elements, so the total stays within the three that a multiplication
  // accepts.
  const int terms = static_cast<int>(rng() % 3);
  for (int i = 0; i < terms; ++i) {
    if (rng() & 1) {
      FeAdd(f, f, RandomCarried(rng));
    } else {
      FeSub(f, f, RandomCarried(rng));
    }
  }
  return f;
}

// Needs v below 2^255, because FeFromBytes drops bit 255. Values from p upwards are fine and stay
// congruent to v.
FieldElement FromValue(const mpz_class& v) {
  const auto bytes = ToLittleEndian<32>(v);
  FieldElement f;
  FeFromBytes(f, bytes);
  return f;
}

// P() to P() + 18 are the encodings at or above p, which must read as 0 to 18; P() + 18 equals
// 2^255 - 1, the most that 255 bits hold. 2^26 - 1 fills limb 0, which the rounding carry turns
// into -1 with 1 added to limb 1.
std::vector<mpz_class> EdgeValues() {
  return {0, 1, 2, 19, P() - 1, P(), P() + 1, P() + 18, Pow2(255) - 1, Pow2(254), Pow2(26) - 1,
          Pow2(128) + 1};
}

TEST(FieldElementTest, FromBytesReadsLow255Bits) {
  std::mt19937_64 rng(1);
  std::vector<std::array<uint8_t, 32>> inputs;
  for (const auto& v : EdgeValues()) inputs.push_back(ToLittleEndian<32>(v));
  std::array<uint8_t, 32> all_ones;
  all_ones.fill(0xff);
  inputs.push_back(all_ones);
  for (int i = 0; i < 1000; ++i) inputs.push_back(testing::RandomBytes<32>(rng));

  for (const auto& in : inputs) {
    FieldElement f;
    FeFromBytes(f, in);
    mpz_class expected = FromLittleEndian(in);
    // For all ones, 2^256 - 1 less 2^255 leaves 2^255 - 1 = p + 18, so the limbs must stand for
    // 18.
    if (in[31] & 0x80) expected -= Pow2(255);
    EXPECT_EQ(Reduced(f), Mod(expected, P()));
    for (int k = 0; k < 10; ++k) {
      EXPECT_LE(std::abs(f[k]), (1 << (testing::kLimbWidth[k] - 1)) + 1) << "limb " << k;
    }
  }
}

TEST(FieldElementTest, ToBytesIsCanonicalAndLeavesReducedLimbs) {
  std::mt19937_64 rng(2);
  std::vector<FieldElement> inputs;
  for (const auto& v : EdgeValues()) inputs.push_back(FromValue(v));
  // p, p - 1 and p + 1 written directly in full limbs.
  FieldElement p_limbs = {(1 << 26) - 19, (1 << 25) - 1, (1 << 26) - 1, (1 << 25) - 1,
                          (1 << 26) - 1,  (1 << 25) - 1, (1 << 26) - 1, (1 << 25) - 1,
                          (1 << 26) - 1,  (1 << 25) - 1};
  inputs.push_back(p_limbs);
  // The two sides of the reduction in FeToBytes. For p, limb 0 plus 19 is 2^26, which carries
  // through every limb and gives q = 1 and an encoding of 0. For p - 1 it is 2^26 - 1, nothing
  // carries, q = 0 and the limbs stay as they are.
  FieldElement p_minus_1 = p_limbs;
  p_minus_1[0] -= 1;
  inputs.push_back(p_minus_1);
  FieldElement p_plus_1 = p_limbs;
  p_plus_1[0] += 1;
  inputs.push_back(p_plus_1);
  // The value -1 gives q = -1, so limb 0 becomes -20. The floor carries then borrow through the
  // limbs up to 2^255 - 20, which is p - 1.
  inputs.push_back({-1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (int i = 0; i < 2000; ++i) inputs.push_back(RandomCarried(rng));

  for (const auto& in : inputs) {
    FieldElement h = in;
    std::array<uint8_t, 32> s;
    FeToBytes(s, h);
    const mpz_class expected = Reduced(in);
    EXPECT_EQ(FromLittleEndian(s), expected);
    EXPECT_EQ(s[31] & 0x80, 0);
    // Compared without Mod, because h itself must now hold the reduced integer and not just
    // something congruent to it.
    EXPECT_EQ(ValueOf(h), expected);
    for (int k = 0; k < 10; ++k) {
      EXPECT_GE(h[k], 0);
      EXPECT_LT(h[k], 1 << testing::kLimbWidth[k]);
    }
  }
}

TEST(FieldElementTest, EncodingOfPIsZero) {
  const auto p_bytes = ToLittleEndian<32>(P());
  EXPECT_EQ(p_bytes[0], 0xed);
  EXPECT_EQ(p_bytes[31], 0x7f);
  FieldElement f;
  FeFromBytes(f, p_bytes);
  EXPECT_EQ(FeIsNonZero(f), 0);
  EXPECT_EQ(FeIsNegative(f), 0);
  std::array<uint8_t, 32> s;
  FeToBytes(s, f);
  EXPECT_EQ(s, (std::array<uint8_t, 32>{}));
  // The same for limbs that stand for p exactly, which a carry never folds.
  FieldElement p_limbs = {(1 << 26) - 19, (1 << 25) - 1, (1 << 26) - 1, (1 << 25) - 1,
                          (1 << 26) - 1,  (1 << 25) - 1, (1 << 26) - 1, (1 << 25) - 1,
                          (1 << 26) - 1,  (1 << 25) - 1};
  // Guards the hand-written limbs, since the checks below prove nothing about p if they stand for
  // another value.
  ASSERT_EQ(ValueOf(p_limbs), P());
  EXPECT_EQ(FeIsNonZero(p_limbs), 0);
  // Has to come after FeIsNonZero, which works on a copy, while FeToBytes overwrites p_limbs with
  // reduced limbs.
  FeToBytes(s, p_limbs);
  EXPECT_EQ(s, (std::array<uint8_t, 32>{}));
}

TEST(FieldElementTest, LimbwiseOperations) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 1000; ++i) {
    const FieldElement f = RandomCarried(rng), g = RandomCarried(rng);
    FieldElement h;
    FeAdd(h, f, g);
    // Exact integers, with no Mod: these operations neither carry nor fold at 2^255.
    EXPECT_EQ(ValueOf(h), ValueOf(f) + ValueOf(g));
    FeSub(h, f, g);
    EXPECT_EQ(ValueOf(h), ValueOf(f) - ValueOf(g));
    FeNeg(h, f);
    EXPECT_EQ(ValueOf(h), -ValueOf(f));
  }
}

TEST(FieldElementTest, MultiplyAndSquareMatchGmp) {
  std::mt19937_64 rng(4);
  std::vector<std::pair<FieldElement, FieldElement>> inputs;
  const FieldElement zero{};
  const FieldElement one = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  FieldElement largest, smallest;  // three carried elements at their bounds, summed
  for (int k = 0; k < 10; ++k) {
    // Limb 0 is 3 * 33554433 = 100663299, and 19 times that is 1912602681, which still fits in
    // int32_t. A fourth element would give 2550136908 and overflow.
    largest[k] = 3 * ((1 << (testing::kLimbWidth[k] - 1)) + 1);
    smallest[k] = -largest[k];
  }
  inputs.push_back({zero, largest});
  inputs.push_back({one, largest});
  inputs.push_back({largest, largest});
  inputs.push_back({smallest, largest});
  inputs.push_back({smallest, smallest});
  for (int i = 0; i < 3000; ++i) inputs.push_back({RandomOperand(rng), RandomOperand(rng)});

  for (const auto& [f, g] : inputs) {
    const mpz_class fv = ValueOf(f), gv = ValueOf(g);
    FieldElement h;
    FeMul(h, f, g);
    EXPECT_EQ(Reduced(h), Mod(fv * gv, P()));
    FeSquare(h, f);
    EXPECT_EQ(Reduced(h), Mod(fv * fv, P()));
    FeSquare2(h, f);
    EXPECT_EQ(Reduced(h), Mod(2 * fv * fv, P()));
    // The split form of FeSquare, sums first and carry second, must give the same square.
    std::array<int64_t, 10> sums = feSquare(f);
    FeCombine(h, sums);
    EXPECT_EQ(Reduced(h), Mod(fv * fv, P()));
    // Results are carried: fit to feed the next multiplication.
    for (int k = 0; k < 10; ++k) {
      EXPECT_LE(std::abs(h[k]), (1 << (testing::kLimbWidth[k] - 1)) + 1) << "limb " << k;
    }
  }
}

TEST(FieldElementTest, ResultMayAliasInput) {
  std::mt19937_64 rng(5);
  const FieldElement f = RandomOperand(rng), g = RandomOperand(rng);
  FieldElement h = f;
  // Works because the sums are complete before Combine writes the first limb of h.
  FeMul(h, h, g);
  EXPECT_EQ(Reduced(h), Mod(ValueOf(f) * ValueOf(g), P()));
  h = f;
  FeMul(h, h, h);
  EXPECT_EQ(Reduced(h), Mod(ValueOf(f) * ValueOf(f), P()));
  h = f;
  // FeInvert keeps its powers in locals and writes out last, so z stays readable throughout. The
  // product below is 1 only for f nonzero mod p, as 0 inverts to 0.
  FeInvert(h, h);
  EXPECT_EQ(Mod(ValueOf(h) * ValueOf(f), P()), 1);
}

TEST(FieldElementTest, InvertAndSquareRootExponentMatchGmp) {
  std::mt19937_64 rng(6);
  std::vector<mpz_class> values = EdgeValues();
  for (int i = 0; i < 200; ++i) values.push_back(testing::RandomBelow(rng, P()));
  // Exact division, since p leaves 5 modulo 8; the result is 2^252 - 3, the power that the chain
  // ends on.
  const mpz_class exponent = (P() - 5) / 8;
  for (const auto& v : values) {
    const FieldElement z = FromValue(v);
    FieldElement out;
    FeInvert(out, z);
    const mpz_class reduced = Mod(v, P());
    // Zero has no inverse for GMP to find, while z^(p-2) simply gives 0, so that case is spelled
    // out.
    EXPECT_EQ(Reduced(out), reduced == 0 ? mpz_class(0) : testing::Invert(reduced, P()));
    fePow22523(out, z);
    EXPECT_EQ(Reduced(out), testing::PowMod(reduced, exponent, P()));
  }
}

TEST(FieldElementTest, SignZeroTestAndConditionalMove) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 500; ++i) {
    const FieldElement f = RandomCarried(rng), g = RandomCarried(rng);
    const mpz_class v = Reduced(f);
    // mpz_odd_p promises only a nonzero result for odd numbers, hence the mapping to exactly 1.
    EXPECT_EQ(FeIsNegative(f), mpz_odd_p(v.get_mpz_t()) ? 1 : 0);
    EXPECT_EQ(FeIsNonZero(f), v == 0 ? 0 : 1);
    FieldElement h = f;
    FeCMove(h, g, 0);
    // Compares limbs and not values: a move must copy the representation bit for bit.
    EXPECT_EQ(h, f);
    FeCMove(h, g, 1);
    EXPECT_EQ(h, g);
  }
  EXPECT_EQ(FeIsNonZero(FieldElement{}), 0);
  // p + 1 is even as an integer but stands for 1, so a result of 1 from both calls shows that they
  // reduce before looking.
  EXPECT_EQ(FeIsNonZero(FromValue(P() + 1)), 1);
  EXPECT_EQ(FeIsNegative(FromValue(P() + 1)), 1);
}

TEST(FieldElementTest, CurveConstants) {
  const FieldConstants& c = Constants();
  const mpz_class d = Mod(-121665 * testing::Invert(121666, P()), P());
  EXPECT_EQ(ValueOf(c.d), d);
  EXPECT_EQ(ValueOf(c.d2), Mod(2 * d, P()));
  EXPECT_EQ(ValueOf(c.SqrtM1), testing::PowMod(2, (P() - 1) / 4, P()));
  // 2 is not a square mod p, so 2^((p-1)/2) is -1, and its square root is 2^((p-1)/4).
  EXPECT_EQ(Mod(ValueOf(c.SqrtM1) * ValueOf(c.SqrtM1), P()), P() - 1);
  EXPECT_EQ(c.zero, FieldElement{});
}

}  // namespace
}  // namespace edwards25519
