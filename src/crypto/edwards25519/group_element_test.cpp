/*
 * Checks point arithmetic, decoding and scalar multiplication against group laws and GMP
 * arithmetic. Points are compared by their 32-byte encodings, because one point has many X, Y, Z
 * triples but a single canonical encoding. Test points usually come from MultipleOfBase followed
 * by Decode, so fixed-base multiplication serves as the reference for other operations and is
 * itself tied to known multiples of B and to addition. Scalars are reduced mod L for the expected
 * side, since L*B is the identity.
 */
#include "crypto/edwards25519/group_element.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/edwards25519/constants.h"
#include "crypto/edwards25519/scalar_mult.h"
#include "crypto/edwards25519/testing/big.h"

namespace edwards25519 {
namespace {

using testing::FromLittleEndian;
using testing::L;
using testing::Mod;
using testing::P;
using testing::Pow2;
using testing::ToLittleEndian;
using testing::ValueOf;

using Encoding = std::array<uint8_t, 32>;

Encoding Encode(const ExtendedGroupElement& p) {
  Encoding s;
  p.ToBytes(s);
  return s;
}

Encoding Encode(const ProjectiveGroupElement& p) {
  Encoding s;
  p.ToBytes(s);
  return s;
}

// This form has no encoder of its own, so the entry is added to the identity and the sum is
// encoded. That also runs it through geMixedAdd, the way tables are used.
Encoding Encode(const PreComputedGroupElement& t) {
  ExtendedGroupElement h;
  h.Zero();
  CompletedGroupElement r;
  geMixedAdd(r, h, t);
  r.ToExtended(h);
  return Encode(h);
}

Encoding MultipleOfBase(const mpz_class& scalar) {
  ExtendedGroupElement h;
  GeScalarMultBase(h, ToLittleEndian<32>(scalar));
  return Encode(h);
}

ExtendedGroupElement Decode(const Encoding& s) {
  ExtendedGroupElement p;
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return a
  // point. After a failure the point's contents mean nothing.
  EXPECT_TRUE(p.FromBytes(s));
  return p;
}

Encoding Identity() {
  Encoding s{};
  // y = 1 in little-endian order, with the sign bit clear for x = 0.
  s[0] = 1;
  return s;
}

Encoding Sum(const ExtendedGroupElement& p, const ExtendedGroupElement& q) {
  CachedGroupElement cached;
  q.ToCached(cached);
  CompletedGroupElement r;
  geAdd(r, p, cached);
  ExtendedGroupElement out;
  r.ToExtended(out);
  return Encode(out);
}

TEST(GroupElementTest, BasePointAndSmallMultiples) {
  // B has y = 4/5 and an even x.
  EXPECT_EQ(FromLittleEndian(kBasePointBytes), Mod(4 * testing::Invert(5, P()), P()));
  EXPECT_EQ(MultipleOfBase(1), kBasePointBytes);
  EXPECT_EQ(MultipleOfBase(0), Identity());
  EXPECT_EQ(MultipleOfBase(L()), Identity());
  Encoding minus_b = kBasePointBytes;
  // -B keeps y and negates x. As x is even and nonzero, p - x is odd, so just the sign bit
  // differs.
  minus_b[31] |= 0x80;
  EXPECT_EQ(MultipleOfBase(L() - 1), minus_b);
  const ExtendedGroupElement b = Decode(kBasePointBytes);
  // Adding a point to itself goes through the ordinary addition, which needs no separate case for
  // equal points.
  EXPECT_EQ(Sum(b, b), MultipleOfBase(2));
}

TEST(GroupElementTest, FixedBaseMultiplicationIsLinear) {
  std::mt19937_64 rng(21);
  for (int i = 0; i < 100; ++i) {
    const mpz_class a = testing::RandomBelow(rng, L()), b = testing::RandomBelow(rng, L());
    // a*B + b*B must equal ((a + b) mod L)*B, which ties geAdd to the scalar multiplication.
    EXPECT_EQ(Sum(Decode(MultipleOfBase(a)), Decode(MultipleOfBase(b))),
              MultipleOfBase(Mod(a + b, L())));
  }
  // Clamped scalars reach 2^255 - 8, above L.
  const mpz_class clamped_max = Pow2(255) - 8;
  EXPECT_EQ(MultipleOfBase(clamped_max), MultipleOfBase(Mod(clamped_max, L())));
}

TEST(GroupElementTest, DoublingAndSubtraction) {
  std::mt19937_64 rng(22);
  for (int i = 0; i < 50; ++i) {
    const ExtendedGroupElement p = Decode(MultipleOfBase(testing::RandomBelow(rng, L())));
    const ExtendedGroupElement q = Decode(MultipleOfBase(testing::RandomBelow(rng, L())));
    CompletedGroupElement r;
    ExtendedGroupElement out;
    p.Double(r);
    r.ToExtended(out);
    EXPECT_EQ(Encode(out), Sum(p, p));
    ProjectiveGroupElement projective;
    p.ToProjective(projective);
    projective.Double(r);
    EXPECT_EQ(Encode(out), Sum(p, p));
    // Covers the shorter conversion, which yields no T, by encoding from projective form.
    r.ToProjective(projective);
    EXPECT_EQ(Encode(projective), Sum(p, p));

    // (p + q) - q == p, through cached and through precomputed q.
    const ExtendedGroupElement sum = Decode(Sum(p, q));
    CachedGroupElement cached;
    q.ToCached(cached);
    // Subtracting q from p + q must lead back to p, so a wrong sign in either T2d or the swapped
    // sums shows up.
    geSub(r, sum, cached);
    r.ToExtended(out);
    EXPECT_EQ(Encode(out), Encode(p));
  }
  for (int i = 0; i < 8; ++i) {
    // These entries are (i+1) * 256^3 * B. Adding and then subtracting one must give p back
    // without knowing its multiple.
    const auto& t = Tables().base[3][i];
    const ExtendedGroupElement p = Decode(MultipleOfBase(testing::RandomBelow(rng, L())));
    CompletedGroupElement r;
    ExtendedGroupElement out;
    geMixedAdd(r, p, t);
    r.ToExtended(out);
    geMixedSub(r, out, t);
    r.ToExtended(out);
    EXPECT_EQ(Encode(out), Encode(p));
  }
}

TEST(GroupElementTest, TablesHoldTheirMultiples) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Encode(Tables().bi[i]), MultipleOfBase(2 * i + 1));
  for (int row = 0; row < 32; ++row) {
    for (int digit = -8; digit <= 8; ++digit) {
      PreComputedGroupElement t;
      selectPoint(t, row, static_cast<int8_t>(digit));
      // Row r and digit e stand for e * 256^r * B. Negative digits wrap mod L, so row 1 with digit
      // -3 expects (L - 768)*B, and digit 0 expects the identity.
      const mpz_class scalar = Mod(mpz_class(digit) * Pow2(8 * row), L());
      EXPECT_EQ(Encode(t), MultipleOfBase(scalar)) << "row " << row << " digit " << digit;
    }
  }
}

TEST(GroupElementTest, DoubleScalarMultiplication) {
  std::mt19937_64 rng(23);
  struct Case {
    mpz_class a, x, b;  // a * (x*B) + b*B
  };
  // The edges cover zero scalars, where the result can be the identity, and scalars above L. L - 1
  // acts as -1, so the fourth case is -7*B - B = -8*B.
  std::vector<Case> cases = {{0, 5, 0}, {0, 5, 1}, {1, 1, 0}, {L() - 1, 7, L() - 1},
                             {Pow2(253) - 1, 3, Pow2(253) - 1}, {Pow2(255) - 1, 2, 1}};
  for (int i = 0; i < 100; ++i) {
    cases.push_back({testing::RandomBelow(rng, Pow2(253)), testing::RandomBelow(rng, L()),
                     testing::RandomBelow(rng, Pow2(253))});
  }
  for (const auto& [a, x, b] : cases) {
    const ExtendedGroupElement A = Decode(MultipleOfBase(x));
    ProjectiveGroupElement r;
    GeDoubleScalarMultVartime(r, ToLittleEndian<32>(a), A, ToLittleEndian<32>(b));
    EXPECT_EQ(Encode(r), MultipleOfBase(Mod(a * x + b, L())));
  }
}

TEST(GroupElementTest, SlideRecodesInOddDigits) {
  std::mt19937_64 rng(24);
  std::vector<mpz_class> values = {0, 1, 15, 16, 31, L() - 1, Pow2(253) - 1, Pow2(255) - 1};
  for (int i = 0; i < 500; ++i) values.push_back(testing::RandomBelow(rng, Pow2(255)));
  for (const auto& v : values) {
    std::array<int8_t, 256> digits;
    slide(digits, ToLittleEndian<32>(v));
    mpz_class sum = 0;
    for (int i = 0; i < 256; ++i) {
      if (digits[i] != 0) {
        // Digits must be odd and at most 15 in size, because bi holds just the odd multiples B to
        // 15*B.
        EXPECT_EQ(digits[i] & 1, 1) << i;
        EXPECT_LE(std::abs(digits[i]), 15) << i;
      }
      // Weighted by 2^i, the digits must add up to v exactly and not merely mod L.
      sum += mpz_class(digits[i]) * Pow2(i);
    }
    EXPECT_EQ(sum, v);
  }
}

// Decoding agrees with the curve equation -x^2 + y^2 = 1 + d*x^2*y^2: a y
// decodes exactly when (y^2 - 1) / (d*y^2 + 1) is a square, to the x whose low
// bit is the sign bit (x = 0 whatever the sign bit).
TEST(GroupElementTest, FromBytesSolvesTheCurveEquation) {
  std::mt19937_64 rng(25);
  const mpz_class d = Mod(-121665 * testing::Invert(121666, P()), P());
  std::vector<Encoding> inputs;
  for (int y = 0; y < 40; ++y) {
    for (uint8_t sign : {0, 0x80}) {
      Encoding s = ToLittleEndian<32>(y);
      s[31] |= sign;
      inputs.push_back(s);
      s = ToLittleEndian<32>(P() + y);  // y + p, which decodes as y
      // True for y up to 18 only; beyond that y + p needs bit 255, which is taken by the sign.
      if (P() + y < Pow2(255)) {
        s[31] |= sign;
        inputs.push_back(s);
      }
    }
  }
  for (int i = 0; i < 300; ++i) inputs.push_back(testing::RandomBytes<32>(rng));

  int decoded = 0, refused = 0;
  for (const auto& s : inputs) {
    // Drops the sign bit first and then reduces, as decoding accepts y at or above p.
    const mpz_class y = Mod(FromLittleEndian(s) % Pow2(255), P());
    // The divisor is never 0: d is not a square mod p while -1 is, so d*y^2 cannot equal -1.
    const mpz_class x2 =
        Mod((y * y - 1) * testing::Invert(Mod(d * y * y + 1, P()), P()), P());
    // The Legendre symbol is 0 for 0, so x = 0, which happens at y = 1 and y = -1, needs its own
    // test.
    const bool on_curve = x2 == 0 || mpz_legendre(x2.get_mpz_t(), P().get_mpz_t()) == 1;
    ExtendedGroupElement p;
    // Stops the test on a mismatch, as the point must not be read when decoding has failed.
    ASSERT_EQ(p.FromBytes(s), on_curve) << y.get_str();
    if (!on_curve) {
      ++refused;
      continue;
    }
    ++decoded;
    const mpz_class zi = testing::Invert(Mod(ValueOf(p.Z), P()), P());
    const mpz_class x = Mod(ValueOf(p.X) * zi, P());
    EXPECT_EQ(Mod(ValueOf(p.Y) * zi, P()), y);
    EXPECT_EQ(Mod(x * x, P()), x2);
    // x = 0 has a low bit of 0 under either sign bit, so there is nothing to match.
    if (x != 0) {
      EXPECT_EQ(mpz_odd_p(x.get_mpz_t()) ? 1 : 0, s[31] >> 7);
    }
    EXPECT_EQ(Mod(ValueOf(p.T) * zi, P()), Mod(x * y, P()));
  }
  // Keeps the loop from passing with one outcome hardly tried; of the 418 inputs, roughly half
  // should decode.
  EXPECT_GT(decoded, 50);
  EXPECT_GT(refused, 50);
}

TEST(GroupElementTest, IdentityEncodings) {
  Encoding sign_set = Identity();
  sign_set[31] = 0x80;
  Encoding p_plus_1 = ToLittleEndian<32>(P() + 1);  // ee ff .. ff 7f
  EXPECT_EQ(p_plus_1[0], 0xee);
  // Three inputs for one point: the canonical form, x = 0 with the sign bit set, and y = 1 written
  // as p + 1. Encoding must bring them all back to the canonical form.
  for (const Encoding& s : {Identity(), sign_set, p_plus_1}) {
    ExtendedGroupElement p;
    ASSERT_TRUE(p.FromBytes(s));
    EXPECT_EQ(Encode(p), Identity());
  }
}

TEST(GroupElementTest, EncodingRoundTrips) {
  std::mt19937_64 rng(26);
  for (int i = 0; i < 50; ++i) {
    // Starts from an encoder's output, since a y written at or above p would decode but not come
    // back as the same bytes.
    const Encoding s = MultipleOfBase(testing::RandomBelow(rng, L()));
    EXPECT_EQ(Encode(Decode(s)), s);
  }
}

}  // namespace
}  // namespace edwards25519
