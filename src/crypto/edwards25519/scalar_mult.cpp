/*
 * Multiplies points by scalars, by two routes that share the precomputed tables. The fixed-base
 * route turns its scalar into signed radix-16 digits and has selectPoint scan a whole table row
 * for each, so neither branches nor addresses follow the digits. The two-scalar route recodes with
 * slide and does branch on the digits, so its running time shows them.
 */
#include "crypto/edwards25519/scalar_mult.h"

#include "base/nullable.h"
#include "crypto/edwards25519/constants.h"

namespace edwards25519 {
namespace {

// 1 when b == c, else 0, without a branch.
inline int32_t Equal(uint32_t b, uint32_t c) { return static_cast<int32_t>(((b ^ c) - 1) >> 31); }

// 1 when b < 0, else 0, without a branch.
inline int32_t Negative(int8_t b) { return static_cast<uint8_t>(b) >> 7; }

// h = h + t, back in extended form.
inline void AddTo(ExtendedGroupElement& h, const PreComputedGroupElement& t) {
  CompletedGroupElement r;
  geMixedAdd(r, h, t);
  r.ToExtended(h);
}

}  // namespace

// For b = -3, negative is 1 and magnitude is -3 + 6 = 3, so the scan copies entries[2] and the
// last move swaps in its negation. Negating a point flips x, which exchanges y+x with y-x and
// changes the sign of xy2d. For b = 0 nothing matches and t stays neutral.
void selectPoint(PreComputedGroupElement& t, int row, int8_t b) {
  const auto& entries = Tables().base[row];
  const int32_t negative = Negative(b);
  const uint32_t magnitude = static_cast<uint32_t>(b - ((-negative & b) * 2));
  t.Zero();
  for (uint32_t j = 1; j <= 8; ++j) PreComputedGroupElementCMove(t, entries[j - 1], Equal(magnitude, j));
  PreComputedGroupElement minus;
  minus.yPlusX = t.yMinusX;
  minus.yMinusX = t.yPlusX;
  FeNeg(minus.xy2d, t.xy2d);
  PreComputedGroupElementCMove(t, minus, negative);
}

void GeScalarMultBase(ExtendedGroupElement& h, std::span<const uint8_t, 32> a) {
  // 64 radix-16 digits, recentred to [-8, 8).
  std::array<int8_t, 64> e;
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<int8_t>(a[i] & 15);
    e[2 * i + 1] = static_cast<int8_t>(a[i] >> 4);
  }
  int carry = 0;
  for (int i = 0; i < 63; ++i) {
    int digit = e[i] + carry;
    // A digit of 8 or more borrows from the next: 11 becomes -5 with carry 1. The top digit takes
    // the last carry unreduced and reaches at most 7 + 1 = 8.
    carry = (digit + 8) >> 4;
    e[i] = static_cast<int8_t>(digit - carry * 16);
  }
  e[63] = static_cast<int8_t>(e[63] + carry);

  PreComputedGroupElement t;
  h.Zero();
  // Row i/2 is worth 256^(i/2), but an odd digit i is worth 16 times that. The odd digits go
  // first, so that the four doublings below scale them alone.
  for (int i = 1; i < 64; i += 2) {
    selectPoint(t, i / 2, e[i]);
    AddTo(h, t);
  }

  CompletedGroupElement r;
  ProjectiveGroupElement s;
  h.Double(r);
  for (int i = 0; i < 3; ++i) {
    r.ToProjective(s);
    s.Double(r);
  }
  r.ToExtended(h);

  for (int i = 0; i < 64; i += 2) {
    selectPoint(t, i / 2, e[i]);
    AddTo(h, t);
  }
  base::SecureWipe(e.data(), sizeof(e));
  base::SecureWipe(&t, sizeof(t));
}

void slide(std::array<int8_t, 256>& r, std::span<const uint8_t, 32> a) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<int8_t>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (r[i] == 0) continue;
    for (int k = 1; k <= 6 && i + k <= 255; ++k) {
      if (r[i + k] == 0) continue;
      const int shifted = r[i + k] * (1 << k);
      if (r[i] + shifted <= 15) {
        r[i] = static_cast<int8_t>(r[i] + shifted);
        r[i + k] = 0;
      } else if (r[i] - shifted >= -15) {
        r[i] = static_cast<int8_t>(r[i] - shifted);
        // Subtracting 2^k where it should be added leaves r[i] short by twice that, so a one is
        // carried in from bit i+k up. Five set bits, 31, end as -1 at 0 and 1 at 5.
        for (int m = i + k; m <= 255; ++m) {
          if (r[m] == 0) {
            r[m] = 1;
            break;
          }
          r[m] = 0;
        }
      } else {
        break;
      }
    }
  }
}

void GeDoubleScalarMultVartime(ProjectiveGroupElement& r, std::span<const uint8_t, 32> a,
                               const ExtendedGroupElement& A, std::span<const uint8_t, 32> b) {
  std::array<int8_t, 256> aSlide, bSlide;
  slide(aSlide, a);
  slide(bSlide, b);

  // Ai[j] = (2j+1) * A.
  CachedGroupElement Ai[8];
  CompletedGroupElement t;
  ExtendedGroupElement A2, u;
  A.ToCached(Ai[0]);
  A.Double(t);
  t.ToExtended(A2);
  for (int j = 1; j < 8; ++j) {
    geAdd(t, A2, Ai[j - 1]);
    t.ToExtended(u);
    u.ToCached(Ai[j]);
  }

  const auto& bi = Tables().bi;
  r.Zero();
  int i = 255;
  while (i >= 0 && aSlide[i] == 0 && bSlide[i] == 0) --i;
  // One chain of doublings serves both scalars. An odd digit d picks entry |d|/2: 5 picks index 2,
  // which is 5A.
  for (; i >= 0; --i) {
    r.Double(t);
    if (aSlide[i] > 0) {
      t.ToExtended(u);
      geAdd(t, u, Ai[aSlide[i] / 2]);
    } else if (aSlide[i] < 0) {
      t.ToExtended(u);
      geSub(t, u, Ai[-aSlide[i] / 2]);
    }
    if (bSlide[i] > 0) {
      t.ToExtended(u);
      geMixedAdd(t, u, bi[bSlide[i] / 2]);
    } else if (bSlide[i] < 0) {
      t.ToExtended(u);
      geMixedSub(t, u, bi[-bSlide[i] / 2]);
    }
    t.ToProjective(r);
  }
}

}  // namespace edwards25519
