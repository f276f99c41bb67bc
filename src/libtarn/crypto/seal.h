// Sealing with secretbox under a 32-byte key and a fresh random nonce, and
// opening what was sealed.
#pragma once

#include <cstdint>
#include <span>

#include "base/nullable.h"
#include "base/result.h"
#include "crypto/entropy/source.h"
#include "libtarn/data/encrypted_data.h"

namespace libtarn {

inline constexpr size_t kNonceSize = 24;

base::Result<encryptedData> encryptData(std::span<const uint8_t> data, std::span<const uint8_t, 32> key,
                                        entropy::Source& rand);

// Checks the version (UnknownEncryptionVer) and the nonce (InvalidNonceError)
// before opening; a box that does not open gives DecryptionError.
base::Result<base::Bytes> decryptData(EncryptionVer version, std::span<const uint8_t> sealed,
                                      const base::Bytes& nonce, std::span<const uint8_t, 32> key);
// The same for a sealed record of any kind, read where it lies.
template <typename Kind>
base::Result<base::Bytes> decryptData(const EncryptedDataOf<Kind>& sealed, std::span<const uint8_t, 32> key) {
  return decryptData(sealed.Version, sealed.EncryptedData.span(), sealed.Nonce, key);
}

}  // namespace libtarn
