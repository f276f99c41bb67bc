// CryptoLocal: the crypto component of local-user mode. It signs with the fake
// user's signing key and opens folder-key client halves with the fake user's
// crypt key, all in this process. Any task may call it; it keeps no state
// beyond its keys.
#pragma once

#include <memory>
#include <vector>

#include "libtarn/crypto/crypto.h"
#include "libtarn/crypto/crypto_common.h"
#include "tarncrypto/keys.h"
#include "tarncrypto/signing.h"

namespace libtarn {

class CryptoLocal : public Crypto, public CryptoCommon {
 public:
  CryptoLocal(std::shared_ptr<const tarncodec::Codec> codec, tarncrypto::SigningKey signingKey,
              tarncrypto::CryptPrivateKey cryptPrivateKey);
  CryptoLocal(const CryptoLocal&) = delete;
  CryptoLocal& operator=(const CryptoLocal&) = delete;

  const CryptoCommon& cryptoPure() const override { return *this; }

  base::Result<tarncrypto::SignatureInfo> Sign(const base::Context& ctx, std::span<const uint8_t> data) override {
    return signer_.Sign(ctx, data);
  }
  base::Result<tarncrypto::SignatureInfo> SignForTARN(const base::Context& ctx,
                                                      std::span<const uint8_t> data) override {
    return signer_.SignForTARN(ctx, data);
  }
  base::Result<std::string> SignToString(const base::Context& ctx, std::span<const uint8_t> data) override {
    return signer_.SignToString(ctx, data);
  }

  // A box that does not open to 32 bytes gives DecryptionError.
  base::Result<tarncrypto::TLFCryptKeyClientHalf> DecryptTLFCryptKeyClientHalf(
      const base::Context& ctx, const tarncrypto::TLFEphemeralPublicKey& publicKey,
      const EncryptedTLFCryptKeyClientHalf& encryptedClientHalf) override;
  // The first candidate that opens. When none does, the first error other
  // than DecryptionError, else DecryptionError; the index is then -1.
  base::Result<OpenedClientHalf> DecryptTLFCryptKeyClientHalfAny(
      const base::Context& ctx, const std::vector<EncryptedTLFCryptKeyClientAndEphemeral>& keys,
      bool promptPaper) override;
  void Shutdown() override {}

 private:
  tarncrypto::SigningKeySigner signer_;
  tarncrypto::CryptPrivateKey cryptPrivateKey_;
};

}  // namespace libtarn
