#include "crypto/edwards25519/scalar.h"

#include <array>

#include "base/nullable.h"

namespace edwards25519 {
namespace {

constexpr int64_t kLimbMask = (1 << 21) - 1;

// 2^252 = -delta (mod L); -delta in signed 21-bit digits, lowest first.
constexpr int64_t kFold[6] = {666643, 470296, 654183, -997805, 136657, -683901};

using Limbs = std::array<int64_t, 24>;

inline int64_t Load4(const uint8_t* in) {
  return int64_t{in[0]} | (int64_t{in[1]} << 8) | (int64_t{in[2]} << 16) |
         (int64_t{in[3]} << 24);
}

// Limb k holds bits 21k to 21k+20; the top limb takes every remaining bit.
template <size_t N>
void Load(int64_t* limbs, std::span<const uint8_t, N> in) {
  constexpr int kCount = N * 8 / 21;
  for (int k = 0; k < kCount; ++k) {
    const int64_t v = Load4(in.data() + 21 * k / 8) >> (21 * k % 8);
    limbs[k] = k + 1 < kCount ? (v & kLimbMask) : v;
  }
}

// Adds limb k, worth 2^(21k) = 2^(21(k-12)) * 2^252, into the limbs below it.
inline void Fold(Limbs& s, int k) {
  for (int j = 0; j < 6; ++j) s[k - 12 + j] += s[k] * kFold[j];
  s[k] = 0;
}

inline void RoundCarry(Limbs& s, int k) {
  const int64_t carry = (s[k] + (1 << 20)) >> 21;
  s[k + 1] += carry;
  s[k] -= carry * (1 << 21);
}

inline void FloorCarry(Limbs& s, int k) {
  const int64_t carry = s[k] >> 21;
  s[k + 1] += carry;
  s[k] -= carry * (1 << 21);
}

// Reduces 24 limbs (the top one possibly wide) below L and packs them into out.
void FinishReduction(std::span<uint8_t, 32> out, Limbs& s) {
  for (int k = 23; k >= 18; --k) Fold(s, k);
  for (int k = 6; k <= 16; ++k) RoundCarry(s, k);
  for (int k = 17; k >= 12; --k) Fold(s, k);
  for (int k = 0; k <= 11; ++k) RoundCarry(s, k);
  Fold(s, 12);
  for (int k = 0; k <= 11; ++k) FloorCarry(s, k);
  Fold(s, 12);
  for (int k = 0; k <= 10; ++k) FloorCarry(s, k);

  uint64_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  for (int k = 0; k < 12; ++k) {
    acc |= static_cast<uint64_t>(s[k]) << bits;
    bits += 21;
    while (bits >= 8) {
      out[pos++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  out[pos] = static_cast<uint8_t>(acc);  // Bits 248 to 255.
  base::SecureWipe(s.data(), sizeof(s));
}

}  // namespace

void ScReduce(std::span<uint8_t, 32> out, std::span<const uint8_t, 64> s) {
  Limbs limbs;
  Load(limbs.data(), s);
  FinishReduction(out, limbs);
}

void ScMulAdd(std::span<uint8_t, 32> s, std::span<const uint8_t, 32> a,
              std::span<const uint8_t, 32> b, std::span<const uint8_t, 32> c) {
  int64_t al[12], bl[12];
  Limbs sum{};
  Load(al, a);
  Load(bl, b);
  Load(sum.data(), c);
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) sum[i + j] += al[i] * bl[j];
  }
  for (int k = 0; k <= 22; ++k) RoundCarry(sum, k);
  FinishReduction(s, sum);
  base::SecureWipe(al, sizeof(al));
  base::SecureWipe(bl, sizeof(bl));
}

}  // namespace edwards25519
