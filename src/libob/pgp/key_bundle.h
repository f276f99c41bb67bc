// PGPKeyBundle: one OpenPGP entity as a client-library key, with its KID, its
// armoured text and its stored copy. A bundle is not locked: `Encode` caches
// its text and `MergeKey` changes the entity, so a bundle shared between tasks
// is guarded by its owner.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "crypto/openpgp/keys.h"
#include "crypto/streams/streams.h"
#include "libob/globals/utilities.h"
#include "libob/naclwrap/generic_key.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "protocol/oxbeam1/common.h"

namespace jsonw {
class Wrapper;
}

namespace libob {

class GlobalContext;
class SecretUI;
struct Identity;

// Whether a key carries an identity's e-mail, with that identity's creation
// and expiry times in seconds since 1970 (expiry 0: none; both -1: no match).
struct IdentityCheck {
  bool matched = false;
  int64_t ctime = -1;
  int64_t etime = -1;
};

class PGPKeyBundle : public GenericKey, public openpgp::KeyRing {
 public:
  explicit PGPKeyBundle(std::shared_ptr<openpgp::Entity> entity) : Entity(std::move(entity)) {}

  std::shared_ptr<openpgp::Entity> Entity;
  // Signs for this bundle when it cannot sign by itself.
  std::shared_ptr<GenericKey> GPGFallbackKey;
  // The text the key was read from, or the cached public armour.
  mutable std::string ArmoredPublicKey;
  // Made in this process: its self-signatures are made afresh on every write.
  bool Generated = false;

  // The armoured public key; cached after the first success.
  base::Result<std::string> EncodeArmored() const;
  // Writes one armour block; `w` is never closed here.
  base::Error EncodeToStream(streams::Writer& w, bool is_private) const;
  base::Error SerializePrivate(streams::Writer& w) const;
  // SHA-256 of the trimmed armoured public key, 64 lower-case hex digits.
  base::Result<std::string> FullHash() const;
  // A copy with no key revocations and only subkeys bound by subkey-binding
  // signatures; this bundle is left as it is.
  std::shared_ptr<PGPKeyBundle> StripRevocations() const;
  base::Error StoreToLocalDb(const GlobalContext& g) const;

  // Folds another copy of the same key into this one.
  void MergeKey(const PGPKeyBundle& other);

  PGPFingerprint GetFingerprint() const;
  bool MatchesKey(const openpgp::Key& key) const;
  bool SamePrimaryAs(const PGPKeyBundle& other) const;

  // Identities, in the order of the entity's collection.
  std::string GetPrimaryUID() const;
  std::vector<std::string> IdentityNames() const;
  std::vector<oxbeam1::PGPIdentity> GetPGPIdentities() const;
  // Case included; user IDs that do not parse are skipped.
  bool FindEmail(std::string_view email) const;
  // By e-mail, letter case ignored.
  IdentityCheck CheckIdentity(const Identity& id) const;
  // A user ID "... < name@maker's domain>", letter case ignored.
  bool FindOxbeamUsername(std::string_view username) const;

  // What a passphrase prompt shows of the key.
  // (algorithm text, key ID, creation date): "2048-bit RSA key", 16 upper-case
  // hex digits, "YYYY-MM-DD" in the local time zone.
  std::tuple<std::string, std::string, std::string> KeyInfo() const;
  std::string KeyDescription() const;
  std::vector<std::string> UsersDescription() const;
  std::string HumanDescription() const;

  base::Error CheckFingerprint(const std::optional<PGPFingerprint>& fp) const;
  // Asks for the passphrase (up to 5 times) and decrypts every secret key.
  base::Error Unlock(GlobalContext& g, const std::string& reason, SecretUI* ui);

  // GenericKey.
  bool CanDecrypt() const override;
  bool CanEncrypt() const override;
  bool CanSign() const override;
  base::Error CheckSecretKey() const override;
  base::Result<DecryptedMessage> DecryptFromString(std::string_view ciphertext) const override;
  // The armoured public key; empty when it cannot be written.
  std::string Encode() const override;
  base::Result<std::string> EncryptToString(std::span<const uint8_t> plaintext,
                                            const GenericKey* sender) const override;
  base::Result<ExportedKeys> ExportPublicAndPrivate() const override;
  AlgoType GetAlgoType() const override;
  oxbeam1::BinaryKID GetBinaryKID() const override;
  oxbeam1::KID GetKID() const override;
  std::optional<PGPFingerprint> GetFingerprintP() const override { return GetFingerprint(); }
  bool HasSecretKey() const override;
  base::Result<NaclSecretBoxKey> SecretSymmetricKey(const EncryptionReason& reason) const override;
  base::Result<SignedString> SignToString(std::span<const uint8_t> msg) const override;
  std::string VerboseDescription() const override;
  base::Result<oxbeam1::SigID> VerifyString(const base::Context& ctx, std::string_view sig,
                                            std::span<const uint8_t> msg) const override;
  base::Result<VerifiedPayload> VerifyStringAndExtract(const base::Context& ctx,
                                                       std::string_view sig) const override;

  // openpgp::KeyRing, over this bundle's entity alone.
  std::vector<openpgp::Key> KeysById(uint64_t id, const openpgp::Fingerprint* fp) const override;
  std::vector<openpgp::Key> KeysByIdUsage(uint64_t id, const openpgp::Fingerprint* fp,
                                          uint8_t required_usage) const override;
  std::vector<openpgp::Key> DecryptionKeys() const override;

 private:
  openpgp::EntityList AsList() const;
};

// Bundles and warnings; the warnings are there even on error.
struct ReadKeyResult {
  std::shared_ptr<PGPKeyBundle> bundle;
  Warnings warnings;
  base::Error err;
};

ReadKeyResult ReadOneKeyFromString(std::string_view armored);
ReadKeyResult ReadOneKeyFromBytes(std::span<const uint8_t> packets);
ReadKeyResult GetOneKey(const jsonw::Wrapper& node);

// Trims the ends and turns every line break, with the blanks, tabs and
// carriage returns around it, into one "\n".
std::string cleanPGPInput(std::string_view text);

// Appends each incoming signature whose hash algorithm none of `existing` uses.
std::vector<openpgp::SignaturePtr> combineSignatures(std::vector<openpgp::SignaturePtr> existing,
                                                     const std::vector<openpgp::SignaturePtr>& incoming);

std::optional<PGPFingerprint> GetPGPFingerprintFromGenericKey(const GenericKey* key);

// Lets ParseGenericKey read armoured PGP keys.
void InstallPGPKeyParser();

}  // namespace libob
