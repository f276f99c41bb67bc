/*
 * Turns an encrypted client half into separate ciphertext and nonce fields, decrypting nothing; a
 * half that fails a check yields an error and no partial value.
 */
#include "libtarn/crypto/client_half.h"

#include "base/format.h"
#include "libtarn/crypto/seal.h"
#include "libtarn/errors/encryption_errors.h"

namespace libtarn {

base::Result<PreparedClientHalf> prepareTLFCryptKeyClientHalf(const EncryptedTLFCryptKeyClientHalf& half) {
  if (half.Version != EncryptionSecretbox) return base::Wrap(UnknownEncryptionVer(half.Version));
  if (half.EncryptedData.size() != kEncryptedClientHalfSize) {
    return base::NewError(
        base::Format("Expected %d bytes, got %d", kEncryptedClientHalfSize, half.EncryptedData.size()));
  }
  if (half.Nonce.size() != kNonceSize) return base::Wrap(InvalidNonceError(half.Nonce));
  // The version is left out, since just one value gets this far.
  return PreparedClientHalf{half.EncryptedData, half.Nonce};
}

}  // namespace libtarn
