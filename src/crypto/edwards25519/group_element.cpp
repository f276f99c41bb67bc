/*
 * Adds, subtracts, doubles, encodes and decodes curve points held as fractions, so that only
 * encoding needs an inversion. The four additions share Add, which forms the products, and Finish,
 * which combines them into a completed point. That point is multiplied out by ToProjective, enough
 * for a doubling or an encoding, or by ToExtended, which spends one more multiplication on the T
 * that an addition reads. Sums are left uncarried and are sized so that the next multiplication
 * can take them.
 */
#include "crypto/edwards25519/group_element.h"

#include "crypto/edwards25519/constants.h"

namespace edwards25519 {
namespace {

constexpr FieldElement kOne = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void EncodeAffine(std::span<uint8_t, 32> s, const FieldElement& X, const FieldElement& Y,
                  const FieldElement& Z) {
  FieldElement zi, x, y;
  FeInvert(zi, Z);
  FeMul(x, X, zi);
  FeMul(y, Y, zi);
  FeToBytes(s, y);
  // FeToBytes leaves bit 255 clear, so the XOR sets it to the low bit of x.
  s[31] ^= static_cast<uint8_t>(FeIsNegative(x) << 7);
}

// The part of every addition after the products: D is 2*Z (or 2*Z1*Z2).
void Finish(CompletedGroupElement& r, const FieldElement& PP, const FieldElement& MM,
            const FieldElement& TT, const FieldElement& D, bool subtract) {
  // With q affine, PP - MM is 2*(Y1*x2 + X1*y2) and PP + MM is 2*(Y1*y2 + X1*x2), the two
  // numerators of the sum.
  FeSub(r.X, PP, MM);
  FeAdd(r.Y, PP, MM);
  // Negating q flips the sign of its x*y and so of TT, which swaps the two denominators. D already
  // adds two carried elements, so TT is the third and last that fits.
  if (subtract) {
    FeSub(r.Z, D, TT);
    FeAdd(r.T, D, TT);
  } else {
    FeAdd(r.Z, D, TT);
    FeSub(r.T, D, TT);
  }
}

void Add(CompletedGroupElement& r, const ExtendedGroupElement& p, const FieldElement& plus,
         const FieldElement& minus, const FieldElement& t2d, const FieldElement* z, bool subtract) {
  FieldElement sum, diff, PP, MM, TT, D;
  FeAdd(sum, p.Y, p.X);
  FeSub(diff, p.Y, p.X);
  FeMul(PP, sum, plus);
  FeMul(MM, diff, minus);
  FeMul(TT, t2d, p.T);
  // A null z means that q is affine with Z = 1, which saves a multiplication.
  if (z != nullptr) {
    FeMul(D, p.Z, *z);
    FeAdd(D, D, D);
  } else {
    FeAdd(D, p.Z, p.Z);
  }
  Finish(r, PP, MM, TT, D, subtract);
}

}  // namespace

void ProjectiveGroupElement::Zero() {
  X = {};
  Y = kOne;
  Z = kOne;
}

void ProjectiveGroupElement::Double(CompletedGroupElement& r) const {
  FieldElement XX, YY, B2, AA, sum;
  FeSquare(XX, X);
  FeSquare(YY, Y);
  FeSquare2(B2, Z);
  FeAdd(sum, X, Y);
  FeSquare(AA, sum);
  FeAdd(r.Y, YY, XX);
  FeSub(r.Z, YY, XX);
  // (X+Y)^2 - (X^2+Y^2) = 2*X*Y. This line reads r.Y and the next reads r.Z, so both must be set
  // first.
  FeSub(r.X, AA, r.Y);
  FeSub(r.T, B2, r.Z);
}

void ProjectiveGroupElement::ToBytes(std::span<uint8_t, 32> s) const { EncodeAffine(s, X, Y, Z); }

void ExtendedGroupElement::Zero() {
  X = {};
  Y = kOne;
  Z = kOne;
  T = {};
}

void ExtendedGroupElement::Double(CompletedGroupElement& r) const {
  ProjectiveGroupElement q;
  ToProjective(q);
  q.Double(r);
}

void ExtendedGroupElement::ToBytes(std::span<uint8_t, 32> s) const { EncodeAffine(s, X, Y, Z); }

bool ExtendedGroupElement::FromBytes(std::span<const uint8_t, 32> s) {
  const FieldConstants& c = Constants();
  FieldElement u, v, v3, vxx, check;
  FeFromBytes(Y, s);
  Z = kOne;
  FeSquare(u, Y);
  FeMul(v, u, c.d);
  // Must follow the computation of v, which needs u while it is still y^2. Z serves as the
  // constant 1.
  FeSub(u, u, Z);  // u = y^2 - 1
  FeAdd(v, v, Z);  // v = d*y^2 + 1

  FeSquare(v3, v);
  FeMul(v3, v3, v);  // v^3
  FeSquare(X, v3);
  FeMul(X, X, v);
  FeMul(X, X, u);  // u*v^7
  fePow22523(X, X);
  FeMul(X, X, v3);
  FeMul(X, X, u);  // x = u*v^3*(u*v^7)^((p-5)/8)

  FeSquare(vxx, X);
  FeMul(vxx, vxx, v);
  FeSub(check, vxx, u);
  // v*x^2 is u, -u or neither. For -u, multiplying x by a square root of -1 flips the sign of x^2;
  // for neither, u/v has no square root.
  if (FeIsNonZero(check)) {
    FeAdd(check, vxx, u);
    if (FeIsNonZero(check)) return false;
    FeMul(X, X, c.SqrtM1);
  }
  // x = 0 is its own negative, so it decodes under either sign bit. T is formed afterwards because
  // it takes the sign of X.
  if (FeIsNegative(X) != (s[31] >> 7)) FeNeg(X, X);
  FeMul(T, X, Y);
  return true;
}

void ExtendedGroupElement::ToCached(CachedGroupElement& r) const {
  FeAdd(r.yPlusX, Y, X);
  FeSub(r.yMinusX, Y, X);
  r.Z = Z;
  FeMul(r.T2d, T, Constants().d2);
}

void ExtendedGroupElement::ToProjective(ProjectiveGroupElement& r) const {
  r.X = X;
  r.Y = Y;
  r.Z = Z;
}

void CompletedGroupElement::ToProjective(ProjectiveGroupElement& r) const {
  FeMul(r.X, X, T);
  FeMul(r.Y, Y, Z);
  FeMul(r.Z, Z, T);
}

void CompletedGroupElement::ToExtended(ExtendedGroupElement& r) const {
  FeMul(r.X, X, T);
  FeMul(r.Y, Y, Z);
  FeMul(r.Z, Z, T);
  FeMul(r.T, X, Y);
}

void PreComputedGroupElement::Zero() {
  // The identity x = 0, y = 1. Adding it doubles X, Y and both denominators, which leaves the
  // point unchanged.
  yPlusX = kOne;
  yMinusX = kOne;
  xy2d = {};
}

void geAdd(CompletedGroupElement& r, const ExtendedGroupElement& p, const CachedGroupElement& q) {
  Add(r, p, q.yPlusX, q.yMinusX, q.T2d, &q.Z, false);
}

void geSub(CompletedGroupElement& r, const ExtendedGroupElement& p, const CachedGroupElement& q) {
  // -q has x negated, which exchanges Y + X and Y - X.
  Add(r, p, q.yMinusX, q.yPlusX, q.T2d, &q.Z, true);
}

void geMixedAdd(CompletedGroupElement& r, const ExtendedGroupElement& p,
                const PreComputedGroupElement& q) {
  Add(r, p, q.yPlusX, q.yMinusX, q.xy2d, nullptr, false);
}

void geMixedSub(CompletedGroupElement& r, const ExtendedGroupElement& p,
                const PreComputedGroupElement& q) {
  Add(r, p, q.yMinusX, q.yPlusX, q.xy2d, nullptr, true);
}

void PreComputedGroupElementCMove(PreComputedGroupElement& t, const PreComputedGroupElement& u,
                                  int32_t b) {
  // b must be exactly 0 or 1, as FeCMove uses -b as its mask.
  FeCMove(t.yPlusX, u.yPlusX, b);
  FeCMove(t.yMinusX, u.yMinusX, b);
  FeCMove(t.xy2d, u.xy2d, b);
}

}  // namespace edwards25519
