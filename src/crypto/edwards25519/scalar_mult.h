// Scalar multiples of points.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "crypto/edwards25519/group_element.h"

namespace edwards25519 {

// h = a*B, in constant time. Needs byte 31 of a at most 127.
void GeScalarMultBase(ExtendedGroupElement& h, std::span<const uint8_t, 32> a);

// r = a*A + b*B, in variable time: for public values only. Needs both scalars
// below 2^255.
void GeDoubleScalarMultVartime(ProjectiveGroupElement& r, std::span<const uint8_t, 32> a,
                               const ExtendedGroupElement& A, std::span<const uint8_t, 32> b);

// t = b * 256^row * B from the fixed table, visiting every entry of the row.
// Needs row in [0, 31] and b in [-8, 8].
void selectPoint(PreComputedGroupElement& t, int row, int8_t b);

// Recodes a as 256 signed digits, each zero or odd in [-15, 15], whose sum of
// r[i] * 2^i is a (width-5 sliding window). Needs a below 2^255.
void slide(std::array<int8_t, 256>& r, std::span<const uint8_t, 32> a);

}  // namespace edwards25519
