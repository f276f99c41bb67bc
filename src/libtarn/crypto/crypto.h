// Crypto: the file system's crypto component. The operations that need no
// device key are those of CryptoCommon (cryptoPure); signing and opening a
// folder key's client half use the device's keys, which the local service or
// an in-memory set of keys holds. Any task may call it.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/data/encrypted_data.h"
#include "tarncrypto/keys.h"
#include "tarncrypto/signing.h"

namespace libtarn {

class CryptoCommon;

// One device's boxed client half, as a rekey offers it for opening.
struct EncryptedTLFCryptKeyClientAndEphemeral {
  // The device's key.
  tarncrypto::CryptPublicKey PubKey;
  EncryptedTLFCryptKeyClientHalf ClientHalf;
  tarncrypto::TLFEphemeralPublicKey EPubKey;
};

// A client half and which of the offered candidates it was opened from.
struct OpenedClientHalf {
  tarncrypto::TLFCryptKeyClientHalf clientHalf;
  int index = -1;
};

class Crypto : public tarncrypto::Signer {
 public:
  // The operations that need no device key.
  virtual const CryptoCommon& cryptoPure() const = 0;

  virtual base::Result<tarncrypto::TLFCryptKeyClientHalf> DecryptTLFCryptKeyClientHalf(
      const base::Context& ctx, const tarncrypto::TLFEphemeralPublicKey& publicKey,
      const EncryptedTLFCryptKeyClientHalf& encryptedClientHalf) = 0;
  // `promptPaper` lets the service ask the user for a paper key.
  virtual base::Result<OpenedClientHalf> DecryptTLFCryptKeyClientHalfAny(
      const base::Context& ctx, const std::vector<EncryptedTLFCryptKeyClientAndEphemeral>& keys,
      bool promptPaper) = 0;
  virtual void Shutdown() = 0;
};

}  // namespace libtarn
