#include "crypto/cast5/cast5.h"  // IWYU pragma: keep

namespace cast5 {

const uint32_t sBox[8][256] = {
#include "crypto/cast5/sbox_1_4.inc"  // IWYU pragma: keep
#include "crypto/cast5/sbox_5_8.inc"  // IWYU pragma: keep
};

}  // namespace cast5
