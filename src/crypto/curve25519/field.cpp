#include "crypto/curve25519/field.h"

namespace curve25519 {
namespace {

constexpr int Width(int i) { return i % 2 == 0 ? 26 : 25; }

// Brings 64-bit limbs back to about 26 and 25 bits, folding the carry out of
// the top limb back in as 19 times itself. Carries round to nearest so limbs
// stay small in magnitude.
void Carry(FieldElement& out, std::array<int64_t, 10>& h) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 10; ++i) {
      const int w = Width(i);
      const int64_t c = (h[i] + (int64_t{1} << (w - 1))) >> w;
      h[i] -= c * (int64_t{1} << w);
      if (i < 9) {
        h[i + 1] += c;
      } else {
        h[0] += c * 19;
      }
    }
  }
  for (int i = 0; i < 10; ++i) out[i] = static_cast<int32_t>(h[i]);
}

}  // namespace

void feZero(FieldElement& h) { h.fill(0); }

void feOne(FieldElement& h) {
  h.fill(0);
  h[0] = 1;
}

void feCopy(FieldElement& dst, const FieldElement& src) { dst = src; }

void feAdd(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  for (int i = 0; i < 10; ++i) h[i] = f[i] + g[i];
}

void feSub(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  for (int i = 0; i < 10; ++i) h[i] = f[i] - g[i];
}

void feCSwap(FieldElement& f, FieldElement& g, int32_t b) {
  const int32_t mask = -b;
  for (int i = 0; i < 10; ++i) {
    const int32_t x = mask & (f[i] ^ g[i]);
    f[i] ^= x;
    g[i] ^= x;
  }
}

void feFromBytes(FieldElement& h, std::span<const uint8_t, 32> s) {
  // Limb i starts at bit ceil(25.5 · i); limb 9 also takes bit 255.
  std::array<int64_t, 10> limbs{};
  int start = 0;
  for (int i = 0; i < 10; ++i) {
    const int w = i == 9 ? 26 : Width(i);
    int64_t value = 0;
    for (int bit = 0; bit < w; ++bit) {
      const int at = start + bit;
      value |= static_cast<int64_t>((s[at / 8] >> (at % 8)) & 1) << bit;
    }
    limbs[i] = value;
    start += Width(i);
  }
  Carry(h, limbs);
}

void feToBytes(std::span<uint8_t, 32> s, const FieldElement& f) {
  std::array<int64_t, 10> h;
  for (int i = 0; i < 10; ++i) h[i] = f[i];
  // Floor carries make every limb non-negative and below its width; two passes
  // leave a value below 2^255 + a small multiple of 19, which is below 2p.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 10; ++i) {
      const int w = Width(i);
      const int64_t c = h[i] >> w;
      h[i] -= c * (int64_t{1} << w);
      if (i < 9) {
        h[i + 1] += c;
      } else {
        h[0] += c * 19;
      }
    }
  }
  // The last fold may push limb 0 past its width; spread it without folding.
  for (int i = 0; i < 9; ++i) {
    const int64_t c = h[i] >> Width(i);
    h[i] -= c * (int64_t{1} << Width(i));
    h[i + 1] += c;
  }
  // q = 1 exactly when the value is at least p: when value + 19 reaches 2^255.
  int64_t q = 19;
  for (int i = 0; i < 10; ++i) q = (h[i] + q) >> Width(i);
  h[0] += 19 * q;
  for (int i = 0; i < 10; ++i) {
    const int w = Width(i);
    const int64_t c = h[i] >> w;
    h[i] -= c * (int64_t{1} << w);
    if (i < 9) h[i + 1] += c;  // the carry out of the top limb is the 2^255 dropped
  }
  uint64_t acc = 0;
  int bits = 0;
  size_t out = 0;
  for (int i = 0; i < 10; ++i) {
    acc |= static_cast<uint64_t>(h[i]) << bits;
    bits += Width(i);
    while (bits >= 8 && out < 32) {
      s[out++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  while (out < 32) {
    s[out++] = static_cast<uint8_t>(acc);
    acc >>= 8;
  }
}

void feMul(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  std::array<int64_t, 10> t{};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      // Two odd limbs sit half a bit too low: their product counts twice.
      int64_t term = static_cast<int64_t>(f[i]) * g[j] * ((i & j & 1) ? 2 : 1);
      int k = i + j;
      if (k >= 10) {
        term *= 19;
        k -= 10;
      }
      t[k] += term;
    }
  }
  Carry(h, t);
}

void feSquare(FieldElement& h, const FieldElement& f) { feMul(h, f, f); }

void feMul121666(FieldElement& h, const FieldElement& f) {
  std::array<int64_t, 10> t;
  for (int i = 0; i < 10; ++i) t[i] = static_cast<int64_t>(f[i]) * 121666;
  Carry(h, t);
}

namespace {

void SquareTimes(FieldElement& h, const FieldElement& f, int times) {
  feSquare(h, f);
  for (int i = 1; i < times; ++i) feSquare(h, h);
}

}  // namespace

void feInvert(FieldElement& out, const FieldElement& z) {
  FieldElement t0, t1, t2, t3;
  feSquare(t0, z);                 // z^2
  SquareTimes(t1, t0, 2);          // z^8
  feMul(t1, z, t1);                // z^9
  feMul(t0, t0, t1);               // z^11
  feSquare(t2, t0);                // z^22
  feMul(t1, t1, t2);               // z^(2^5 − 1)
  SquareTimes(t2, t1, 5);
  feMul(t1, t2, t1);               // z^(2^10 − 1)
  SquareTimes(t2, t1, 10);
  feMul(t2, t2, t1);               // z^(2^20 − 1)
  SquareTimes(t3, t2, 20);
  feMul(t2, t3, t2);               // z^(2^40 − 1)
  SquareTimes(t2, t2, 10);
  feMul(t1, t2, t1);               // z^(2^50 − 1)
  SquareTimes(t2, t1, 50);
  feMul(t2, t2, t1);               // z^(2^100 − 1)
  SquareTimes(t3, t2, 100);
  feMul(t2, t3, t2);               // z^(2^200 − 1)
  SquareTimes(t2, t2, 50);
  feMul(t1, t2, t1);               // z^(2^250 − 1)
  SquareTimes(t1, t1, 5);          // z^(2^255 − 32)
  feMul(out, t1, t0);              // z^(2^255 − 21) = z^(p − 2)
}

}  // namespace curve25519
