// The NaCl key pairs of the client library: an Ed25519 pair for signing and
// a Curve25519 (DH) pair for encryption. Either may hold only its public part;
// copies of a pair share the private part, which nothing changes once made.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/entropy/source.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/naclwrap/nacl_types.h"
#include "libob/naclwrap/sig_info.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

class NaclSigningKeyPair final : public GenericKey {
 public:
  NaclSigningKeyPair() = default;
  explicit NaclSigningKeyPair(const NaclSigningKeyPublic& pub,
                              std::shared_ptr<const NaclSigningKeyPrivate> priv = nullptr)
      : Public(pub), Private(std::move(priv)) {}

  NaclSigningKeyPublic Public{};
  std::shared_ptr<const NaclSigningKeyPrivate> Private;

  // A version-0 signature of msg; NoSecretKeyError without the private part.
  base::Result<NaclSigInfo> Sign(std::span<const uint8_t> msg) const;
  // A version-2 signature of the prefix, a zero byte and msg. A prefix that is
  // empty or holds a zero byte gives BadSignaturePrefixError.
  base::Result<NaclSigInfo> SignV2(std::span<const uint8_t> msg, const SignaturePrefix& prefix) const;

  // True when the public key is all zeros.
  bool IsNil() const;
  std::string ToShortIDString() const { return GetKID().ToShortIDString(); }

  bool CanDecrypt() const override { return false; }
  bool CanEncrypt() const override { return false; }
  bool CanSign() const override { return Private != nullptr; }
  base::Error CheckSecretKey() const override;
  base::Result<DecryptedMessage> DecryptFromString(std::string_view ciphertext) const override;
  std::string Encode() const override { return GetKID().String(); }
  base::Result<std::string> EncryptToString(std::span<const uint8_t> plaintext,
                                            const GenericKey* sender) const override;
  base::Result<ExportedKeys> ExportPublicAndPrivate() const override;
  AlgoType GetAlgoType() const override { return kKIDNaclEddsa; }
  oxbeam1::BinaryKID GetBinaryKID() const override;
  oxbeam1::KID GetKID() const override;
  std::optional<PGPFingerprint> GetFingerprintP() const override { return std::nullopt; }
  bool HasSecretKey() const override { return Private != nullptr; }
  base::Result<NaclSecretBoxKey> SecretSymmetricKey(const EncryptionReason& reason) const override;
  base::Result<SignedString> SignToString(std::span<const uint8_t> msg) const override;
  std::string VerboseDescription() const override;
  base::Result<oxbeam1::SigID> VerifyString(const base::Context& ctx, std::string_view sig,
                                            std::span<const uint8_t> msg) const override;
  base::Result<VerifiedPayload> VerifyStringAndExtract(const base::Context& ctx,
                                                       std::string_view sig) const override;
};

class NaclDHKeyPair final : public GenericKey {
 public:
  NaclDHKeyPair() = default;
  explicit NaclDHKeyPair(const NaclDHKeyPublic& pub, std::shared_ptr<const NaclDHKeyPrivate> priv = nullptr)
      : Public(pub), Private(std::move(priv)) {}

  NaclDHKeyPublic Public{};
  std::shared_ptr<const NaclDHKeyPrivate> Private;

  // A copy that owns a copy of the private part.
  NaclDHKeyPair Clone() const;

  // msg boxed to this key from the sender, or from a fresh key pair when there
  // is no sender. The nonce comes from `rand` (the system's source when null).
  base::Result<NaclEncryptionInfo> Encrypt(std::span<const uint8_t> msg, const NaclDHKeyPair* sender,
                                           entropy::Source* rand = nullptr) const;
  // The message of a record boxed to this key, and the key that sent it.
  base::Result<DecryptedMessage> Decrypt(const NaclEncryptionInfo& info) const;

  bool IsNil() const;
  std::string ToShortIDString() const { return GetKID().ToShortIDString(); }

  bool CanDecrypt() const override { return Private != nullptr; }
  bool CanEncrypt() const override { return true; }
  bool CanSign() const override { return false; }
  base::Error CheckSecretKey() const override;
  base::Result<DecryptedMessage> DecryptFromString(std::string_view ciphertext) const override;
  std::string Encode() const override { return GetKID().String(); }
  base::Result<std::string> EncryptToString(std::span<const uint8_t> plaintext,
                                            const GenericKey* sender) const override;
  base::Result<ExportedKeys> ExportPublicAndPrivate() const override;
  AlgoType GetAlgoType() const override { return kKIDNaclDH; }
  oxbeam1::BinaryKID GetBinaryKID() const override;
  oxbeam1::KID GetKID() const override;
  std::optional<PGPFingerprint> GetFingerprintP() const override { return std::nullopt; }
  bool HasSecretKey() const override { return Private != nullptr; }
  base::Result<NaclSecretBoxKey> SecretSymmetricKey(const EncryptionReason& reason) const override;
  base::Result<SignedString> SignToString(std::span<const uint8_t> msg) const override;
  std::string VerboseDescription() const override;
  base::Result<oxbeam1::SigID> VerifyString(const base::Context& ctx, std::string_view sig,
                                            std::span<const uint8_t> msg) const override;
  base::Result<VerifiedPayload> VerifyStringAndExtract(const base::Context& ctx,
                                                       std::string_view sig) const override;
};

// Generation and derivation.

// A fresh Curve25519 pair from `rand` (the system's source when null).
base::Result<NaclDHKeyPair> GenerateNaclDHKeyPair(entropy::Source* rand = nullptr);
// The Ed25519 pair whose seed is the secret.
NaclSigningKeyPair MakeNaclSigningKeyPairFromSecret(std::span<const uint8_t, 32> secret);
// The Curve25519 pair whose private key is the secret.
NaclDHKeyPair MakeNaclDHKeyPairFromSecret(std::span<const uint8_t, 32> secret);
// HMAC-SHA-256 keyed with the secret over the reason; a reason shorter than 8
// bytes gives KeyGenError.
base::Result<NaclSecretBoxKey> DeriveFromSecret(std::span<const uint8_t, 32> secret, const DeriveReason& reason);

}  // namespace libob
