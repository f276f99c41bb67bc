// Entities (RFC 4880 section 11.1 transferable keys) and key rings: reading
// them with every kept self-signature checked, looking keys up, and writing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "crypto/openpgp/packet/packet.h"
#include "crypto/openpgp/packet/private_key.h"
#include "crypto/openpgp/packet/signature.h"
#include "crypto/openpgp/packet/userid.h"

namespace openpgp {

inline constexpr std::string_view PublicKeyType = "PGP PUBLIC KEY BLOCK";
inline constexpr std::string_view PrivateKeyType = "PGP PRIVATE KEY BLOCK";

using SignaturePtr = std::shared_ptr<packet::Signature>;

struct Identity {
  std::string Name;
  std::shared_ptr<packet::UserId> UserId;
  SignaturePtr SelfSignature;
  std::vector<SignaturePtr> Signatures;
  SignaturePtr Revocation;
};

struct Subkey {
  std::shared_ptr<packet::PublicKey> PublicKey;
  std::shared_ptr<packet::PrivateKey> PrivateKey;
  SignaturePtr Sig;
  SignaturePtr Revocation;
};

struct BadSubkey : Subkey {
  base::Error Err;
};

class Entity;

// A key of an entity with the signature that governs its use. `Entity` points
// into the entity, which must outlive the Key.
struct Key {
  const openpgp::Entity* Entity = nullptr;
  std::shared_ptr<packet::PublicKey> PublicKey;
  std::shared_ptr<packet::PrivateKey> PrivateKey;
  SignaturePtr SelfSignature;

  bool empty() const { return PublicKey == nullptr; }
};

using Fingerprint = std::array<uint8_t, 20>;

class KeyRing {
 public:
  virtual ~KeyRing() = default;
  virtual std::vector<Key> KeysById(uint64_t id, const Fingerprint* fp) const = 0;
  virtual std::vector<Key> KeysByIdUsage(uint64_t id, const Fingerprint* fp,
                                         uint8_t required_usage) const = 0;
  virtual std::vector<Key> DecryptionKeys() const = 0;
};

// Key-flag bits.
inline constexpr uint8_t KeyFlagCertify = 0x01;
inline constexpr uint8_t KeyFlagSign = 0x02;
inline constexpr uint8_t KeyFlagEncryptCommunications = 0x04;
inline constexpr uint8_t KeyFlagEncryptStorage = 0x08;

class Entity {
 public:
  std::shared_ptr<packet::PublicKey> PrimaryKey;
  std::shared_ptr<packet::PrivateKey> PrivateKey;
  std::map<std::string, std::shared_ptr<openpgp::Identity>> Identities;
  std::vector<SignaturePtr> Revocations;
  std::vector<SignaturePtr> UnverifiedRevocations;
  std::vector<openpgp::Subkey> Subkeys;
  std::vector<openpgp::BadSubkey> BadSubkeys;

  // The key to sign with at `now`: a usable subkey first, else the primary.
  std::optional<Key> signingKey(base::Time now) const;
  // The identity marked primary, else any.
  std::shared_ptr<openpgp::Identity> primaryIdentity() const;

  // The public form, key revocations included.
  base::Error Serialize(streams::Writer& w) const;
  // The secret form, key revocations included; self-signatures are made
  // afresh when the primary secret is unlocked, unless the config reuses
  // signatures: then they are written as they were read.
  base::Error SerializePrivate(streams::Writer& w, const packet::Config* config);
  // Certifies one of this entity's identities with the signer's key.
  base::Error SignIdentity(std::string_view identity, const Entity& signer,
                           const packet::Config* config);
  // Takes over the subkey revocations of another copy of this key.
  void CopySubkeyRevocations(const Entity& src);
};

base::Result<std::shared_ptr<Entity>> ReadEntity(packet::Reader& packets);

class EntityList : public KeyRing {
 public:
  std::vector<std::shared_ptr<Entity>> entities;

  std::vector<Key> KeysById(uint64_t id, const Fingerprint* fp) const override;
  std::vector<Key> KeysByIdUsage(uint64_t id, const Fingerprint* fp,
                                 uint8_t required_usage) const override;
  std::vector<Key> DecryptionKeys() const override;

  size_t size() const { return entities.size(); }
  const std::shared_ptr<Entity>& operator[](size_t i) const { return entities[i]; }
};

base::Result<EntityList> ReadKeyRing(const streams::ReaderPtr& in);
base::Result<EntityList> ReadArmoredKeyRing(const streams::ReaderPtr& in);

// True when the key has the ID and, if one is given, the fingerprint.
bool keyMatchesIdAndFingerprint(const packet::PublicKey& key, uint64_t id, const Fingerprint* fp);

}  // namespace openpgp
