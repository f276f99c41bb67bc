// Signature checks with version-4 public keys (RFC 4880 section 5.2.4).
#include "crypto/ed25519/ed25519.h"
#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/public_key.h"
#include "crypto/openpgp/packet/signature.h"
#include "crypto/openpgp/packet/signature_v3.h"

namespace packet {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::SignatureError;
using openpgp::errors::StructuralError;
using openpgp::errors::UnsupportedError;

base::Result<std::unique_ptr<hashes::Hash>> NewHash(hashes::Kind kind) {
  std::unique_ptr<hashes::Hash> h = hashes::New(kind);
  if (!h) return UnsupportedError("hash function");
  return h;
}

base::Error VerifyRSA(const PublicKeyMaterial& key, hashes::Kind hash,
                      std::span<const uint8_t> digest, const parsedMPI& sig) {
  const auto* pub = std::get_if<rsa::PublicKey>(&key);
  if (pub == nullptr || rsa::VerifyPKCS1v15(*pub, hash, digest, sig.bytes)) {
    return SignatureError("RSA verification failure");
  }
  return {};
}

base::Error VerifyDSA(const PublicKeyMaterial& key, std::span<const uint8_t> digest,
                      const parsedMPI& r, const parsedMPI& s) {
  const auto* pub = std::get_if<dsa::PublicKey>(&key);
  if (pub == nullptr) return SignatureError("DSA verification failure");
  // The digest is cut to the byte length of the subgroup order.
  const size_t subgroup = (pub->Q.BitLen() + 7) / 8;
  // With a 160-bit order subgroup is 20, so a 32-byte digest loses its last 12 bytes; a shorter
  // digest is used whole.
  if (digest.size() > subgroup) digest = digest.first(subgroup);
  if (!dsa::Verify(*pub, digest, ToBig(r), ToBig(s))) {
    return SignatureError("DSA verification failure");
  }
  return {};
}

}  // namespace

// Rebuilds the 64-byte signature, r in the first half and s in the second, from two MPIs. An MPI
// drops leading zeros, so a 31-byte value is set at offset + 1 and the zero from the initializer
// stands before it; set at offset itself, it would give different signature bytes.
bool edDSAkey::Verify(std::span<const uint8_t> digest, const parsedMPI& r,
                      const parsedMPI& s) const {
  uint8_t sig[64] = {};
  auto place = [&sig](const base::Bytes& value, size_t offset) {
    if (value.size() >= 32) {
      std::copy_n(value.begin(), 32, sig + offset);
    } else {
      std::copy(value.begin(), value.end(), sig + offset + 32 - value.size());
    }
  };
  place(r.bytes, 0);
  place(s.bytes, 32);
  // One prefix octet and a 32-byte key; the prefix is dropped before the key is built.
  if (p.bytes.size() != 33) return false;
  const ed25519::PublicKey pub(std::span<const uint8_t>(p.bytes).subspan(1));
  return ed25519::Verify(pub, digest, sig);
}

// signed_hash must already hold the signed data. This appends the signature's own suffix and takes
// the digest, so the hash is changed and serves for one check; a second signature over the same
// data needs a hash of its own.
base::Error PublicKey::VerifySignature(hashes::Hash& signed_hash, const Signature& sig) const {
  if (!CanSign()) return InvalidArgumentError("public key cannot generate signatures");
  signed_hash.Update(sig.HashSuffix);
  const base::Bytes digest = signed_hash.Sum();
  // The switch goes by the key's algorithm and reads the signature fields that belong to it, so
  // the two must agree first. The match is exact: a PubKeyAlgoRSASignOnly key refuses a
  // PubKeyAlgoRSA signature although both lead to VerifyRSA.
  if (PubKeyAlgo != sig.PubKeyAlgo) {
    return InvalidArgumentError("public key and signature use different algorithms");
  }
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSASignOnly:
      return VerifyRSA(Key, sig.Hash, digest, sig.RSASignature);
    case PubKeyAlgoDSA:
      return VerifyDSA(Key, digest, sig.DSASigR, sig.DSASigS);
    case PubKeyAlgoECDSA: {
      const auto* pub = std::get_if<ecdsa::PublicKey>(&Key);
      if (pub == nullptr ||
          !ecdsa::Verify(*pub, digest, ToBig(sig.ECDSASigR), ToBig(sig.ECDSASigS))) {
        return SignatureError("ECDSA verification failure");
      }
      return {};
    }
    case PubKeyAlgoEdDSA:
      if (!edk.Verify(digest, sig.EdDSASigR, sig.EdDSASigS)) {
        return SignatureError("EdDSA verification failure");
      }
      return {};
    default:
      return SignatureError("Unsupported public key algorithm used in signature");
  }
}

base::Error PublicKey::VerifySignatureV3(hashes::Hash& signed_hash, const SignatureV3& sig) const {
  if (!CanSign()) return InvalidArgumentError("public key cannot generate signatures");
  // FinishHash takes the place of the HashSuffix step of version 4, and likewise must come after
  // the signed data.
  TARN_ASSIGN_OR_RETURN(const base::Bytes digest, sig.FinishHash(signed_hash));
  if (PubKeyAlgo != sig.PubKeyAlgo) {
    return InvalidArgumentError("public key and signature use different algorithms");
  }
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSASignOnly:
      return VerifyRSA(Key, sig.Hash, digest, sig.RSASignature);
    case PubKeyAlgoDSA:
      return VerifyDSA(Key, digest, sig.DSASigR, sig.DSASigS);
    default:
      // Version-3 signatures carry RSA or DSA only; a key of another kind
      // cannot match one.
      return InvalidArgumentError("public key and signature use different algorithms");
  }
}

base::Result<std::unique_ptr<hashes::Hash>> keySignatureHash(const signingKey& pk,
                                                              const signingKey& signed_key,
                                                              hashes::Kind hash) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h, NewHash(hash));
  updateKeySignatureHash(pk, signed_key, *h);
  return h;
}

// The one form in which a key enters the key, revocation and user ID hashes: a prefix, then the
// body without packet headers. A change here changes the digest of each of them, and existing
// signatures would no longer verify.
void hashSignedKey(const signingKey& pk, hashes::Hash& h) {
  // Neither write can fail: a hash takes every byte, and a key of an algorithm
  // that has no body form has already stopped in bodyLength.
  (void)pk.SerializeSignaturePrefix(h);
  (void)pk.serializeWithoutHeaders(h);
}

// The order is part of what is signed: the primary key first, then the key bound to it.
void updateKeySignatureHash(const signingKey& pk, const signingKey& signed_key,
                            hashes::Hash& h) {
  hashSignedKey(pk, h);
  hashSignedKey(signed_key, h);
}

base::Result<std::unique_ptr<hashes::Hash>> keyRevocationHash(const signingKey& pk,
                                                               hashes::Kind hash) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h, NewHash(hash));
  hashSignedKey(pk, *h);
  return h;
}

base::Result<std::unique_ptr<hashes::Hash>> userIdSignatureHash(std::string_view id,
                                                                 const signingKey& pk,
                                                                 hashes::Kind hash) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h, NewHash(hash));
  updateUserIdSignatureHash(id, pk, *h);
  return h;
}

// After the key come the octet 0xB4, the length in four big-endian octets and the text. The user
// ID "Ann" adds B4 00 00 00 03 41 6E 6E.
void updateUserIdSignatureHash(std::string_view id, const signingKey& pk, hashes::Hash& h) {
  hashSignedKey(pk, h);
  const uint32_t length = static_cast<uint32_t>(id.size());
  const uint8_t head[5] = {0xB4, static_cast<uint8_t>(length >> 24),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)};
  h.Update(head);
  h.Update(base::AsBytes(id));
}

// Version 3 has neither the 0xB4 octet nor the length: the text follows the key directly, so this
// digest differs from the version-4 one for the same user ID.
base::Result<std::unique_ptr<hashes::Hash>> userIdSignatureV3Hash(std::string_view id,
                                                                   const signingKey& pk,
                                                                   hashes::Kind hash) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h, NewHash(hash));
  hashSignedKey(pk, *h);
  h->Update(base::AsBytes(id));
  return h;
}

// This key is the primary that signed. Its signature over both keys is checked first, and only
// then is FlagSign read from it; a subkey without that flag needs nothing more.
base::Error PublicKey::VerifyKeySignature(const PublicKey& signed_key, const Signature& sig) const {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h,
                        keySignatureHash(*this, signed_key, sig.Hash));
  TARN_RETURN_IF_ERROR(VerifySignature(*h, sig));
  if (!sig.FlagSign) return {};
  // A signing subkey must vouch for its primary key itself.
  if (!sig.EmbeddedSignature) {
    return StructuralError("signing subkey is missing cross-signature");
  }
  // The subkey is the signer here, yet the hash still takes the primary key first. It is a new
  // hash because h already holds the suffix of the outer signature, and because the embedded
  // signature may name another hash kind.
  base::Result<std::unique_ptr<hashes::Hash>> h2 =
      keySignatureHash(*this, signed_key, sig.EmbeddedSignature->Hash);
  if (!h2.ok()) {
    return StructuralError("error while hashing for cross-signature: " + h2.error().Message());
  }
  if (base::Error err = signed_key.VerifySignature(**h2, *sig.EmbeddedSignature)) {
    return StructuralError("error while verifying cross-signature: " + err.Message());
  }
  return {};
}

// Only the revoked key is hashed, while this key is the signer; for a key that revokes itself both
// are the same.
base::Error PublicKey::VerifyRevocationSignature(const PublicKey& revoked,
                                                 const Signature& sig) const {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h, keyRevocationHash(revoked, sig.Hash));
  return VerifySignature(*h, sig);
}

// The hash binds id to pub, and this key is the signer: pub itself for a self-signature, another
// key for a third-party certification.
base::Error PublicKey::VerifyUserIdSignature(std::string_view id, const PublicKey& pub,
                                             const Signature& sig) const {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h, userIdSignatureHash(id, pub, sig.Hash));
  return VerifySignature(*h, sig);
}

base::Error PublicKey::VerifyUserIdSignatureV3(std::string_view id, const PublicKey& pub,
                                               const SignatureV3& sig) const {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h,
                        userIdSignatureV3Hash(id, pub, sig.Hash));
  return VerifySignatureV3(*h, sig);
}

}  // namespace packet
