// The curve's constants and the tables of multiples of the base point B, in the
// field representation. Computed once, on first use, then only read.
#pragma once

#include <array>

#include "crypto/edwards25519/field_element.h"
#include "crypto/edwards25519/group_element.h"

namespace edwards25519 {

struct FieldConstants {
  FieldElement zero;    // 0
  FieldElement d;       // -121665/121666, the curve constant
  FieldElement d2;      // 2*d
  FieldElement SqrtM1;  // 2^((p-1)/4), a square root of -1
};

struct BaseTables {
  // base[i][j] = (j+1) * 256^i * B.
  std::array<std::array<PreComputedGroupElement, 8>, 32> base;
  // bi[i] = (2i+1) * B.
  std::array<PreComputedGroupElement, 8> bi;
};

const FieldConstants& Constants();
const BaseTables& Tables();

// The standard encoding of B.
extern const std::array<uint8_t, 32> kBasePointBytes;

}  // namespace edwards25519
