// The client library's passphrase cipher over the morwick cipher.
#pragma once

#include <memory>
#include <span>

#include "base/nullable.h"
#include "base/result.h"
#include "libob/globals/components.h"
#include "morwick/cipher.h"

namespace libob {

// The morwick cipher as a Morwick: a salt must be absent (null) or 16 bytes.
base::Result<std::shared_ptr<Morwick>> NewSecureMorwick(std::span<const uint8_t> passphrase,
                                                        const base::Bytes& salt);
// The same over a cipher already made (at a test's scrypt cost, say).
std::shared_ptr<Morwick> WrapMorwickCipher(std::unique_ptr<morwick::Cipher> cipher);

}  // namespace libob
