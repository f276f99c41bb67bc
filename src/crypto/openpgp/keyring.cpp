// Key lookups and the choice of identities and signing keys.
#include "crypto/openpgp/keys.h"
#include "crypto/subtle/subtle.h"

namespace openpgp {
namespace {

// The self-signature of the primary key from the identities: the first one,
// unless an identity marked primary comes later.
SignaturePtr PrimarySelfSignature(const Entity& e) {
  // Stays null if no identity has a self-signature, so callers must allow for that.
  SignaturePtr chosen;
  for (const auto& [name, identity] : e.Identities) {
    // An identity without a self-signature leaves this null, and the next one can still supply the
    // fallback.
    if (!chosen) chosen = identity->SelfSignature;
    if (identity->SelfSignature && identity->SelfSignature->IsPrimaryId &&
        *identity->SelfSignature->IsPrimaryId) {
      chosen = identity->SelfSignature;
      break;
    }
  }
  return chosen;
}

// A key that is absent or still locked by a passphrase counts as having no secret.
bool HasSecret(const std::shared_ptr<packet::PrivateKey>& key) {
  return key && !key->Encrypted && key->HasSecret();
}

// Packs the separate flags into one mask that can be compared with a required usage. The result
// means something only if the signature's FlagsValid is set, which the caller checks.
uint8_t Flags(const packet::Signature& sig) {
  uint8_t usage = 0;
  if (sig.FlagCertify) usage |= KeyFlagCertify;
  if (sig.FlagSign) usage |= KeyFlagSign;
  if (sig.FlagEncryptCommunications) usage |= KeyFlagEncryptCommunications;
  if (sig.FlagEncryptStorage) usage |= KeyFlagEncryptStorage;
  return usage;
}

}  // namespace

// A null fingerprint means that the id alone decides.
bool keyMatchesIdAndFingerprint(const packet::PublicKey& key, uint64_t id, const Fingerprint* fp) {
  if (key.KeyId != id) return false;
  if (fp == nullptr) return true;
  return subtle::ConstantTimeCompare(key.Fingerprint, *fp) == 1;
}

// Returns every match, primary keys and subkeys alike, without judging whether they are usable.
// Each Key holds a bare pointer to its entity, so the entity must outlive it.
std::vector<Key> EntityList::KeysById(uint64_t id, const Fingerprint* fp) const {
  std::vector<Key> keys;
  for (const std::shared_ptr<Entity>& e : entities) {
    if (keyMatchesIdAndFingerprint(*e->PrimaryKey, id, fp)) {
      keys.push_back(Key{e.get(), e->PrimaryKey, e->PrivateKey, PrimarySelfSignature(*e)});
    }
    for (const Subkey& subkey : e->Subkeys) {
      if (keyMatchesIdAndFingerprint(*subkey.PublicKey, id, fp)) {
        // A revocation takes the place of the binding signature, which lets KeysByIdUsage find its
        // RevocationReason.
        keys.push_back(Key{e.get(), subkey.PublicKey, subkey.PrivateKey,
                           subkey.Revocation ? subkey.Revocation : subkey.Sig});
      }
    }
  }
  return keys;
}

std::vector<Key> EntityList::KeysByIdUsage(uint64_t id, const Fingerprint* fp,
                                           uint8_t required_usage) const {
  std::vector<Key> out;
  for (Key& key : KeysById(id, fp)) {
    // A revocation on the entity rules out all of its keys, subkeys included.
    if (!key.Entity->Revocations.empty()) continue;
    if (key.SelfSignature && key.SelfSignature->RevocationReason) continue;
    // A required usage of 0 skips the flag test, but the revocation tests above still apply.
    if (required_usage != 0) {
      uint8_t usage = 0;
      if (key.SelfSignature && key.SelfSignature->FlagsValid) {
        usage = Flags(*key.SelfSignature);
      } else {
        // Without valid flags, the usage is inferred from what the algorithm can do.
        switch (key.PublicKey->PubKeyAlgo) {
          case packet::PubKeyAlgoElGamal:
            usage = KeyFlagEncryptCommunications | KeyFlagEncryptStorage;
            break;
          case packet::PubKeyAlgoDSA:
          case packet::PubKeyAlgoECDSA:
          case packet::PubKeyAlgoEdDSA:
            usage = KeyFlagSign;
            break;
          case packet::PubKeyAlgoRSA:
            // Only the primary key of an old RSA key may do everything.
            if (keyMatchesIdAndFingerprint(*key.Entity->PrimaryKey, id, fp)) {
              usage = KeyFlagCertify | KeyFlagSign | KeyFlagEncryptCommunications |
                      KeyFlagEncryptStorage;
            }
            break;
          default:
            break;
        }
      }
      // All required bits must be present: asking for signing and certifying rejects a key that
      // can only sign.
      if ((usage & required_usage) != required_usage) continue;
    }
    out.push_back(std::move(key));
  }
  return out;
}

// Offers subkeys only, never the primary key. Revocation and expiry are not tested, unlike in
// signingKey. Every subkey must have its Sig set, as it is dereferenced here.
std::vector<Key> EntityList::DecryptionKeys() const {
  std::vector<Key> out;
  for (const std::shared_ptr<Entity>& e : entities) {
    for (const Subkey& subkey : e->Subkeys) {
      if (!HasSecret(subkey.PrivateKey)) continue;
      const packet::Signature& sig = *subkey.Sig;
      // Missing flags count as permission; valid ones must allow at least one of the two kinds of
      // encryption.
      if (!sig.FlagsValid || sig.FlagEncryptStorage || sig.FlagEncryptCommunications) {
        out.push_back(Key{e.get(), subkey.PublicKey, subkey.PrivateKey, subkey.Sig});
      }
    }
  }
  return out;
}

std::shared_ptr<Identity> Entity::primaryIdentity() const {
  std::shared_ptr<Identity> first;
  for (const auto& [name, identity] : Identities) {
    if (identity->SelfSignature && identity->SelfSignature->IsPrimaryId &&
        *identity->SelfSignature->IsPrimaryId) {
      return identity;
    }
    // The fallback is the first identity even if it has no self-signature, so signingKey has to
    // test for that.
    if (!first) first = identity;
  }
  return first;
}

// Takes the first usable subkey in list order and turns to the primary key only when none fits.
// The returned Key points back to this entity.
std::optional<Key> Entity::signingKey(base::Time now) const {
  for (const Subkey& subkey : Subkeys) {
    const packet::Signature& sig = *subkey.Sig;
    if ((!sig.FlagsValid || sig.FlagSign) && HasSecret(subkey.PrivateKey) &&
        subkey.PublicKey->CanSign() && packet::CanSign(subkey.PublicKey->PubKeyAlgo) &&
        !subkey.Revocation && !sig.KeyExpired(now)) {
      return Key{this, subkey.PublicKey, subkey.PrivateKey, subkey.Sig};
    }
  }
  std::shared_ptr<Identity> identity = primaryIdentity();
  if (!identity || !identity->SelfSignature) return std::nullopt;
  const packet::Signature& self = *identity->SelfSignature;
  // The primary key's flags and expiry are read from the chosen identity's self-signature, so
  // without one it cannot be used for signing.
  if ((!self.FlagsValid || self.FlagSign) && packet::CanSign(PrimaryKey->PubKeyAlgo) &&
      !self.KeyExpired(now) && HasSecret(PrivateKey)) {
    return Key{this, PrimaryKey, PrivateKey, identity->SelfSignature};
  }
  return std::nullopt;
}

}  // namespace openpgp
