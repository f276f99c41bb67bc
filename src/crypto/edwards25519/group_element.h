// Points of edwards25519 in the forms that its formulas pass between them.
//
// Every doubling and addition gives a CompletedGroupElement, which must be
// turned into projective or extended form before the next doubling or addition.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/edwards25519/field_element.h"

namespace edwards25519 {

struct CompletedGroupElement;
struct CachedGroupElement;

// x = X/Z, y = Y/Z.
struct ProjectiveGroupElement {
  FieldElement X, Y, Z;

  void Zero();
  void Double(CompletedGroupElement& r) const;
  void ToBytes(std::span<uint8_t, 32> s) const;
};

// x = X/Z, y = Y/Z, x*y = T/Z.
struct ExtendedGroupElement {
  FieldElement X, Y, Z, T;

  void Zero();
  void Double(CompletedGroupElement& r) const;
  void ToBytes(std::span<uint8_t, 32> s) const;
  // Decodes the standard encoding. Bit 255 selects the sign of x; y is taken
  // as its low 255 bits without comparing it with p. False when no x fits y,
  // and then the point's contents mean nothing. Runs in variable time.
  bool FromBytes(std::span<const uint8_t, 32> s);
  void ToCached(CachedGroupElement& r) const;
  void ToProjective(ProjectiveGroupElement& r) const;
};

// x = X/Z, y = Y/T.
struct CompletedGroupElement {
  FieldElement X, Y, Z, T;

  void ToProjective(ProjectiveGroupElement& r) const;
  void ToExtended(ExtendedGroupElement& r) const;
};

// An affine point as y + x, y - x and 2*d*x*y.
struct PreComputedGroupElement {
  FieldElement yPlusX, yMinusX, xy2d;

  void Zero();
};

// An extended point as Y + X, Y - X, Z and 2*d*T.
struct CachedGroupElement {
  FieldElement yPlusX, yMinusX, Z, T2d;
};

// r = p + q and r = p - q.
void geAdd(CompletedGroupElement& r, const ExtendedGroupElement& p, const CachedGroupElement& q);
void geSub(CompletedGroupElement& r, const ExtendedGroupElement& p, const CachedGroupElement& q);
void geMixedAdd(CompletedGroupElement& r, const ExtendedGroupElement& p,
                const PreComputedGroupElement& q);
void geMixedSub(CompletedGroupElement& r, const ExtendedGroupElement& p,
                const PreComputedGroupElement& q);

// t = u when b is 1; t unchanged when b is 0. The same work either way.
void PreComputedGroupElementCMove(PreComputedGroupElement& t, const PreComputedGroupElement& u,
                                  int32_t b);

}  // namespace edwards25519
