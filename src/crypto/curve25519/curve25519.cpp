/*
 * Computes X25519 with a Montgomery ladder and presents it through the generic curve interface.
 * ScalarBaseMult and ScalarMult both go through Multiply, which reverses the big-endian scalar,
 * runs scalarMult and wraps the output as (X, 0). Coordinates are never reversed: reading the
 * native bytes as a big-endian number and writing them back keeps their order.
 */
#include "crypto/curve25519/curve25519.h"

#include <algorithm>
#include <array>

#include "crypto/curve25519/field.h"

namespace curve25519 {
namespace {

using bigint::Int;

// The u-coordinate 9 in little-endian form: the first byte is 9 and the rest are zero.
constexpr std::array<uint8_t, 32> kBasePoint = {9};

// dst must hold at least src.size() bytes and must not overlap src, or bytes would be overwritten
// before they are read.
void copyReverse(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  for (size_t i = 0; i < src.size(); ++i) dst[i] = src[src.size() - 1 - i];
}

// The scalar as 32 big-endian bytes (padded on the left, or its first 32
// bytes), reversed into the native order.
std::array<uint8_t, 32> NativeScalar(std::span<const uint8_t> k) {
  std::array<uint8_t, 32> big{};
  if (k.size() >= 32) {
    std::copy_n(k.begin(), 32, big.begin());
  } else {
    // For example, the scalar 01 02 lands in big[30] and big[31], and after the reversal native
    // starts 02 01.
    std::copy(k.begin(), k.end(), big.end() - static_cast<ptrdiff_t>(k.size()));
  }
  std::array<uint8_t, 32> native;
  copyReverse(native, big);
  base::SecureWipe(big.data(), big.size());
  return native;
}

elliptic::Point Multiply(std::span<const uint8_t, 32> point, std::span<const uint8_t> k) {
  std::array<uint8_t, 32> scalar = NativeScalar(k);
  std::array<uint8_t, 32> out;
  scalarMult(out, scalar, point);
  base::SecureWipe(scalar.data(), scalar.size());
  return elliptic::Point{Int::FromBytes(out), Int()};
}

}  // namespace

void scalarMult(std::span<uint8_t, 32> out, std::span<const uint8_t, 32> scalar,
                std::span<const uint8_t, 32> point) {
  std::array<uint8_t, 32> e;
  std::copy(scalar.begin(), scalar.end(), e.begin());
  // Clamping makes the scalar a multiple of 8, clears bit 255 and sets bit 254. An all-zero scalar
  // therefore becomes 2^254 and does not act as zero.
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;

  FieldElement x1, x2, z2, x3, z3, tmp0, tmp1;
  feFromBytes(x1, point);
  // The ladder starts with (x2 : z2) = (1 : 0), the point at infinity, and (x3 : z3) = the input
  // point; their difference stays the input point throughout.
  feOne(x2);
  feZero(z2);
  feCopy(x3, x1);
  feOne(z3);

  int32_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const int32_t b = (e[pos / 8] >> (pos & 7)) & 1;
    // Exchanges are deferred: the pairs swap only where neighbouring bits differ. Leading bits 1,
    // 1, 0 give swap values 1, 0, 1, with no branch on the scalar.
    swap ^= b;
    feCSwap(x2, x3, swap);
    feCSwap(z2, z3, swap);
    swap = b;

    // One step doubles the first pair into (x2 : z2) and adds both pairs into (x3 : z3), using x1
    // as their known difference.
    FieldElement a, bb, c, d, aa, bsq, e2, da, cb;
    feAdd(a, x2, z2);
    feSub(bb, x2, z2);
    feAdd(c, x3, z3);
    feSub(d, x3, z3);
    feSquare(aa, a);
    feSquare(bsq, bb);
    feSub(e2, aa, bsq);
    feMul(da, d, a);
    feMul(cb, c, bb);
    feAdd(tmp0, da, cb);
    feSquare(x3, tmp0);
    feSub(tmp1, da, cb);
    feSquare(tmp1, tmp1);
    feMul(z3, x1, tmp1);
    feMul(x2, aa, bsq);
    // The constant 121666 goes with bsq in the next line; the equivalent formula that adds aa
    // needs 121665.
    feMul121666(tmp0, e2);
    feAdd(tmp0, bsq, tmp0);
    feMul(z2, e2, tmp0);
  }
  feCSwap(x2, x3, swap);
  feCSwap(z2, z3, swap);

  // Division by z2 is left to the end, so the whole ladder needs a single inversion.
  feInvert(z2, z2);
  feMul(x2, x2, z2);
  feToBytes(out, x2);
  base::SecureWipe(e.data(), e.size());
}

cv25519Curve::cv25519Curve() {
  params_.Name = "Curve 25519";
  params_.P = Int::FromHex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  params_.N = Int::FromHex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  params_.Gx = Int(9);
  params_.Gy = Int::FromHex("20ae19a1b8a086b4e01edd2c7748d14c923d4d7e6d7c61b229e9c5a27eced3d9");
  params_.BitSize = 256;
}

// Nothing calls these; they answer the point at infinity rather than a
// meaningless sum.
elliptic::Point cv25519Curve::Add(const Int&, const Int&, const Int&, const Int&) const {
  return {};
}

elliptic::Point cv25519Curve::Double(const Int&, const Int&) const { return {}; }

bool cv25519Curve::IsOnCurve(const Int&, const Int& y) const { return y.IsZero(); }

elliptic::Point cv25519Curve::ScalarBaseMult(std::span<const uint8_t> k) const {
  return Multiply(kBasePoint, k);
}

elliptic::Point cv25519Curve::ScalarMult(const Int& x, const Int&,
                                         std::span<const uint8_t> k) const {
  std::array<uint8_t, 32> point{};
  x.FillBytes(point);
  return Multiply(point, k);
}

base::Bytes cv25519Curve::MarshalType40(const Int& x, const Int&) const {
  base::Bytes out(33, 0);
  out[0] = 0x40;
  // X fills a fixed 32 bytes, so its leading zeros survive and the length stays 33, as
  // UnmarshalType40 demands.
  x.FillBytes(std::span<uint8_t>(out).subspan(1));
  return out;
}

std::optional<elliptic::Point> cv25519Curve::UnmarshalType40(std::span<const uint8_t> data) const {
  if (data.size() != 33 || data[0] != 0x40) return std::nullopt;
  return elliptic::Point{Int::FromBytes(data.subspan(1)), Int()};
}

const cv25519Curve& Cv25519() {
  // Initialisation of a local static runs once even with concurrent callers, and the object is
  // never deleted, so references stay valid during program exit.
  static const cv25519Curve* curve = new cv25519Curve;
  return *curve;
}

}  // namespace curve25519
