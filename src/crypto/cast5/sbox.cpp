#include "crypto/cast5/cast5.h"

namespace cast5 {

const uint32_t sBox[8][256] = {
#include "crypto/cast5/sbox_1_4.inc"
#include "crypto/cast5/sbox_5_8.inc"
};

}  // namespace cast5
