/*
 * Computes the curve's field constants and the tables of base point multiples at run time,
 * starting from small integers and the encoded base point. Constants and Tables each build their
 * data on first call and hand out the same object afterwards. Building the tables calls Constants,
 * so MakeFieldConstants must not use either of them.
 */
#include "crypto/edwards25519/constants.h"

#include "base/fatal.h"

namespace edwards25519 {

const std::array<uint8_t, 32> kBasePointBytes = {
    0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
};

namespace {

FieldElement Small(int32_t v) { return {v, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

// The reduced limbs of f, as fixed data would hold them.
FieldElement Reduced(const FieldElement& f) {
  // FeToBytes reduces the limbs of its argument in place, which is the result wanted here; the
  // bytes are dropped. The copy leaves f unchanged.
  FieldElement h = f;
  std::array<uint8_t, 32> s;
  FeToBytes(s, h);
  return h;
}

FieldConstants MakeFieldConstants() {
  FieldConstants c;
  c.zero = {};
  FieldElement inverse;
  FeInvert(inverse, Small(121666));
  // d is -121665/121666 in the field, so the division becomes a multiplication by the inverse.
  FeMul(c.d, Small(-121665), inverse);
  c.d = Reduced(c.d);
  FeAdd(c.d2, c.d, c.d);
  c.d2 = Reduced(c.d2);
  // 2^((p-1)/4) = (2^((p-5)/8))^2 * 2.
  FieldElement t;
  fePow22523(t, Small(2));
  FeSquare(t, t);
  FeMul(t, t, Small(2));
  c.SqrtM1 = Reduced(t);
  return c;
}

// Divides by Z to get the affine x and y, then stores y+x, y-x and 2dxy, the values an addition
// needs.
PreComputedGroupElement ToPreComputed(const ExtendedGroupElement& p) {
  FieldElement zi, x, y, xy;
  FeInvert(zi, p.Z);
  FeMul(x, p.X, zi);
  FeMul(y, p.Y, zi);
  PreComputedGroupElement q;
  FeAdd(q.yPlusX, y, x);
  FeSub(q.yMinusX, y, x);
  FeMul(xy, x, y);
  FeMul(q.xy2d, xy, Constants().d2);
  q.yPlusX = Reduced(q.yPlusX);
  q.yMinusX = Reduced(q.yMinusX);
  q.xy2d = Reduced(q.xy2d);
  return q;
}

// The addition law also holds for equal points, which the first step of each row in MakeBaseTables
// relies on.
ExtendedGroupElement Sum(const ExtendedGroupElement& p, const ExtendedGroupElement& q) {
  CachedGroupElement cached;
  q.ToCached(cached);
  CompletedGroupElement r;
  geAdd(r, p, cached);
  ExtendedGroupElement out;
  r.ToExtended(out);
  return out;
}

ExtendedGroupElement Twice(const ExtendedGroupElement& p) {
  CompletedGroupElement r;
  p.Double(r);
  ExtendedGroupElement out;
  r.ToExtended(out);
  return out;
}

BaseTables MakeBaseTables() {
  ExtendedGroupElement b;
  if (!b.FromBytes(kBasePointBytes)) base::Fatal("edwards25519: base point does not decode");
  BaseTables t;
  ExtendedGroupElement row_point = b;  // 256^i * B
  for (auto& row : t.base) {
    ExtendedGroupElement multiple = row_point;
    for (auto& entry : row) {
      entry = ToPreComputed(multiple);
      // Entry j of a row holds (j+1) times the row's point, so the identity is not stored.
      multiple = Sum(multiple, row_point);
    }
    // Eight doublings multiply the point by 256 for the next row.
    for (int i = 0; i < 8; ++i) row_point = Twice(row_point);
  }
  const ExtendedGroupElement b2 = Twice(b);
  ExtendedGroupElement odd = b;
  for (auto& entry : t.bi) {
    entry = ToPreComputed(odd);
    // Adding 2B each time gives the odd multiples B, 3B, 5B and so on.
    odd = Sum(odd, b2);
  }
  return t;
}

}  // namespace

const FieldConstants& Constants() {
  static const FieldConstants constants = MakeFieldConstants();
  return constants;
}

const BaseTables& Tables() {
  static const BaseTables tables = MakeBaseTables();
  return tables;
}

}  // namespace edwards25519
