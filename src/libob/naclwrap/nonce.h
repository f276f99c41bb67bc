// A fresh nonce for a NaCl box or secret box.
#pragma once

#include <array>

#include "base/result.h"
#include "crypto/entropy/source.h"
#include "crypto/nacl/nacl.h"

namespace libob {

// 24 bytes from the source; "Short random read: %d" when it ends early.
base::Result<std::array<uint8_t, nacl::kNonceSize>> ReadNonce(entropy::Source& rand);

}  // namespace libob
