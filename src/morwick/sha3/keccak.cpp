/*
 * Computes Keccak-512 as a sponge: Write XORs message bytes into the first 72 bytes of the state
 * and permutes whenever they are full. Digest pads and permutes a copy, so a hash can be read
 * midway and then continued. The byte count alone tells where the next byte goes.
 */
#include "morwick/sha3/keccak.h"

#include <bit>

namespace sha3 {

namespace {

constexpr std::array<uint64_t, 24> rc = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and the lane order of the combined rho and pi steps.
constexpr std::array<int, 24> rotations = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                           27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
// Entry i is the lane that receives the carried value, rotated by rotations[i], so both tables
// must keep their order. The path starts from lane 1 and ends there; lane 0 is not moved.
constexpr std::array<int, 24> piLanes = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                         15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// Bytes fill a lane from its low end whatever the machine's byte order: position 9 is bits 8 to 15
// of lane 1.
void xorByte(std::array<uint64_t, 25>& a, size_t pos, uint8_t b) {
  a[pos / 8] ^= static_cast<uint64_t>(b) << (8 * (pos % 8));
}

}  // namespace

void KeccakF1600(std::array<uint64_t, 25>& a) {
  for (uint64_t round_constant : rc) {
    // Theta.
    uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    // Rho and pi.
    uint64_t carried = a[1];
    // Each target is saved before it is overwritten and carried to the next step. First lane 1
    // goes to lane 10 rotated by 1, then the old lane 10 goes to lane 7 rotated by 3.
    for (int i = 0; i < 24; ++i) {
      int j = piLanes[i];
      uint64_t next = a[j];
      a[j] = std::rotl(carried, rotations[i]);
      carried = next;
    }
    // Chi.
    for (int y = 0; y < 25; y += 5) {
      // The row is copied because each new lane depends on the old values of its neighbours.
      uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    // Iota.
    a[0] ^= round_constant;
  }
}

Keccak512::~Keccak512() { base::SecureWipe(a_.data(), sizeof(a_)); }

void Keccak512::Write(std::span<const uint8_t> data) {
  for (uint8_t b : data) {
    xorByte(a_, count_ % kKeccak512BlockSize, b);
    ++count_;
    // Permuting at once means a full block is never left waiting, so Digest has at least one free
    // byte for padding.
    if (count_ % kKeccak512BlockSize == 0) KeccakF1600(a_);
  }
}

std::array<uint8_t, kKeccak512Size> Keccak512::Digest() const {
  std::array<uint64_t, 25> a = a_;
  xorByte(a, count_ % kKeccak512BlockSize, 0x01);
  // After 71 bytes both pad bytes fall on position 71 and combine to 0x81; after 72 the padding
  // has a block of its own.
  xorByte(a, kKeccak512BlockSize - 1, 0x80);
  KeccakF1600(a);
  std::array<uint8_t, kKeccak512Size> out;
  // 64 bytes fit within the 72 of one block, so a single permutation yields the whole digest.
  for (size_t i = 0; i < kKeccak512Size; ++i) out[i] = static_cast<uint8_t>(a[i / 8] >> (8 * (i % 8)));
  base::SecureWipe(a.data(), sizeof(a));
  return out;
}

base::Bytes Keccak512::Sum(base::Bytes in) const {
  std::array<uint8_t, kKeccak512Size> d = Digest();
  in.Append(d);
  return in;
}

void Keccak512::Reset() {
  a_.fill(0);
  count_ = 0;
}

std::unique_ptr<Keccak512> NewKeccak512() { return std::make_unique<Keccak512>(); }

}  // namespace sha3
