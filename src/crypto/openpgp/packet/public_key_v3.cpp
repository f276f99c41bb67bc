/*
 * Handles the older RSA-only public keys: parsing, writing back and checking version-3 signatures.
 * The fingerprint here is an MD5 over the bare numbers and the key ID comes straight from the
 * modulus, so neither depends on the written form of the packet. The two signature helpers for
 * user IDs and keys only build the hash state and then pass it to VerifySignatureV3, which
 * finishes it and does the RSA check.
 */
#include "crypto/openpgp/packet/public_key_v3.h"

#include <cstdio>

#include "base/fatal.h"
#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/signature_v3.h"

namespace packet {
namespace {

using openpgp::errors::InvalidArgumentError;
using openpgp::errors::SignatureError;
using openpgp::errors::StructuralError;
using openpgp::errors::UnsupportedError;

bool IsRSA(PublicKeyAlgorithm algo) {
  return algo == PubKeyAlgoRSA || algo == PubKeyAlgoRSAEncryptOnly ||
         algo == PubKeyAlgoRSASignOnly;
}

}  // namespace

// Reads version, creation time, lifetime in days and algorithm as 8 fixed bytes, then the two RSA
// numbers. Versions 2 and 3 share this layout.
base::Error PublicKeyV3::parse(const streams::ReaderPtr& body) {
  streams::Reader& r = *body;
  uint8_t buf[8];
  TARN_RETURN_IF_ERROR(readFull(r, buf));
  if (buf[0] < 2 || buf[0] > 3) return UnsupportedError("public key version");
  CreationTime = base::Time::FromUnix(uint32_t{buf[1]} << 24 | uint32_t{buf[2]} << 16 |
                                      uint32_t{buf[3]} << 8 | uint32_t{buf[4]});
  // High byte first: 01 6D is 365 days.
  DaysToExpire = static_cast<uint16_t>(buf[5] << 8 | buf[6]);
  PubKeyAlgo = static_cast<PublicKeyAlgorithm>(buf[7]);
  if (!IsRSA(PubKeyAlgo)) return UnsupportedError("public key type: " + std::to_string(PubKeyAlgo));
  TARN_ASSIGN_OR_RETURN(n, readMPI(r));
  TARN_ASSIGN_OR_RETURN(e, readMPI(r));
  // The key ID takes the last 8 bytes of the modulus, so with fewer the start index below would
  // wrap around.
  if (n.bytes.size() < 8) return StructuralError("v3 public key modulus is too short");
  // Up to 7 bytes fit in the signed 64-bit exponent built below.
  if (e.bytes.size() > 7) return UnsupportedError("large public exponent");
  Key.N = ToBig(n);
  int64_t exponent = 0;
  for (uint8_t b : e.bytes) exponent = exponent << 8 | b;
  Key.E = exponent;
  std::unique_ptr<hashes::Hash> h = hashes::New(hashes::Kind::kMD5);
  // Only the number bytes are hashed, without their two-byte bit counts, and the modulus has to
  // come first.
  h->Update(n.bytes);
  h->Update(e.bytes);
  const base::Bytes digest = h->Sum();
  std::copy(digest.begin(), digest.end(), Fingerprint.begin());
  KeyId = 0;
  // For a 256-byte modulus these are the bytes 248 to 255, its low 64 bits.
  for (size_t i = n.bytes.size() - 8; i < n.bytes.size(); ++i) KeyId = KeyId << 8 | n.bytes[i];
  return {};
}

base::Error PublicKeyV3::Serialize(streams::Writer& w) const {
  // Writing the packet or the prefix of a key that is not RSA ends the program, whereas
  // serializeWithoutHeaders returns an error for it. A key that parse accepted passes both tests.
  if (!IsRSA(PubKeyAlgo)) base::Fatal("unknown public key algorithm");
  TARN_RETURN_IF_ERROR(serializeHeader(w, IsSubkey ? 14 : 6, static_cast<int64_t>(bodyLength())));
  return serializeWithoutHeaders(w);
}

base::Error PublicKeyV3::SerializeSignaturePrefix(streams::Writer& w) const {
  if (!IsRSA(PubKeyAlgo)) base::Fatal("unknown public key algorithm");
  const size_t length = bodyLength();
  const uint8_t prefix[3] = {0x99, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  return w.Write(prefix);
}

base::Error PublicKeyV3::serializeWithoutHeaders(streams::Writer& w) const {
  if (!IsRSA(PubKeyAlgo)) return InvalidArgumentError("bad public-key algorithm");
  const uint32_t seconds = static_cast<uint32_t>(CreationTime.Unix());
  const uint8_t head[8] = {3,
                           static_cast<uint8_t>(seconds >> 24),
                           static_cast<uint8_t>(seconds >> 16),
                           static_cast<uint8_t>(seconds >> 8),
                           static_cast<uint8_t>(seconds),
                           static_cast<uint8_t>(DaysToExpire >> 8),
                           static_cast<uint8_t>(DaysToExpire),
                           PubKeyAlgo};
  TARN_RETURN_IF_ERROR(w.Write(head));
  const parsedMPI* mpis[] = {&n, &e};
  // The numbers go out with the bit counts they were read with, modulus first, as parse expects
  // them.
  return writeMPIs(w, mpis);
}

std::string PublicKeyV3::KeyIdString() const {
  char buf[17];
  // Not padded with zeros, so the text varies in length: 0x1A prints as 1A.
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(KeyId));
  return buf;
}

std::string PublicKeyV3::KeyIdShortString() const {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(KeyId & 0xFFFFFFFF));
  return buf;
}

base::Result<uint16_t> PublicKeyV3::BitLength() const {
  if (!IsRSA(PubKeyAlgo)) return InvalidArgumentError("bad public-key algorithm");
  return n.bitLength;
}

// Checks a signature made by this key over the data already fed to signed_hash. An encrypt-only
// key is turned away before the hash is touched; from FinishHash on the state is used up and
// cannot serve a second check, whatever the result.
base::Error PublicKeyV3::VerifySignatureV3(hashes::Hash& signed_hash,
                                           const SignatureV3& sig) const {
  if (PubKeyAlgo == PubKeyAlgoRSAEncryptOnly) {
    return InvalidArgumentError("public key cannot generate signatures");
  }
  TARN_ASSIGN_OR_RETURN(const base::Bytes digest, sig.FinishHash(signed_hash));
  // Compares the exact identifiers, so two different RSA variants count as a mismatch.
  if (PubKeyAlgo != sig.PubKeyAlgo) {
    return InvalidArgumentError("public key and signature use different algorithms");
  }
  // The call returns an error value, so a true condition means that the check failed.
  if (rsa::VerifyPKCS1v15(Key, sig.Hash, digest, sig.RSASignature.bytes)) {
    return SignatureError("RSA verification failure");
  }
  return {};
}

// pub is the key the user ID belongs to and goes into the hash, while this key is the signer. For
// a self-signature both are the same key.
base::Error PublicKeyV3::VerifyUserIdSignatureV3(std::string_view id, const PublicKeyV3& pub,
                                                 const SignatureV3& sig) const {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h,
                        userIdSignatureV3Hash(id, pub, sig.Hash));
  return VerifySignatureV3(*h, sig);
}

// The hash covers both keys, the signer first and then signed_key, so exchanging them gives a
// different digest and the check fails. The hash kind comes from the signature.
base::Error PublicKeyV3::VerifyKeySignatureV3(const PublicKeyV3& signed_key,
                                              const SignatureV3& sig) const {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<hashes::Hash> h,
                        keySignatureHash(*this, signed_key, sig.Hash));
  return VerifySignatureV3(*h, sig);
}

}  // namespace packet
