#include "libtarn/errors/encryption_errors.h"

#include "base/format.h"

namespace libtarn {

std::string UnknownEncryptionVer::Message() const { return base::Format("Unknown encryption version %d", ver_); }

std::string InvalidNonceError::Message() const { return base::Format("Invalid nonce %v", nonce_); }

std::string PaddedBlockReadError::Message() const {
  return base::Format("Reading block data out of padded block resulted in %d bytes, expected %d", ActualLen,
                      ExpectedLen);
}

std::string BlockDecodeError::Message() const { return base::Format("Decode error for a block: %v", decode_err_); }

}  // namespace libtarn
