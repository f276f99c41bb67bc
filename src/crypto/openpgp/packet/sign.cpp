// Making version-4 signatures.
#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/private_key.h"
#include "crypto/openpgp/packet/signature.h"
#include "crypto/openpgp/s2k/s2k.h"

namespace packet {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::UnsupportedError;

// Most significant byte first, as OpenPGP numbers are written: a lifetime of 60 seconds becomes 00
// 00 00 3c.
base::Bytes Uint32Bytes(uint32_t v) {
  return base::Bytes({static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

// An MPI of exactly the given bytes whose bit count is eight times their length.
parsedMPI WholeBytes(base::Bytes bytes) {
  // A 256-byte RSA value is given 2048 bits even when its top bits are zero, so leading zero bytes
  // stay part of the value. The count must fit 16 bits, which limits the input to 8191 bytes.
  const auto bits = static_cast<uint16_t>(8 * bytes.size());
  return parsedMPI{std::move(bytes), bits};
}

}  // namespace

// Turns the public fields into subpackets in a fixed order, with every one in the hashed area so
// that the signature covers it. Fields left unset add nothing. It reads only the fields, so they
// must be filled before Sign calls it.
std::vector<outputSubpacket> Signature::buildSubpackets() const {
  std::vector<outputSubpacket> out;
  auto add = [&out](uint8_t type, bool critical, base::Bytes contents) {
    contents.SetPresent();
    out.push_back(outputSubpacket{true, type, critical, std::move(contents)});
  };
  // The creation time is added without a condition, because parsing refuses a signature whose
  // hashed area lacks it.
  add(creationTimeSubpacket, false, Uint32Bytes(static_cast<uint32_t>(CreationTime.Unix())));
  if (IssuerKeyId) {
    base::Bytes id(8, 0);
    // Big-endian again: i = 0 shifts by 56 and takes the top byte, i = 7 shifts by 0 and takes the
    // lowest.
    for (int i = 0; i < 8; ++i) id[i] = static_cast<uint8_t>(*IssuerKeyId >> (56 - 8 * i));
    add(issuerSubpacket, false, std::move(id));
  }
  // A lifetime of zero means no expiry, the same as an unset one, so neither is written.
  if (SigLifetimeSecs && *SigLifetimeSecs != 0) {
    add(signatureExpirationSubpacket, true, Uint32Bytes(*SigLifetimeSecs));
  }
  // FlagsValid decides whether flags are stated at all. With it set and all four flags false, a
  // zero byte is still written, which differs from having no flags subpacket.
  if (FlagsValid) {
    uint8_t flags = 0;
    if (FlagCertify) flags |= 0x01;
    if (FlagSign) flags |= 0x02;
    if (FlagEncryptCommunications) flags |= 0x04;
    if (FlagEncryptStorage) flags |= 0x08;
    add(keyFlagsSubpacket, false, base::Bytes({flags}));
  }
  if (KeyLifetimeSecs && *KeyLifetimeSecs != 0) {
    add(keyExpirationSubpacket, true, Uint32Bytes(*KeyLifetimeSecs));
  }
  // Only a true value is written; false and unset both leave the subpacket out.
  if (IsPrimaryId && *IsPrimaryId) add(primaryUserIdSubpacket, false, base::Bytes({1}));
  if (!PreferredSymmetric.empty()) add(prefSymmetricAlgosSubpacket, false, PreferredSymmetric);
  if (!PreferredHash.empty()) add(prefHashAlgosSubpacket, false, PreferredHash);
  if (!PreferredCompression.empty()) add(prefCompressionSubpacket, false, PreferredCompression);
  return out;
}

// Builds the bytes hashed after the signed data: six header bytes, the hashed subpackets, then a
// six-byte trailer. outSubpackets must be final by now, since Serialize later writes the hashed
// area from this buffer and not from the list.
base::Error Signature::buildHashSuffix() {
  const std::optional<uint8_t> id = s2k::HashToHashId(Hash);
  if (!id) {
    // The old suffix is cleared so that a later Serialize meets its size check instead of writing
    // stale bytes.
    HashSuffix = base::Bytes::Empty();
    return InvalidArgumentError("hash cannot be represented in OpenPGP: " +
                                std::to_string(hashes::Number(Hash)));
  }
  const size_t l = subpacketsLength(outSubpackets, true);
  std::vector<uint8_t> suffix = {4, SigType, PubKeyAlgo, *id, static_cast<uint8_t>(l >> 8),
                                 static_cast<uint8_t>(l)};
  serializeSubpackets(suffix, outSubpackets, true);
  // The trailer counts the header and the hashed area but not itself. With only a creation time, l
  // is 6, the count is 12 and the whole suffix is 18 bytes.
  const uint32_t trailer = static_cast<uint32_t>(6 + l);
  suffix.insert(suffix.end(), {4, 0xFF, static_cast<uint8_t>(trailer >> 24),
                               static_cast<uint8_t>(trailer >> 16),
                               static_cast<uint8_t>(trailer >> 8), static_cast<uint8_t>(trailer)});
  HashSuffix = base::Bytes(suffix);
  return {};
}

// Finishes the hash with the suffix and keeps the first two digest bytes as the tag. Since h has
// now taken in the suffix, another signature needs a fresh hash.
base::Result<base::Bytes> Signature::signPrepareHash(hashes::Hash& h) {
  TARN_RETURN_IF_ERROR(buildHashSuffix());
  h.Update(HashSuffix);
  base::Bytes digest = h.Sum();
  // The size tests keep the reads in range for a digest shorter than two bytes; the missing bytes
  // become zero.
  HashTag[0] = digest.size() > 0 ? digest[0] : 0;
  HashTag[1] = digest.size() > 1 ? digest[1] : 0;
  return digest;
}

// The order is fixed: subpackets, suffix, digest, then the signature value. SigType, PubKeyAlgo,
// Hash and CreationTime must be set by the caller, as the suffix commits to them. On failure the
// subpackets and suffix may already have been replaced.
base::Error Signature::Sign(hashes::Hash& h, const PrivateKey* priv, const Config* config) {
  // The hash object itself tells whether an outside signer is used, which is why priv may be null
  // in that case.
  auto* outside = dynamic_cast<Signer*>(&h);
  if (outside == nullptr && (priv == nullptr || !priv->HasSecret())) {
    return InvalidArgumentError("attempting to sign with nil PrivateKey");
  }
  outSubpackets = buildSubpackets();
  TARN_ASSIGN_OR_RETURN(base::Bytes digest, signPrepareHash(h));
  // The outside signer has received the data and the suffix through its hash interface, so it is
  // given only the record to fill.
  if (outside != nullptr) return outside->Sign(*this);

  entropy::Source& rand = Config::Random(config);
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSASignOnly: {
      // PubKeyAlgo comes from this record and the secret from the key, so each case checks that
      // the two agree before using the secret.
      const auto* key = std::get_if<std::shared_ptr<rsa::PrivateKey>>(&priv->Secret);
      if (key == nullptr) return InvalidArgumentError("signing key is not an RSA key");
      TARN_ASSIGN_OR_RETURN(base::Bytes sig, rsa::SignPKCS1v15(&rand, **key, Hash, digest));
      RSASignature = WholeBytes(std::move(sig));
      return {};
    }
    case PubKeyAlgoDSA: {
      const auto* key = std::get_if<dsa::PrivateKey>(&priv->Secret);
      if (key == nullptr) return InvalidArgumentError("signing key is not a DSA key");
      std::span<const uint8_t> d = digest;
      const size_t subgroup = (key->pub.Q.BitLen() + 7) / 8;
      // DSA uses no more digest bytes than the subgroup order has: a 160-bit Q keeps the first 20
      // bytes of a 32-byte SHA-256 digest.
      if (d.size() > subgroup) d = d.first(subgroup);
      TARN_ASSIGN_OR_RETURN(dsa::Signature sig, dsa::Sign(rand, *key, d));
      DSASigR = WholeBytes(sig.R.Bytes());
      DSASigS = WholeBytes(sig.S.Bytes());
      return {};
    }
    case PubKeyAlgoECDSA: {
      const auto* key = std::get_if<ecdsa::PrivateKey>(&priv->Secret);
      if (key == nullptr) return InvalidArgumentError("signing key is not an ECDSA key");
      TARN_ASSIGN_OR_RETURN(ecdsa::Signature sig, ecdsa::Sign(rand, *key, digest));
      ECDSASigR = FromBig(sig.R);
      ECDSASigS = FromBig(sig.S);
      return {};
    }
    case PubKeyAlgoEdDSA: {
      const auto* key = std::get_if<std::shared_ptr<EdDSAPrivateKey>>(&priv->Secret);
      if (key == nullptr) return InvalidArgumentError("signing key is not an EdDSA key");
      TARN_ASSIGN_OR_RETURN(EdDSAPrivateKey::Values values, (*key)->Sign(digest));
      EdDSASigR = WholeBytes(std::move(values.R));
      EdDSASigS = WholeBytes(std::move(values.S));
      return {};
    }
    default:
      return UnsupportedError("public key algorithm: " + std::to_string(PubKeyAlgo));
  }
}

base::Error Signature::SignUserId(std::string_view id, const PublicKey& pub,
                                  const PrivateKey& priv, const Config* config) {
  // The hash takes in pub and the id before Sign adds the suffix. Hash must already name the
  // algorithm, because it picks the digest here and its identifier in the suffix.
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h, userIdSignatureHash(id, pub, Hash));
  return Sign(*h, &priv, config);
}

base::Error Signature::SignUserIdWithSigner(std::string_view id, const PublicKey& pub,
                                            Signer& signer, const Config* config) {
  // The signer plays the part of the hash, so it must get the key and id before Sign feeds it the
  // suffix.
  updateUserIdSignatureHash(id, pub, signer);
  return Sign(signer, nullptr, config);
}

base::Error Signature::SignKey(const PublicKey& pub, const PrivateKey& priv,
                               const Config* config) {
  // The signing key goes in first and the key being signed second; verification has to hash them
  // in the same order.
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h, keySignatureHash(priv, pub, Hash));
  return Sign(*h, &priv, config);
}

base::Error Signature::SignKeyWithSigner(const PublicKey& pub, const PublicKey& signer_pub,
                                         Signer& signer, const Config* config) {
  // Same order as in SignKey, with the signer's public key passed separately because no private
  // key is at hand.
  updateKeySignatureHash(signer_pub, pub, signer);
  return Sign(signer, nullptr, config);
}

}  // namespace packet
