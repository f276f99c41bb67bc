// Arithmetic modulo the group order L = 2^252 + 27742317777372353535851937790883648493,
// on little-endian byte strings. Straight-line code: these run on secrets.
#pragma once

#include <cstdint>
#include <span>

namespace edwards25519 {

// out = s mod L, for any 64-byte s.
void ScReduce(std::span<uint8_t, 32> out, std::span<const uint8_t, 64> s);

// s = (a*b + c) mod L. Needs a and c below L and bit 255 of b clear.
void ScMulAdd(std::span<uint8_t, 32> s, std::span<const uint8_t, 32> a,
              std::span<const uint8_t, 32> b, std::span<const uint8_t, 32> c);

}  // namespace edwards25519
