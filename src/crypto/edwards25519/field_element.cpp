#include "crypto/edwards25519/field_element.h"

namespace edwards25519 {
namespace {

// Width in bits of each limb.
constexpr int kWidth[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};

// Rounding carry out of limb k of 64-bit sums: leaves limb k in [-2^(w-1), 2^(w-1)).
inline void RoundCarry(std::array<int64_t, 10>& h, int k) {
  const int w = kWidth[k];
  const int64_t carry = (h[k] + (int64_t{1} << (w - 1))) >> w;
  if (k == 9) {
    h[0] += carry * 19;
  } else {
    h[k + 1] += carry;
  }
  h[k] -= carry * (int64_t{1} << w);
}

// Floor carry out of limb k of 32-bit limbs: leaves limb k in [0, 2^w).
inline void FloorCarry(FieldElement& h, int k) {
  const int w = kWidth[k];
  const int32_t carry = h[k] >> w;
  if (k < 9) h[k + 1] += carry;
  h[k] -= carry * (int32_t{1} << w);
}

// FeCombine, inlined into every multiplication so the sums stay in registers.
[[gnu::always_inline]] inline void Combine(FieldElement& h, std::array<int64_t, 10>& s) {
  RoundCarry(s, 0);
  RoundCarry(s, 4);
  RoundCarry(s, 1);
  RoundCarry(s, 5);
  RoundCarry(s, 2);
  RoundCarry(s, 6);
  RoundCarry(s, 3);
  RoundCarry(s, 7);
  RoundCarry(s, 4);
  RoundCarry(s, 8);
  RoundCarry(s, 9);
  RoundCarry(s, 0);
  for (int i = 0; i < 10; ++i) h[i] = static_cast<int32_t>(s[i]);
}

// The column sums of f^2. Each mirrored pair f[i]*f[j], i < j, is formed once
// and doubled. Factors of 2 go on the lower limb and factors of 19 on the
// higher, which keeps both in 32 bits.
[[gnu::always_inline]] inline std::array<int64_t, 10> SquareSums(const FieldElement& f) {
  std::array<int64_t, 10> s{};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = i; j < 10; ++j) {
      int32_t two = (i == j) ? 1 : 2;
      if ((i & 1) && (j & 1)) two *= 2;
      const int32_t a = two * f[i];
      const int32_t b = i + j >= 10 ? 19 * f[j] : f[j];
      s[(i + j) % 10] += int64_t{a} * b;
    }
  }
  return s;
}

inline int64_t Load3(const uint8_t* in) {
  return int64_t{in[0]} | (int64_t{in[1]} << 8) | (int64_t{in[2]} << 16);
}

inline int64_t Load4(const uint8_t* in) { return Load3(in) | (int64_t{in[3]} << 24); }

// h = f squared n times.
void SquareTimes(FieldElement& h, const FieldElement& f, int n) {
  FeSquare(h, f);
  for (int i = 1; i < n; ++i) FeSquare(h, h);
}

// The chain shared by inversion and the square-root exponent: z11 = z^11 and
// out = z^(2^250 - 1).
void Pow2250Minus1(FieldElement& out, FieldElement& z11, const FieldElement& z) {
  FieldElement z2, z9, t, t2;
  FeSquare(z2, z);             // z^2
  SquareTimes(t, z2, 2);       // z^8
  FeMul(z9, z, t);             // z^9
  FeMul(z11, z2, z9);          // z^11
  FeSquare(t, z11);            // z^22
  FeMul(t, t, z9);             // z^(2^5 - 1)
  SquareTimes(t2, t, 5);
  FeMul(t, t2, t);             // z^(2^10 - 1)
  FieldElement t10 = t;
  SquareTimes(t2, t, 10);
  FeMul(t2, t2, t);            // z^(2^20 - 1)
  FieldElement t3;
  SquareTimes(t3, t2, 20);
  FeMul(t2, t3, t2);           // z^(2^40 - 1)
  SquareTimes(t2, t2, 10);
  FeMul(t, t2, t10);           // z^(2^50 - 1)
  FieldElement t50 = t;
  SquareTimes(t2, t, 50);
  FeMul(t2, t2, t);            // z^(2^100 - 1)
  SquareTimes(t3, t2, 100);
  FeMul(t2, t3, t2);           // z^(2^200 - 1)
  SquareTimes(t2, t2, 50);
  FeMul(out, t2, t50);         // z^(2^250 - 1)
}

}  // namespace

void FeMul(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  // 19 * g[j] stands for g[j] * 2^255 folded back below 2^255; odd-by-odd limb
  // products sit one bit above their column, hence 2 * f[i].
  int32_t g19[10];
  int32_t f2[10];
  for (int j = 0; j < 10; ++j) g19[j] = 19 * g[j];
  for (int i = 0; i < 10; ++i) f2[i] = (i & 1) ? 2 * f[i] : f[i];
  std::array<int64_t, 10> s{};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) {
      const int32_t a = (i & 1) && (j & 1) ? f2[i] : f[i];
      const int32_t b = i + j >= 10 ? g19[j] : g[j];
      s[(i + j) % 10] += int64_t{a} * b;
    }
  }
  Combine(h, s);
}

std::array<int64_t, 10> feSquare(const FieldElement& f) { return SquareSums(f); }

void FeSquare(FieldElement& h, const FieldElement& f) {
  std::array<int64_t, 10> s = SquareSums(f);
  Combine(h, s);
}

void FeSquare2(FieldElement& h, const FieldElement& f) {
  std::array<int64_t, 10> s = SquareSums(f);
  for (int64_t& v : s) v += v;
  Combine(h, s);
}

void FeCombine(FieldElement& h, std::array<int64_t, 10> s) { Combine(h, s); }

void FeInvert(FieldElement& out, const FieldElement& z) {
  FieldElement z11, t;
  Pow2250Minus1(t, z11, z);
  SquareTimes(t, t, 5);  // z^(2^255 - 32)
  FeMul(out, t, z11);    // z^(2^255 - 21)
}

void fePow22523(FieldElement& out, const FieldElement& z) {
  FieldElement z11, t;
  Pow2250Minus1(t, z11, z);
  SquareTimes(t, t, 2);  // z^(2^252 - 4)
  FeMul(out, t, z);      // z^(2^252 - 3)
}

void FeFromBytes(FieldElement& h, std::span<const uint8_t, 32> s) {
  const uint8_t* p = s.data();
  std::array<int64_t, 10> v = {
      Load4(p),
      Load3(p + 4) << 6,
      Load3(p + 7) << 5,
      Load3(p + 10) << 3,
      Load3(p + 13) << 2,
      Load4(p + 16),
      Load3(p + 20) << 7,
      Load3(p + 23) << 5,
      Load3(p + 26) << 4,
      (Load3(p + 29) & 0x7fffff) << 2,
  };
  FeCombine(h, v);
}

void FeToBytes(std::span<uint8_t, 32> s, FieldElement& h) {
  // q = floor((v + 19) / 2^255): 1 exactly when v >= p, for carried limbs.
  int32_t q = (19 * h[9] + (int32_t{1} << 24)) >> 25;
  for (int k = 0; k < 10; ++k) q = (h[k] + q) >> kWidth[k];
  h[0] += 19 * q;
  // Floor carries subtract q * 2^255 by dropping the carry out of the top limb.
  for (int k = 0; k < 10; ++k) FloorCarry(h, k);

  uint64_t acc = 0;
  int bits = 0;
  size_t out = 0;
  for (int k = 0; k < 10; ++k) {
    acc |= static_cast<uint64_t>(static_cast<uint32_t>(h[k])) << bits;
    bits += kWidth[k];
    while (bits >= 8) {
      s[out++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  s[out] = static_cast<uint8_t>(acc);  // The last 7 bits; bit 255 is 0.
}

int32_t FeIsNegative(const FieldElement& f) {
  FieldElement copy = f;
  std::array<uint8_t, 32> s;
  FeToBytes(s, copy);
  return s[0] & 1;
}

int32_t FeIsNonZero(const FieldElement& f) {
  FieldElement copy = f;
  std::array<uint8_t, 32> s;
  FeToBytes(s, copy);
  uint32_t any = 0;
  for (uint8_t b : s) any |= b;
  return static_cast<int32_t>((any + 0xff) >> 8);  // any in [0, 255] folds to 0 or 1.
}

}  // namespace edwards25519
