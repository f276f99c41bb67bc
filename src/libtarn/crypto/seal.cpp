/*
 * Seals data under a newly drawn nonce, returned beside the ciphertext and the version because
 * opening needs both again. Opening stops at the first check that fails.
 */
#include "libtarn/crypto/seal.h"

#include <array>

#include "crypto/nacl/nacl.h"
#include "libob/errors/decrypt_errors.h"
#include "libtarn/errors/encryption_errors.h"
#include "tarncrypto/rand_read.h"

namespace libtarn {

base::Result<encryptedData> encryptData(std::span<const uint8_t> data, std::span<const uint8_t, 32> key,
                                        entropy::Source& rand) {
  std::array<uint8_t, kNonceSize> nonce{};
  // Must succeed before sealing: on an error nothing is encrypted, so the zeroed nonce is never
  // used.
  TARN_RETURN_IF_ERROR(tarncrypto::RandRead(nonce, rand));
  return encryptedData{EncryptionSecretbox, nacl::SecretBoxSeal(data, nonce, key),
                       base::Bytes(nonce.data(), nonce.size())};
}

base::Result<base::Bytes> decryptData(EncryptionVer version, std::span<const uint8_t> sealed,
                                      const base::Bytes& nonce, std::span<const uint8_t, 32> key) {
  if (version != EncryptionSecretbox) return base::Wrap(UnknownEncryptionVer(version));
  // Has to come before first<kNonceSize>() below, which requires at least 24 bytes.
  if (nonce.size() != kNonceSize) return base::Wrap(InvalidNonceError(nonce));
  std::optional<base::Bytes> opened = nacl::SecretBoxOpen(sealed, nonce.span().first<kNonceSize>(), key);
  if (!opened) return base::Wrap(libob::DecryptionError());
  return std::move(*opened);
}

}  // namespace libtarn
