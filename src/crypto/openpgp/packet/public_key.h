// Version-4 public-key and public-subkey packets (RFC 4880 section 5.5.2) with
// the elliptic-curve algorithms of RFC 6637 and EdDSA.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "base/time.h"
#include "crypto/dsa/dsa.h"
#include "crypto/ecdsa/ecdsa.h"
#include "crypto/hashes/hashes.h"
#include "crypto/openpgp/ecdh/ecdh.h"
#include "crypto/openpgp/elgamal/elgamal.h"
#include "crypto/openpgp/packet/config.h"
#include "crypto/openpgp/packet/framing.h"
#include "crypto/openpgp/packet/packet.h"
#include "crypto/rsa/rsa.h"

namespace packet {

class Signature;
class SignatureV3;

// Curve OIDs (content bytes, without the DER tag and length).
extern const std::vector<uint8_t> oidCurveP256;
extern const std::vector<uint8_t> oidCurveP384;
extern const std::vector<uint8_t> oidCurveP521;
extern const std::vector<uint8_t> oidCurveP256r1;
extern const std::vector<uint8_t> oidCurveP384r1;
extern const std::vector<uint8_t> oidCurveP512r1;
extern const std::vector<uint8_t> oidCurve25519;
extern const std::vector<uint8_t> oidEdDSA;

// The curve an OID names, first match in table order; null when none.
const elliptic::Curve* getCurveByOid(std::span<const uint8_t> oid);

// A curve key: the OID and the encoded point.
struct ecdsaKey {
  base::Bytes oid = base::Bytes::Empty();
  parsedMPI p;
};

// An Ed25519 key: the EdDSA OID and the point 0x40 || 32-byte public key.
struct edDSAkey : ecdsaKey {
  // The Ed25519 check of the digest with R and S right-aligned in 32 bytes each.
  bool Verify(std::span<const uint8_t> digest, const parsedMPI& r, const parsedMPI& s) const;
};

struct ecdhKdf {
  uint8_t KdfHash = 0;  // OpenPGP hash identifier
  uint8_t KdfAlgo = 0;  // CipherFunction of the key wrap
};

// Key packets that can be hashed into a signature.
class signingKey {
 public:
  virtual ~signingKey() = default;
  virtual base::Error SerializeSignaturePrefix(streams::Writer& w) const = 0;
  virtual base::Error serializeWithoutHeaders(streams::Writer& w) const = 0;
};

using PublicKeyMaterial = std::variant<std::monostate, rsa::PublicKey, dsa::PublicKey,
                                       elgamal::PublicKey, ecdsa::PublicKey, ecdh::PublicKey>;

class PublicKey : public Packet, public signingKey {
 public:
  base::Time CreationTime;
  PublicKeyAlgorithm PubKeyAlgo = static_cast<PublicKeyAlgorithm>(0);
  PublicKeyMaterial Key;  // not set for EdDSA
  std::array<uint8_t, 20> Fingerprint{};
  uint64_t KeyId = 0;
  bool IsSubkey = false;

  // The fields as read.
  parsedMPI n, e, p, q, g, y;
  ecdsaKey ec;
  ecdhKdf ecdh;
  edDSAkey edk;

  base::Error parse(const streams::ReaderPtr& body) override;
  base::Error Serialize(streams::Writer& w) const;
  base::Error serializeWithoutHeaders(streams::Writer& w) const override;
  base::Error SerializeSignaturePrefix(streams::Writer& w) const override;

  // False only for RSA encrypt-only and ElGamal.
  bool CanSign() const;
  // 16 and 8 upper-case hex digits of the key ID.
  std::string KeyIdString() const;
  std::string KeyIdShortString() const;
  base::Result<uint16_t> BitLength() const;

  // Signature checks; the hash state is consumed.
  base::Error VerifySignature(hashes::Hash& signed_hash, const Signature& sig) const;
  base::Error VerifySignatureV3(hashes::Hash& signed_hash, const SignatureV3& sig) const;
  base::Error VerifyKeySignature(const PublicKey& signed_key, const Signature& sig) const;
  base::Error VerifyRevocationSignature(const PublicKey& revoked, const Signature& sig) const;
  base::Error VerifyUserIdSignature(std::string_view id, const PublicKey& pub,
                                    const Signature& sig) const;
  base::Error VerifyUserIdSignatureV3(std::string_view id, const PublicKey& pub,
                                      const SignatureV3& sig) const;

 protected:
  // The body length as written.
  size_t bodyLength() const;
  base::Error parseBody(streams::Reader& r);
  void setFingerPrintAndKeyId();
};

// Hash states over keys and user IDs (RFC 4880 section 5.2.4).
// hashSignedKey writes a key as signatures over it hash it: prefix, then body.
void hashSignedKey(const signingKey& pk, hashes::Hash& h);
base::Result<std::unique_ptr<hashes::Hash>> keySignatureHash(const signingKey& pk,
                                                              const signingKey& signed_key,
                                                              hashes::Kind hash);
void updateKeySignatureHash(const signingKey& pk, const signingKey& signed_key,
                            hashes::Hash& h);
base::Result<std::unique_ptr<hashes::Hash>> keyRevocationHash(const signingKey& pk,
                                                               hashes::Kind hash);
base::Result<std::unique_ptr<hashes::Hash>> userIdSignatureHash(std::string_view id,
                                                                 const signingKey& pk,
                                                                 hashes::Kind hash);
void updateUserIdSignatureHash(std::string_view id, const signingKey& pk, hashes::Hash& h);
base::Result<std::unique_ptr<hashes::Hash>> userIdSignatureV3Hash(std::string_view id,
                                                                   const signingKey& pk,
                                                                   hashes::Kind hash);

}  // namespace packet
