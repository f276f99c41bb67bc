// Field elements modulo 2^255 − 19 in ten signed limbs of alternately 26 and
// 25 bits (radix 2^25.5): value = f[0] + f[1]·2^26 + f[2]·2^51 + … + f[9]·2^230.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace curve25519 {

using FieldElement = std::array<int32_t, 10>;

void feZero(FieldElement& h);
void feOne(FieldElement& h);
void feCopy(FieldElement& dst, const FieldElement& src);
// Sums and differences limb by limb, without carrying.
void feAdd(FieldElement& h, const FieldElement& f, const FieldElement& g);
void feSub(FieldElement& h, const FieldElement& f, const FieldElement& g);
// Swaps f and g when b is 1, leaves them when b is 0, without branching.
void feCSwap(FieldElement& f, FieldElement& g, int32_t b);
// 32 little-endian bytes; bit 255 is kept (it counts as 2^255, that is 19).
void feFromBytes(FieldElement& h, std::span<const uint8_t, 32> s);
// The value fully reduced modulo p, as 32 little-endian bytes.
void feToBytes(std::span<uint8_t, 32> s, const FieldElement& h);
// Products with carried limbs.
void feMul(FieldElement& h, const FieldElement& f, const FieldElement& g);
void feSquare(FieldElement& h, const FieldElement& f);
void feMul121666(FieldElement& h, const FieldElement& f);
// z^(p − 2).
void feInvert(FieldElement& out, const FieldElement& z);

}  // namespace curve25519
