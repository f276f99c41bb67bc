// The checks a boxed folder-key client half passes before anyone opens it,
// whether in this process or in the local service.
#pragma once

#include "base/nullable.h"
#include "base/result.h"
#include "libtarn/data/encrypted_data.h"

namespace libtarn {

inline constexpr size_t kEncryptedClientHalfSize = 48;

struct PreparedClientHalf {
  base::Bytes encryptedData;  // 48 bytes
  base::Bytes nonce;          // 24 bytes
};

// Version 1 (UnknownEncryptionVer), 48 sealed bytes ("Expected %d bytes, got
// %d") and a 24-byte nonce (InvalidNonceError), checked in that order.
base::Result<PreparedClientHalf> prepareTLFCryptKeyClientHalf(const EncryptedTLFCryptKeyClientHalf& half);

}  // namespace libtarn
