// Arithmetic in GF(p), p = 2^255 - 19, on ten signed 32-bit limbs.
//
// Limb k sits at bit position ceil(25.5 * k): even limbs hold 26 bits and odd
// limbs 25 bits once carried. Values are not kept reduced; only the 32-byte
// encoding is canonical. Addition, subtraction and negation work limb by limb
// without carrying, so their results may feed a multiplication only as the sum
// or difference of at most three carried elements. Every multiplication and
// squaring carries its result.
//
// Nothing here branches on or indexes by a value: these run on secrets.
// Results may alias inputs.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace edwards25519 {

using FieldElement = std::array<int32_t, 10>;

// The limb-wise operations are inline: they sit between every pair of
// multiplications.
inline void FeAdd(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  for (int i = 0; i < 10; ++i) h[i] = f[i] + g[i];
}

inline void FeSub(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  for (int i = 0; i < 10; ++i) h[i] = f[i] - g[i];
}

inline void FeNeg(FieldElement& h, const FieldElement& f) {
  for (int i = 0; i < 10; ++i) h[i] = -f[i];
}

// f = g when b is 1; f unchanged when b is 0. The same work either way.
inline void FeCMove(FieldElement& f, const FieldElement& g, int32_t b) {
  const int32_t mask = -b;
  for (int i = 0; i < 10; ++i) f[i] ^= mask & (f[i] ^ g[i]);
}

void FeMul(FieldElement& h, const FieldElement& f, const FieldElement& g);
void FeSquare(FieldElement& h, const FieldElement& f);
// h = 2 * f^2.
void FeSquare2(FieldElement& h, const FieldElement& f);

// The ten 64-bit column sums of f^2, before carrying.
std::array<int64_t, 10> feSquare(const FieldElement& f);
// Carries ten 64-bit column sums into a carried element.
void FeCombine(FieldElement& h, std::array<int64_t, 10> s);

// out = z^(p-2), the inverse of z; the inverse of 0 is 0.
void FeInvert(FieldElement& out, const FieldElement& z);
// out = z^((p-5)/8), the exponent of the square-root computation.
void fePow22523(FieldElement& out, const FieldElement& z);

// Reads bits 0 to 254 of s; bit 255 is ignored and the value is not reduced.
void FeFromBytes(FieldElement& h, std::span<const uint8_t, 32> s);
// Writes the canonical encoding (below p, bit 255 clear) and leaves h holding
// the reduced limbs of the same value.
void FeToBytes(std::span<uint8_t, 32> s, FieldElement& h);

// The low bit of the canonical value.
int32_t FeIsNegative(const FieldElement& f);
// 1 when the canonical value is not zero, else 0.
int32_t FeIsNonZero(const FieldElement& f);

}  // namespace edwards25519
