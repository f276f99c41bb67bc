// Writing entities, certifying identities and copying subkey revocations.
#include <map>

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/keys.h"

namespace openpgp {
namespace {

using openpgp::errors::InvalidArgumentError;

// True only for a key that can sign now: a null key, a locked one and one without secret material
// all give false.
bool Unlocked(const std::shared_ptr<packet::PrivateKey>& key) {
  return key && !key->Encrypted && key->HasSecret();
}

// The key's revocations follow the primary key: a revoked key stays revoked
// for whoever reads it from what is written here.
base::Error SerializeRevocations(const Entity& e, streams::Writer& w) {
  for (const SignaturePtr& sig : e.Revocations) TARN_RETURN_IF_ERROR(sig->Serialize(w));
  for (const SignaturePtr& sig : e.UnverifiedRevocations) TARN_RETURN_IF_ERROR(sig->Serialize(w));
  return {};
}

}  // namespace

// Writes the public form with the signatures held in memory and makes none. Each signature follows
// the packet it belongs to, and a subkey's revocation goes before its binding. An error from w
// stops the writing partway, with the earlier packets already written.
base::Error Entity::Serialize(streams::Writer& w) const {
  TARN_RETURN_IF_ERROR(PrimaryKey->Serialize(w));
  TARN_RETURN_IF_ERROR(SerializeRevocations(*this, w));
  for (const auto& [name, identity] : Identities) {
    TARN_RETURN_IF_ERROR(identity->UserId->Serialize(w));
    TARN_RETURN_IF_ERROR(identity->SelfSignature->Serialize(w));
    for (const SignaturePtr& sig : identity->Signatures) TARN_RETURN_IF_ERROR(sig->Serialize(w));
  }
  for (const Subkey& subkey : Subkeys) {
    TARN_RETURN_IF_ERROR(subkey.PublicKey->Serialize(w));
    if (subkey.Revocation) TARN_RETURN_IF_ERROR(subkey.Revocation->Serialize(w));
    TARN_RETURN_IF_ERROR(subkey.Sig->Serialize(w));
  }
  return {};
}

// Checks for every secret key before the first write, so a missing one leaves w untouched. Signing
// afresh changes the entity itself: the self-signatures and bindings are remade in place, and a
// later Serialize writes the new ones.
base::Error Entity::SerializePrivate(streams::Writer& w, const packet::Config* config) {
  if (!PrivateKey) return InvalidArgumentError("entity has no private key to serialize");
  for (const Subkey& subkey : Subkeys) {
    if (!subkey.PrivateKey) return InvalidArgumentError("subkey has no private key to serialize");
  }
  // With reuse on, the signatures go out as they were read, certifications
  // included: remaking them would drop what the signers put in them.
  const bool reuse = packet::Config::ReuseSignatures(config);
  // A locked primary key does not make the call fail; the self-signatures and bindings then go out
  // as they stand.
  const bool sign = Unlocked(PrivateKey) && !reuse;
  TARN_RETURN_IF_ERROR(PrivateKey->Serialize(w));
  TARN_RETURN_IF_ERROR(SerializeRevocations(*this, w));
  for (const auto& [name, identity] : Identities) {
    TARN_RETURN_IF_ERROR(identity->UserId->Serialize(w));
    if (sign) {
      TARN_RETURN_IF_ERROR(
          identity->SelfSignature->SignUserId(identity->UserId->Id, *PrimaryKey, *PrivateKey, config));
    }
    TARN_RETURN_IF_ERROR(identity->SelfSignature->Serialize(w));
    // Certifications in Signatures are written only with reuse on, so a private export without it
    // carries just the self-signature of each identity.
    if (reuse) {
      for (const SignaturePtr& sig : identity->Signatures) TARN_RETURN_IF_ERROR(sig->Serialize(w));
    }
  }
  for (const Subkey& subkey : Subkeys) {
    TARN_RETURN_IF_ERROR(subkey.PrivateKey->Serialize(w));
    if (sign) {
      TARN_RETURN_IF_ERROR(subkey.Sig->SignKey(*subkey.PublicKey, *PrivateKey, config));
    }
    // The subkey's revocation is never remade, whatever the config says.
    if (subkey.Revocation) TARN_RETURN_IF_ERROR(subkey.Revocation->Serialize(w));
    TARN_RETURN_IF_ERROR(subkey.Sig->Serialize(w));
  }
  return {};
}

// Adds signer's certification of one of this entity's user IDs. The signer's key is checked before
// the user ID is looked up, which decides the error when both are wrong.
base::Error Entity::SignIdentity(std::string_view identity, const Entity& signer,
                                 const packet::Config* config) {
  if (!signer.PrivateKey) return InvalidArgumentError("signing Entity must have a private key");
  if (!Unlocked(signer.PrivateKey)) {
    return InvalidArgumentError("signing Entity's private key must be decrypted");
  }
  auto found = Identities.find(std::string(identity));
  if (found == Identities.end()) {
    return InvalidArgumentError("given identity string not found in Entity");
  }
  auto sig = std::make_shared<packet::Signature>();
  sig->SigType = packet::SigTypeGenericCert;
  sig->PubKeyAlgo = signer.PrivateKey->PubKeyAlgo;
  sig->Hash = packet::Config::Hash(config);
  sig->CreationTime = base::Time::FromUnix(packet::Config::Now(config).Unix());
  sig->IssuerKeyId = signer.PrivateKey->KeyId;
  TARN_RETURN_IF_ERROR(sig->SignUserId(identity, *PrimaryKey, *signer.PrivateKey, config));
  // Reached only once signing has succeeded, so a failed call leaves the identity's list as it
  // was.
  found->second->Signatures.push_back(std::move(sig));
  return {};
}

// Takes over revocations from another copy of the same key, matching subkeys by fingerprint rather
// than by position. The signature object is then shared by both entities. A match replaces a
// revocation already present here; a subkey that src lacks, or holds unrevoked, keeps what it has.
void Entity::CopySubkeyRevocations(const Entity& src) {
  std::map<Fingerprint, SignaturePtr> revoked;
  for (const Subkey& subkey : src.Subkeys) {
    if (subkey.Revocation) revoked[subkey.PublicKey->Fingerprint] = subkey.Revocation;
  }
  for (Subkey& subkey : Subkeys) {
    auto found = revoked.find(subkey.PublicKey->Fingerprint);
    if (found != revoked.end()) subkey.Revocation = found->second;
  }
}

}  // namespace openpgp
