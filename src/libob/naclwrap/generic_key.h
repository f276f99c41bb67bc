// GenericKey: what every public or secret key of the client library offers,
// whatever its kind, so that callers can sign, verify, encrypt and decrypt
// without knowing which kind of key they hold.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/nullable.h"
#include "base/result.h"
#include "crypto/ed25519/secret.h"
#include "libob/naclwrap/nacl_types.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/sig_id.h"

namespace libob {

// A variable-length secret, wiped when released.
using SecretBuffer = std::vector<uint8_t, ed25519::WipingAllocator<uint8_t>>;

struct ExportedKeys {
  base::Bytes RawPublicKey;
  SecretBuffer RawPrivateKey;
};

// A signature string and the ID of the signature it carries.
struct SignedString {
  std::string sig;
  oxbeam1::SigID id;
};

// What a verified signature string carried.
struct VerifiedPayload {
  base::Bytes payload;
  oxbeam1::SigID id;
};

// An opened message and the key that sent it.
struct DecryptedMessage {
  base::Bytes plaintext;
  oxbeam1::KID sender;
};

class GenericKey {
 public:
  virtual ~GenericKey() = default;

  virtual bool CanDecrypt() const = 0;
  virtual bool CanEncrypt() const = 0;
  virtual bool CanSign() const = 0;
  // Nothing when the secret part is present, else NoSecretKeyError.
  virtual base::Error CheckSecretKey() const = 0;
  virtual base::Result<DecryptedMessage> DecryptFromString(std::string_view ciphertext) const = 0;
  // The key's text form.
  virtual std::string Encode() const = 0;
  // `sender` may be null; what it must be depends on the kind of key.
  virtual base::Result<std::string> EncryptToString(std::span<const uint8_t> plaintext,
                                                    const GenericKey* sender) const = 0;
  // Needs the secret part.
  virtual base::Result<ExportedKeys> ExportPublicAndPrivate() const = 0;
  virtual AlgoType GetAlgoType() const = 0;
  virtual oxbeam1::BinaryKID GetBinaryKID() const = 0;
  virtual oxbeam1::KID GetKID() const = 0;
  // The OpenPGP fingerprint; none for keys that have no such thing.
  virtual std::optional<PGPFingerprint> GetFingerprintP() const = 0;
  virtual bool HasSecretKey() const = 0;
  virtual base::Result<NaclSecretBoxKey> SecretSymmetricKey(const EncryptionReason& reason) const = 0;
  virtual base::Result<SignedString> SignToString(std::span<const uint8_t> msg) const = 0;
  virtual std::string VerboseDescription() const = 0;
  virtual base::Result<oxbeam1::SigID> VerifyString(const base::Context& ctx, std::string_view sig,
                                                    std::span<const uint8_t> msg) const = 0;
  virtual base::Result<VerifiedPayload> VerifyStringAndExtract(const base::Context& ctx,
                                                               std::string_view sig) const = 0;
};

// Whether the key can take encrypted messages: a NaCl DH key (or a PGP key).
bool CanEncrypt(const GenericKey& key);

// Whether the key's ID, or else its PGP fingerprint, answers the query.
bool KeyMatchesQuery(const GenericKey& key, std::string_view query, bool exact);

}  // namespace libob
