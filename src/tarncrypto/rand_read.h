// The file system's random source: every random ID, nonce and key is drawn
// through RandRead. The source is the system's unless a caller (a test) passes
// its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "crypto/entropy/source.h"

namespace tarncrypto {

// The source gave fewer bytes than asked for.
class UnexpectedShortCryptoRandRead : public base::ErrorBase {
 public:
  std::string Message() const override { return "Unexpected short read from crypto.rand.Read()"; }
};

// Fills all of buf. A failing source gives its error, one that ends too early
// UnexpectedShortCryptoRandRead; both with a stack.
base::Error RandRead(std::span<uint8_t> buf, entropy::Source& source = entropy::System());

}  // namespace tarncrypto
