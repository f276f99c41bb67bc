/*
 * Reads and writes two binary packet layouts, signatures and one-pass signatures, and finishes the
 * digest that a signature is checked against. Parsing goes strictly in wire order, with each value
 * checked before the reader moves on, because what follows depends on it. Numbers wider than a
 * byte are big-endian, and hash functions pass through the s2k tables between their wire ids and
 * the internal kinds. FinishHash needs a parsed signature, since it mixes in the type and time and
 * compares against the stored tag.
 */
#include "crypto/openpgp/packet/signature_v3.h"

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/s2k/s2k.h"

namespace packet {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::UnsupportedError;

// The shift binds tighter than the OR, so each step moves the value up a byte and drops the next
// one in: six zero bytes followed by 01 02 give 0x0102, or 258. The caller must supply eight
// readable bytes.
uint64_t Uint64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | b[i];
  return v;
}

// Fills from the last byte backwards, so the lowest eight bits land in out[7] and Uint64 gets the
// same value back.
void PutUint64(uint8_t* out, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

// The caller feeds the signed content first; this appends five bytes, the type and the big-endian
// time. For a time of 0x01020304 the suffix is the type, then 01 02 03 04. The bytes must equal
// those the signer hashed, or the digest differs.
base::Result<base::Bytes> SignatureV3::FinishHash(hashes::Hash& signed_hash) const {
  const uint32_t seconds = static_cast<uint32_t>(CreationTime.Unix());
  const uint8_t suffix[5] = {SigType, static_cast<uint8_t>(seconds >> 24), static_cast<uint8_t>(seconds >> 16),
                             static_cast<uint8_t>(seconds >> 8), static_cast<uint8_t>(seconds)};
  signed_hash.Update(suffix);
  base::Bytes digest = signed_hash.Sum();
  // The size test comes first so that the two index reads stay in bounds. A matching tag compares
  // just 16 bits, so the returned digest still has to go through the public-key check.
  if (digest.size() < 2 || digest[0] != HashTag[0] || digest[1] != HashTag[1]) {
    return openpgp::errors::SignatureError("hash tag doesn't match");
  }
  return digest;
}

base::Error SignatureV3::parse(const streams::ReaderPtr& body) {
  streams::Reader& r = *body;
  uint8_t buf[8];
  TARN_RETURN_IF_ERROR(readFull(r, std::span<uint8_t>(buf, 1)));
  // Versions 2 and 3 share this layout and are read alike; the number itself is not kept.
  if (buf[0] < 2 || buf[0] > 3) {
    return UnsupportedError("signature packet version " + std::to_string(buf[0]));
  }
  TARN_RETURN_IF_ERROR(readFull(r, std::span<uint8_t>(buf, 1)));
  // The hashed material is one type byte and four time bytes, so any length but 5 would put the
  // following fields at the wrong offsets.
  if (buf[0] != 5) {
    return UnsupportedError("invalid hashed material length " + std::to_string(buf[0]));
  }
  TARN_RETURN_IF_ERROR(readFull(r, std::span<uint8_t>(buf, 5)));
  SigType = static_cast<SignatureType>(buf[0]);
  CreationTime = base::Time::FromUnix(uint32_t{buf[1]} << 24 | uint32_t{buf[2]} << 16 |
                                      uint32_t{buf[3]} << 8 | uint32_t{buf[4]});
  TARN_RETURN_IF_ERROR(readFull(r, std::span<uint8_t>(buf, 8)));
  IssuerKeyId = Uint64(buf);
  TARN_RETURN_IF_ERROR(readFull(r, std::span<uint8_t>(buf, 2)));
  PubKeyAlgo = static_cast<PublicKeyAlgorithm>(buf[0]);
  switch (PubKeyAlgo) {
    case PubKeyAlgoRSA:
    case PubKeyAlgoRSASignOnly:
    case PubKeyAlgoDSA:
      break;
    default:
      return UnsupportedError("public key algorithm " + std::to_string(PubKeyAlgo));
  }
  const std::optional<hashes::Kind> kind = s2k::HashIdToHash(buf[1]);
  if (!kind) return UnsupportedError("hash function " + std::to_string(buf[1]));
  Hash = *kind;
  TARN_RETURN_IF_ERROR(readFull(r, HashTag));
  // The algorithm decides how many numbers follow: two for DSA, r before s, and one for either RSA
  // variant.
  if (PubKeyAlgo == PubKeyAlgoDSA) {
    TARN_ASSIGN_OR_RETURN(DSASigR, readMPI(r));
    TARN_ASSIGN_OR_RETURN(DSASigS, readMPI(r));
  } else {
    TARN_ASSIGN_OR_RETURN(RSASignature, readMPI(r));
  }
  return {};
}

base::Error SignatureV3::Serialize(streams::Writer& w) const {
  uint8_t buf[8];
  buf[0] = SigType;
  const uint32_t seconds = static_cast<uint32_t>(CreationTime.Unix());
  buf[1] = static_cast<uint8_t>(seconds >> 24);
  buf[2] = static_cast<uint8_t>(seconds >> 16);
  buf[3] = static_cast<uint8_t>(seconds >> 8);
  buf[4] = static_cast<uint8_t>(seconds);
  TARN_RETURN_IF_ERROR(w.Write(std::span<const uint8_t>(buf, 5)));
  PutUint64(buf, IssuerKeyId);
  TARN_RETURN_IF_ERROR(w.Write(std::span<const uint8_t>(buf, 8)));
  const std::optional<uint8_t> id = s2k::HashToHashId(Hash);
  if (!id) return UnsupportedError("hash function " + std::to_string(hashes::Number(Hash)));
  const uint8_t tail[4] = {PubKeyAlgo, *id, HashTag[0], HashTag[1]};
  TARN_RETURN_IF_ERROR(w.Write(tail));
  // The choice rests on which number is filled in, not on PubKeyAlgo, and RSA wins if both are
  // present. With neither set there is nothing to write as a signature, hence the final error.
  if (!RSASignature.bytes.empty()) {
    const parsedMPI* mpis[] = {&RSASignature};
    return writeMPIs(w, mpis);
  }
  if (!DSASigR.bytes.empty()) {
    const parsedMPI* mpis[] = {&DSASigR, &DSASigS};
    return writeMPIs(w, mpis);
  }
  return InvalidArgumentError("Signature: need to call Sign, SignUserId or SignKey before Serialize");
}

base::Error OnePassSignature::parse(const streams::ReaderPtr& body) {
  uint8_t buf[13];
  TARN_RETURN_IF_ERROR(readFull(*body, buf));
  // A wrong version is held back until the fields are filled in, so the caller gets the error
  // together with a populated object. An unknown hash returns at once and takes precedence over
  // it.
  base::Error version_error;
  if (buf[0] != 3) {
    version_error = UnsupportedError("one-pass-signature packet version " + std::to_string(buf[0]));
  }
  const std::optional<hashes::Kind> kind = s2k::HashIdToHash(buf[2]);
  if (!kind) return UnsupportedError("hash function: " + std::to_string(buf[2]));
  Hash = *kind;
  SigType = static_cast<SignatureType>(buf[1]);
  PubKeyAlgo = static_cast<PublicKeyAlgorithm>(buf[3]);
  KeyId = Uint64(buf + 4);
  IsLast = buf[12] != 0;
  return version_error;
}

base::Error OnePassSignature::Serialize(streams::Writer& w) const {
  // Looked up before anything is written, so an unsupported hash leaves the writer untouched.
  const std::optional<uint8_t> id = s2k::HashToHashId(Hash);
  if (!id) return UnsupportedError("hash type: " + std::to_string(hashes::Number(Hash)));
  uint8_t buf[13];
  buf[0] = 3;
  buf[1] = SigType;
  buf[2] = *id;
  buf[3] = PubKeyAlgo;
  PutUint64(buf + 4, KeyId);
  // Any non-zero flag parses as true, so a packet read with 5 here is written back with 1.
  buf[12] = IsLast ? 1 : 0;
  TARN_RETURN_IF_ERROR(serializeHeader(w, 4, 13));
  return w.Write(buf);
}

}  // namespace packet
