#include "crypto/cast5/cast5.h"

#include <bit>

#include "base/nullable.h"

namespace cast5 {
namespace {

// The key schedule of RFC 2144 section 2.4 as data. Bytes are numbered 0 … 15
// across the four words of a set, most significant first; boxes 4 … 7 are
// S5 … S8.
//
// A word row sets word `target` of the set being built to word `base` of the
// other set XOR four lookups (S5 … S8) XOR one extra lookup in the other set.
// The first row's four lookups read the other set; the later rows read the
// words already built.
struct WordRow {
  int target, base;
  int a, b, c, d;
  int box, extra;
};

// A subkey: four lookups (S5 … S8) and an extra one, all in the set just built.
struct KeyRow {
  int a, b, c, d;
  int box, extra;
};

struct Step {
  WordRow words[4];
  KeyRow keys[4];
};

constexpr WordRow kZFromX[4] = {
    {0, 0, 0xD, 0xF, 0xC, 0xE, 6, 0x8},
    {1, 2, 0x0, 0x2, 0x1, 0x3, 7, 0xA},
    {2, 3, 0x7, 0x6, 0x5, 0x4, 4, 0x9},
    {3, 1, 0xA, 0x9, 0xB, 0x8, 5, 0xB},
};

constexpr WordRow kXFromZ[4] = {
    {0, 2, 0x5, 0x7, 0x4, 0x6, 6, 0x0},
    {1, 0, 0x0, 0x2, 0x1, 0x3, 7, 0x2},
    {2, 1, 0x7, 0x6, 0x5, 0x4, 4, 0x1},
    {3, 3, 0xA, 0x9, 0xB, 0x8, 5, 0x3},
};

// Steps alternate: z from x, x from z, z from x, x from z.
constexpr Step schedule[4] = {
    {{kZFromX[0], kZFromX[1], kZFromX[2], kZFromX[3]},
     {{0x8, 0x9, 0x7, 0x6, 4, 0x2}, {0xA, 0xB, 0x5, 0x4, 5, 0x6},
      {0xC, 0xD, 0x3, 0x2, 6, 0x9}, {0xE, 0xF, 0x1, 0x0, 7, 0xC}}},
    {{kXFromZ[0], kXFromZ[1], kXFromZ[2], kXFromZ[3]},
     {{0x3, 0x2, 0xC, 0xD, 4, 0x8}, {0x1, 0x0, 0xE, 0xF, 5, 0xD},
      {0x7, 0x6, 0x8, 0x9, 6, 0x3}, {0x5, 0x4, 0xA, 0xB, 7, 0x7}}},
    {{kZFromX[0], kZFromX[1], kZFromX[2], kZFromX[3]},
     {{0x3, 0x2, 0xC, 0xD, 4, 0x9}, {0x1, 0x0, 0xE, 0xF, 5, 0xC},
      {0x7, 0x6, 0x8, 0x9, 6, 0x2}, {0x5, 0x4, 0xA, 0xB, 7, 0x6}}},
    {{kXFromZ[0], kXFromZ[1], kXFromZ[2], kXFromZ[3]},
     {{0x8, 0x9, 0x7, 0x6, 4, 0x3}, {0xA, 0xB, 0x5, 0x4, 5, 0x7},
      {0xC, 0xD, 0x3, 0x2, 6, 0x8}, {0xE, 0xF, 0x1, 0x0, 7, 0xD}}},
};

uint8_t ByteOf(const uint32_t words[4], int position) {
  return static_cast<uint8_t>(words[position / 4] >> (24 - 8 * (position % 4)));
}

uint32_t Lookups(const uint32_t words[4], int a, int b, int c, int d) {
  return sBox[4][ByteOf(words, a)] ^ sBox[5][ByteOf(words, b)] ^ sBox[6][ByteOf(words, c)] ^
         sBox[7][ByteOf(words, d)];
}

uint32_t f1(uint32_t d, uint32_t m, uint8_t r) {
  const uint32_t t = std::rotl(m + d, r);
  return ((sBox[0][t >> 24] ^ sBox[1][(t >> 16) & 0xff]) - sBox[2][(t >> 8) & 0xff]) +
         sBox[3][t & 0xff];
}

uint32_t f2(uint32_t d, uint32_t m, uint8_t r) {
  const uint32_t t = std::rotl(m ^ d, r);
  return ((sBox[0][t >> 24] - sBox[1][(t >> 16) & 0xff]) + sBox[2][(t >> 8) & 0xff]) ^
         sBox[3][t & 0xff];
}

uint32_t f3(uint32_t d, uint32_t m, uint8_t r) {
  const uint32_t t = std::rotl(m - d, r);
  return ((sBox[0][t >> 24] + sBox[1][(t >> 16) & 0xff]) ^ sBox[2][(t >> 8) & 0xff]) -
         sBox[3][t & 0xff];
}

uint32_t Round(int i, uint32_t d, uint32_t m, uint8_t r) {
  switch (i % 3) {
    case 0: return f1(d, m, r);
    case 1: return f2(d, m, r);
    default: return f3(d, m, r);
  }
}

uint32_t Load(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void Store(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

Cipher::~Cipher() {
  base::SecureWipe(masking_.data(), sizeof masking_);
  base::SecureWipe(rotate_.data(), sizeof rotate_);
}

void Cipher::keySchedule(std::span<const uint8_t, 16> key) {
  uint32_t x[4], z[4];
  for (int i = 0; i < 4; ++i) x[i] = Load(key.data() + 4 * i);
  uint32_t k[32];
  int produced = 0;
  for (int round = 0; round < 2; ++round) {
    for (int s = 0; s < 4; ++s) {
      const uint32_t* from = s % 2 == 0 ? x : z;
      uint32_t* to = s % 2 == 0 ? z : x;
      for (int i = 0; i < 4; ++i) {
        const WordRow& row = schedule[s].words[i];
        const uint32_t* lookups = i == 0 ? from : to;
        to[row.target] = from[row.base] ^ Lookups(lookups, row.a, row.b, row.c, row.d) ^
                         sBox[row.box][ByteOf(from, row.extra)];
      }
      for (const KeyRow& row : schedule[s].keys) {
        k[produced++] = Lookups(to, row.a, row.b, row.c, row.d) ^ sBox[row.box][ByteOf(to, row.extra)];
      }
    }
  }
  for (int i = 0; i < 16; ++i) {
    masking_[i] = k[i];
    rotate_[i] = static_cast<uint8_t>(k[16 + i] & 31);
  }
  base::SecureWipe(x, sizeof x);
  base::SecureWipe(z, sizeof z);
  base::SecureWipe(k, sizeof k);
}

void Cipher::Encrypt(uint8_t* dst, const uint8_t* src) const {
  uint32_t l = Load(src);
  uint32_t r = Load(src + 4);
  for (int i = 0; i < 16; ++i) {
    const uint32_t next = l ^ Round(i, r, masking_[i], rotate_[i]);
    l = r;
    r = next;
  }
  Store(dst, r);
  Store(dst + 4, l);
}

void Cipher::Decrypt(uint8_t* dst, const uint8_t* src) const {
  uint32_t l = Load(src);
  uint32_t r = Load(src + 4);
  for (int i = 15; i >= 0; --i) {
    const uint32_t next = l ^ Round(i, r, masking_[i], rotate_[i]);
    l = r;
    r = next;
  }
  Store(dst, r);
  Store(dst + 4, l);
}

base::Result<std::shared_ptr<const Cipher>> NewCipher(std::span<const uint8_t> key) {
  if (key.size() != KeySize) return base::NewError("CAST5: keys must be 16 bytes");
  auto c = std::make_shared<Cipher>();
  c->keySchedule(std::span<const uint8_t, 16>(key.data(), 16));
  return std::shared_ptr<const Cipher>(std::move(c));
}

}  // namespace cast5
