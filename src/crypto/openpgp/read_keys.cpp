// Reading entities and key rings.
#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/keys.h"

namespace openpgp {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::StructuralError;
using openpgp::errors::UnsupportedError;

// A signature that names no issuer counts as not issued by id, so ReadEntity won't take it as a
// self-signature even where it would verify.
bool IssuedBy(const packet::Signature& sig, uint64_t id) {
  return sig.IssuerKeyId && *sig.IssuerKeyId == id;
}

// Reads the signatures that follow a subkey and files the subkey under Subkeys or BadSubkeys. A
// subkey without a valid binding still returns success, so it doesn't cost the caller the whole
// entity; an error comes back just when a packet can't be read. priv is null for a public subkey.
base::Error addSubkey(Entity& e, packet::Reader& packets,
                      std::shared_ptr<packet::PublicKey> pub,
                      std::shared_ptr<packet::PrivateKey> priv) {
  SignaturePtr binding, revocation;
  base::Error last_error;
  while (true) {
    base::Result<packet::PacketPtr> next = packets.Next();
    if (!next.ok()) {
      if (streams::IsEnd(next.error())) break;
      // Wrapping the read error as a StructuralError lets ReadKeyRing skip this key and go on,
      // whatever kind the error was.
      return StructuralError("subkey signature invalid: " + next.error().Message());
    }
    auto sig = std::dynamic_pointer_cast<packet::Signature>(*next);
    if (!sig) {
      // The packet belongs to the caller, which needs it to start the next subkey, user ID or
      // entity.
      packets.Unread(*next);
      break;
    }
    if (sig->SigType != packet::SigTypeSubkeyBinding &&
        sig->SigType != packet::SigTypeSubkeyRevocation) {
      continue;
    }
    // Verification comes before either kind is stored, so a forged revocation can't mark the
    // subkey. Its error is remembered all the same and becomes Err if no binding turns up.
    if (base::Error err = e.PrimaryKey->VerifyKeySignature(*pub, *sig)) {
      last_error = StructuralError("subkey signature invalid: " + err.Message());
      continue;
    }
    if (sig->SigType == packet::SigTypeSubkeyBinding) {
      // Of the valid bindings, the one that lasts longest.
      if (!binding || binding->ExpiresBeforeOther(*sig)) binding = sig;
    } else if (!revocation) {
      // The first valid revocation stays; later ones are dropped.
      revocation = sig;
    }
  }
  if (binding) {
    e.Subkeys.push_back(Subkey{pub, priv, binding, revocation});
  } else {
    BadSubkey bad;
    bad.PublicKey = pub;
    bad.PrivateKey = priv;
    bad.Revocation = revocation;
    bad.Err = last_error ? last_error
                         : base::Error(StructuralError(
                               "Subkey wasn't signed; expected a 'binding' signature"));
    e.BadSubkeys.push_back(std::move(bad));
  }
  return {};
}

// Skips to the next public primary key.
base::Error readToNextPublicKey(packet::Reader& packets) {
  while (true) {
    base::Result<packet::PacketPtr> next = packets.Next();
    if (!next.ok()) {
      if (streams::IsEnd(next.error())) return next.error();
      if (base::isType<UnsupportedError>(next.error())) continue;
      return next.error();
    }
    auto pub = std::dynamic_pointer_cast<packet::PublicKey>(*next);
    // A PrivateKey also passes the PublicKey cast, so secret keys need the second cast to be ruled
    // out; they are passed over like other packets. The key found is put back for ReadEntity to
    // take as its first packet.
    if (pub && !pub->IsSubkey && !std::dynamic_pointer_cast<packet::PrivateKey>(*next)) {
      packets.Unread(*next);
      return {};
    }
  }
}

}  // namespace

base::Result<std::shared_ptr<Entity>> ReadEntity(packet::Reader& packets) {
  auto e = std::make_shared<Entity>();
  TARN_ASSIGN_OR_RETURN(packet::PacketPtr first, packets.Next());
  // The secret form is tried first because it would also pass the PublicKey cast below, which
  // leaves PrivateKey null.
  if (auto priv = std::dynamic_pointer_cast<packet::PrivateKey>(first)) {
    e->PrivateKey = priv;
    e->PrimaryKey = priv;
  } else if (auto pub = std::dynamic_pointer_cast<packet::PublicKey>(first)) {
    e->PrimaryKey = pub;
  } else {
    packets.Unread(first);
    return StructuralError("first packet was not a public/private key");
  }
  if (!packet::CanSign(e->PrimaryKey->PubKeyAlgo)) {
    return StructuralError("primary key cannot be used for signatures");
  }
  const uint64_t primary_id = e->PrimaryKey->KeyId;

  std::shared_ptr<Identity> current;
  std::vector<SignaturePtr> revocations;
  std::vector<uint64_t> designated_revokers;
  while (true) {
    base::Result<packet::PacketPtr> next = packets.Next();
    if (!next.ok()) {
      if (streams::IsEnd(next.error())) break;
      return next.error();
    }
    const packet::PacketPtr& p = *next;
    if (auto uid = std::dynamic_pointer_cast<packet::UserId>(p)) {
      current = std::make_shared<Identity>();
      current->Name = uid->Id;
      current->UserId = uid;
      continue;
    }
    if (auto sig = std::dynamic_pointer_cast<packet::Signature>(p)) {
      // Set aside before the issuer check below, since a designated revoker's revocation carries
      // another key's ID.
      if (sig->SigType == packet::SigTypeKeyRevocation) {
        revocations.push_back(sig);
        continue;
      }
      if (sig->IssuerKeyId && *sig->IssuerKeyId != primary_id) continue;  // another key's
      if (sig->StubbedOutCriticalError) return sig->StubbedOutCriticalError;
      const bool certification =
          sig->SigType == packet::SigTypePositiveCert || sig->SigType == packet::SigTypeGenericCert;
      // A newer self-signature replaces the current one unless that would lose the key flags. With
      // one of time 100 with flags in place, one of time 110 without them fails the last test and
      // falls through to Signatures. At equal times the later one in the stream wins.
      if (current && certification && IssuedBy(*sig, primary_id) &&
          (!current->SelfSignature ||
           (sig->CreationTime >= current->SelfSignature->CreationTime &&
            (sig->FlagsValid || !current->SelfSignature->FlagsValid)))) {
        // Verification returns an empty error on success. The identity enters the map just here,
        // so a user ID without a verified self-signature leaves no entry.
        if (!e->PrimaryKey->VerifyUserIdSignature(current->Name, *e->PrimaryKey, *sig)) {
          current->SelfSignature = sig;
          e->Identities[current->Name] = current;
        }
        continue;
      }
      if (current && sig->SigType == packet::SigTypeCertificationRevocation) {
        if (!e->PrimaryKey->VerifyUserIdSignature(current->Name, *e->PrimaryKey, *sig)) {
          current->Revocation = sig;
        }
        continue;
      }
      if (sig->SigType == packet::SigTypeDirectSignature) {
        // The length test keeps fp.size() - 8 below from wrapping around on a short fingerprint.
        if (!e->PrimaryKey->VerifyRevocationSignature(*e->PrimaryKey, *sig) &&
            sig->DesignatedRevoker && sig->DesignatedRevoker->Fingerprint.size() >= 8) {
          // The revoker's key ID is the end of its fingerprint.
          const base::Bytes& fp = sig->DesignatedRevoker->Fingerprint;
          uint64_t id = 0;
          // A 20-byte fingerprint gives its bytes 12 to 19, highest first.
          for (size_t i = fp.size() - 8; i < fp.size(); ++i) id = id << 8 | fp[i];
          designated_revokers.push_back(id);
        }
        continue;
      }
      if (current) current->Signatures.push_back(sig);
      continue;
    }
    if (auto key = std::dynamic_pointer_cast<packet::PublicKey>(p)) {
      if (!key->IsSubkey) {
        packets.Unread(p);
        break;
      }
      auto priv = std::dynamic_pointer_cast<packet::PrivateKey>(p);
      // Reads on past the subkey's own signatures, so they don't reach the signature branch above.
      TARN_RETURN_IF_ERROR(addSubkey(*e, packets, key, priv));
      continue;
    }
    // User attributes, version-3 signatures and the like are passed over.
  }
  if (e->Identities.empty()) return StructuralError("entity without any identities");
  // This waits for the end of the loop because a revoker's designation may follow the revocation
  // in the stream.
  for (const SignaturePtr& revocation : revocations) {
    if (!revocation->IssuerKeyId || *revocation->IssuerKeyId == primary_id) {
      if (e->PrimaryKey->VerifyRevocationSignature(*e->PrimaryKey, *revocation)) {
        return StructuralError("revocation signature signed by alternate key");
      }
      e->Revocations.push_back(revocation);
      continue;
    }
    // The match is by key ID alone, so the revocation is stored as unverified. The break prevents
    // a second copy when the same revoker is designated twice; a revocation that matches no
    // revoker is dropped.
    for (uint64_t revoker : designated_revokers) {
      if (*revocation->IssuerKeyId == revoker) {
        e->UnverifiedRevocations.push_back(revocation);
        break;
      }
    }
  }
  return e;
}

base::Result<EntityList> ReadKeyRing(const streams::ReaderPtr& in) {
  packet::Reader packets(in);
  EntityList list;
  base::Error last_unsupported;
  while (true) {
    base::Result<std::shared_ptr<Entity>> e = ReadEntity(packets);
    if (e.ok()) {
      list.entities.push_back(*e);
      continue;
    }
    base::Error err = e.error();
    // These two kinds cost one key, not the ring. The result of the skip replaces err: empty means
    // a public key is waiting and the loop goes on, while any other error but the end of the
    // stream fails the whole read.
    if (base::isType<UnsupportedError>(err) || base::isType<StructuralError>(err)) {
      last_unsupported = err;
      err = readToNextPublicKey(packets);
    }
    if (streams::IsEnd(err)) break;
    if (err) return err;
  }
  // Empty input gives an empty list without error; input that held nothing but unusable keys
  // reports the last reason.
  if (list.entities.empty() && last_unsupported) return last_unsupported;
  return list;
}

base::Result<EntityList> ReadArmoredKeyRing(const streams::ReaderPtr& in) {
  base::Result<std::shared_ptr<armor::Block>> block = armor::Decode(in);
  if (!block.ok()) {
    if (streams::IsEnd(block.error())) return InvalidArgumentError("no armored data found");
    return block.error();
  }
  if ((*block)->Type != PublicKeyType && (*block)->Type != PrivateKeyType) {
    return InvalidArgumentError("expected public or private key block, got: " + (*block)->Type);
  }
  return ReadKeyRing((*block)->Body);
}

}  // namespace openpgp
