// Keccak-512 as submitted to the SHA-3 competition: Keccak's own padding
// (first pad byte 0x01), not that of FIPS 202 SHA3-512 (0x06). The two give
// different digests; stored data needs this one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/nullable.h"

namespace sha3 {

inline constexpr size_t kKeccak512Size = 64;
inline constexpr size_t kKeccak512BlockSize = 72;  // the rate: 200 - 2 * 64

// The Keccak-f[1600] permutation on 25 lanes.
void KeccakF1600(std::array<uint64_t, 25>& a);

// A running Keccak-512 hash, for one task at a time.
class Keccak512 {
 public:
  Keccak512() = default;
  ~Keccak512();

  // Absorbs bytes in any split; never fails.
  void Write(std::span<const uint8_t> data);
  // `in` followed by the digest of everything written; the running hash is unchanged.
  base::Bytes Sum(base::Bytes in = base::Bytes::Empty()) const;
  std::array<uint8_t, kKeccak512Size> Digest() const;
  void Reset();
  size_t Size() const { return kKeccak512Size; }
  size_t BlockSize() const { return kKeccak512BlockSize; }

 private:
  std::array<uint64_t, 25> a_{};
  uint64_t count_ = 0;
};

std::unique_ptr<Keccak512> NewKeccak512();

}  // namespace sha3
