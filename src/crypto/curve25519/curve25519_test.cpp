/*
 * Checks X25519 at two levels. The first tests call the byte-level scalarMult through a small
 * wrapper and compare it with fixed answers or with OpenSSL, taking care over bit 255 of the
 * u-coordinate, which the two read differently. The Cv25519 tests then use the curve object, whose
 * scalars are big-endian while its X values hold the native bytes in their own order, and tie its
 * results back to scalarMult or to fixed bytes.
 */
#include "crypto/curve25519/curve25519.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <random>
#include <vector>

#include "crypto/ed25519/testing/hex.h"

namespace curve25519 {
namespace {

using bigint::Int;
using ed25519::testing::Hex;

// v may hold at most 32 bytes, as the copy has no bound of its own; a shorter v leaves zeros at
// the end.
std::array<uint8_t, 32> Array(const std::vector<uint8_t>& v) {
  std::array<uint8_t, 32> a{};
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

std::array<uint8_t, 32> X25519(const std::array<uint8_t, 32>& k, const std::array<uint8_t, 32>& u) {
  std::array<uint8_t, 32> out;
  scalarMult(out, k, u);
  return out;
}

// The platform's X25519, which masks bit 255 of the u-coordinate.
std::array<uint8_t, 32> Oracle(const std::array<uint8_t, 32>& k, const std::array<uint8_t, 32>& u) {
  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), 32);
  EVP_PKEY* pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(priv, nullptr);
  // Starts as zeros so that a refused derivation still returns the all-zero value that scalarMult
  // gives for such a point.
  std::array<uint8_t, 32> out{};
  size_t n = out.size();
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx, pub), 1);
  // The all-zero output of a small-order point is refused by the oracle.
  EVP_PKEY_derive(ctx, out.data(), &n);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pub);
  EVP_PKEY_free(priv);
  return out;
}

TEST(X25519Test, RFC7748Vector) {
  // This scalar is not clamped: 0xa5 has low bits set and the last byte, 0xc4, has bit 255 set.
  // The test passes only if scalarMult clamps for itself.
  const auto k = Array(Hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
  const auto u = Array(Hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  EXPECT_EQ(X25519(k, u),
            Array(Hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552")));
}

TEST(X25519Test, IteratedOnceFromNine) {
  // Sets byte 0 to 9 and the rest to zero, which is the base point's u; the same bytes serve as
  // the scalar.
  std::array<uint8_t, 32> nine{9};
  EXPECT_EQ(X25519(nine, nine),
            Array(Hex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079")));
}

TEST(X25519Test, BitTwoFiftyFiveCountsAsNineteen) {
  const auto k = Array(Hex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"));
  auto u = Array(Hex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"));
  // With bit 255 clear both readings of u would agree and the test would show nothing.
  ASSERT_TRUE(u[31] & 0x80);
  // The low 255 bits plus 19.
  auto reduced = u;
  // 2^255 is 19 modulo p, so dropping the bit and adding 19 keeps the value. Here byte 0 goes from
  // 0xe5 to 0xf8 and nothing carries further.
  reduced[31] &= 0x7f;
  unsigned carry = 19;
  for (auto& byte : reduced) {
    carry += byte;
    byte = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  EXPECT_EQ(X25519(k, u), Oracle(k, reduced));
  // The oracle drops the bit without adding 19, so it works on a different u.
  EXPECT_NE(X25519(k, u), Oracle(k, u));
}

TEST(X25519Test, AgreesWithOracleOnRandomInputs) {
  // The fixed seed makes a failure repeatable; the index printed on a mismatch tells which round
  // it was.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::array<uint8_t, 32> k, u;
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    for (auto& b : u) b = static_cast<uint8_t>(rng());
    // Bit 255 has to be clear here, because the two sides agree only on u below 2^255.
    u[31] &= 0x7f;
    ASSERT_EQ(X25519(k, u), Oracle(k, u)) << i;
  }
}

TEST(X25519Test, UCoordinatesAtTheTopOfTheField) {
  // p − 1, p (which is 0) and p + 1 (which is 1), all below 2^255.
  std::array<uint8_t, 32> k{};
  k[0] = 0x55;
  k[31] = 0x42;
  // These are u = −1, 0 and 1, points of order 4, 2 and 4. A clamped scalar is a multiple of 8, so
  // the result is zero each time and the oracle answers with its zero-filled buffer.
  for (uint8_t low : {0xec, 0xed, 0xee}) {
    std::array<uint8_t, 32> u;
    u.fill(0xff);
    u[0] = low;
    u[31] = 0x7f;
    EXPECT_EQ(X25519(k, u), Oracle(k, u)) << int(low);
  }
}

TEST(Cv25519Test, ParamsAndIdentity) {
  const cv25519Curve& curve = Cv25519();
  // Equal addresses show that repeated calls return one shared object.
  EXPECT_EQ(&curve, &Cv25519());
  EXPECT_EQ(curve.Params().Name, "Curve 25519");
  EXPECT_EQ(curve.Params().BitSize, 256);
  EXPECT_EQ(curve.Params().P.BitLen(), 255u);
  EXPECT_FALSE(curve.Params().B.has_value());
  EXPECT_EQ(curve.Params().Gx, Int(9));
}

TEST(Cv25519Test, IsOnCurveLooksOnlyAtY) {
  const cv25519Curve& curve = Cv25519();
  // Points carry only an X, with Y held at zero, so any X passes as long as Y is 0.
  EXPECT_TRUE(curve.IsOnCurve(Int(12345), Int(0)));
  EXPECT_FALSE(curve.IsOnCurve(Int(12345), Int(1)));
}

TEST(Cv25519Test, ScalarsAreBigEndianPointsNative) {
  const cv25519Curve& curve = Cv25519();
  const auto native_k =
      Array(Hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
  // Reversed because the curve object takes scalars most significant byte first, while scalarMult
  // takes them least significant first.
  std::vector<uint8_t> big_k(native_k.rbegin(), native_k.rend());
  const auto u = Hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  const elliptic::Point p = curve.ScalarMult(Int::FromBytes(u), Int(0), big_k);
  EXPECT_TRUE(p.Y.IsZero());
  EXPECT_EQ(p.X, Int::FromBytes(Hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552")));

  const elliptic::Point base = curve.ScalarBaseMult(big_k);
  std::array<uint8_t, 32> nine{9};
  EXPECT_EQ(base.X, Int::FromBytes(X25519(native_k, nine)));
}

TEST(Cv25519Test, ShortScalarIsPaddedOnTheLeft) {
  const cv25519Curve& curve = Cv25519();
  std::vector<uint8_t> k31(31, 0x5a);
  std::vector<uint8_t> k32 = k31;
  // The zero goes in front because the scalar is big-endian: there it leaves the number unchanged,
  // at the end it would multiply it by 256.
  k32.insert(k32.begin(), 0);
  EXPECT_EQ(curve.ScalarBaseMult(k31).X, curve.ScalarBaseMult(k32).X);
}

TEST(Cv25519Test, LeadingZeroCoordinateSurvivesTheRoundTrip) {
  const cv25519Curve& curve = Cv25519();
  std::vector<uint8_t> wire(33, 0x11);
  wire[0] = 0x40;
  // A zero first coordinate byte vanishes when the bytes become a number, leaving 31. Marshalling
  // and ScalarMult must both put it back on the left, or every later byte would shift by one
  // place.
  wire[1] = 0x00;
  std::optional<elliptic::Point> p = curve.UnmarshalType40(wire);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->X.Bytes().size(), 31u);
  EXPECT_EQ(curve.MarshalType40(p->X, p->Y), base::Bytes(wire));

  std::vector<uint8_t> k(32, 3);
  std::array<uint8_t, 32> native_u;
  std::copy(wire.begin() + 1, wire.end(), native_u.begin());
  std::array<uint8_t, 32> native_k;
  std::copy(k.rbegin(), k.rend(), native_k.begin());
  EXPECT_EQ(curve.ScalarMult(p->X, p->Y, k).X, Int::FromBytes(X25519(native_k, native_u)));
}

TEST(Cv25519Test, UnmarshalRefusesOtherForms) {
  const cv25519Curve& curve = Cv25519();
  // The accepted form is exactly 33 bytes: 0x40 and then 32 coordinate bytes. The cases below
  // break one condition at a time, with 32 bytes, 34 bytes and another prefix.
  std::vector<uint8_t> good(33, 1);
  good[0] = 0x40;
  EXPECT_TRUE(curve.UnmarshalType40(good));
  EXPECT_FALSE(curve.UnmarshalType40(std::vector<uint8_t>(good.begin(), good.end() - 1)));
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(curve.UnmarshalType40(longer));
  std::vector<uint8_t> other = good;
  other[0] = 0x04;
  EXPECT_FALSE(curve.UnmarshalType40(other));
}

// Zero is the extreme case of padding: all 32 coordinate bytes must still be written.
TEST(Cv25519Test, MarshalOfZero) {
  base::Bytes expected(33, 0);
  expected[0] = 0x40;
  EXPECT_EQ(Cv25519().MarshalType40(Int(0), Int(0)), expected);
}

}  // namespace
}  // namespace curve25519
