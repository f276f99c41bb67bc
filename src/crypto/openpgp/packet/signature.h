// The version-4 signature packet (RFC 4880 section 5.2.3): parsing with the
// subpacket rules, writing back, and making new signatures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "base/time.h"
#include "crypto/hashes/hashes.h"
#include "crypto/openpgp/packet/config.h"
#include "crypto/openpgp/packet/framing.h"
#include "crypto/openpgp/packet/packet.h"

namespace packet {

// Signer takes a Signature before that class is complete, and the key classes appear only as
// references and pointers, so names are enough here.
class PublicKey;
class PrivateKey;
class Signature;

// Subpacket numbers as they stand on the wire, without the top bit. The parser strips that bit
// before comparing and keeps it apart as isCritical.
enum signatureSubpacketType : uint8_t {
  creationTimeSubpacket = 2,
  signatureExpirationSubpacket = 3,
  regularExpressionSubpacket = 6,
  keyExpirationSubpacket = 9,
  prefSymmetricAlgosSubpacket = 11,
  revocationKey = 12,
  issuerSubpacket = 16,
  prefHashAlgosSubpacket = 21,
  prefCompressionSubpacket = 22,
  prefKeyServerSubpacket = 24,
  primaryUserIdSubpacket = 25,
  policyURISubpacket = 26,
  keyFlagsSubpacket = 27,
  reasonForRevocationSubpacket = 29,
  featuresSubpacket = 30,
  embeddedSignatureSubpacket = 32,
  issuerFingerprint = 33,
};

// One subpacket in decoded form. contents holds neither the length nor the type byte, so code that
// computes a wire length has to add one for the type.
struct outputSubpacket {
  bool hashed = false;
  uint8_t subpacketType = 0;
  bool isCritical = false;
  base::Bytes contents = base::Bytes::Empty();
};

// Filled from a subpacket of at least two bytes: class, then algorithm, then all remaining bytes
// as the fingerprint, whose length is not checked.
struct RevocationKey {
  uint8_t Class = 0;
  PublicKeyAlgorithm PublicKeyAlgo = static_cast<PublicKeyAlgorithm>(0);
  base::Bytes Fingerprint = base::Bytes::Empty();
};

// An outside signer: a hash that receives the signed data and the suffix, and
// fills the values of the record it is asked to sign.
class Signer : public hashes::Hash {
 public:
  virtual uint64_t KeyId() const = 0;
  virtual PublicKeyAlgorithm PublicKeyAlgo() const = 0;
  // Called by Signature::Sign once the suffix has been hashed and HashTag set. It has to fill the
  // value fields that belong to the record's PubKeyAlgo, because Serialize writes those.
  virtual base::Error Sign(Signature& sig) = 0;
};

// The record serves both directions. parse fills the fields and rawSubpackets; Sign turns the
// fields into outSubpackets, HashSuffix, HashTag and a signature value. Changing a field after
// signing does not alter the hashed area until Sign runs again.
class Signature : public Packet {
 public:
  SignatureType SigType = SigTypeBinary;
  PublicKeyAlgorithm PubKeyAlgo = static_cast<PublicKeyAlgorithm>(0);
  hashes::Kind Hash = hashes::Kind::kNone;
  // Header, hashed subpackets and a six-byte trailer, exactly as fed to the hash after the signed
  // data. Serialize writes all but the trailer.
  base::Bytes HashSuffix = base::Bytes::Empty();
  // The first two bytes of the digest, which let a verifier reject a mismatch early.
  uint8_t HashTag[2] = {0, 0};
  base::Time CreationTime;

  // Only the values matching PubKeyAlgo are read or written; the others stay empty.
  parsedMPI RSASignature;
  parsedMPI DSASigR, DSASigS;
  parsedMPI ECDSASigR, ECDSASigS;
  parsedMPI EdDSASigR, EdDSASigS;

  // Everything parsed from both areas in order of arrival, including types that set no field.
  std::vector<outputSubpacket> rawSubpackets;

  // Unset means not stated. Zero is kept as parsed, yet means no expiry just the same.
  std::optional<uint32_t> SigLifetimeSecs;
  std::optional<uint32_t> KeyLifetimeSecs;
  base::Bytes PreferredSymmetric = base::Bytes::Empty();
  base::Bytes PreferredHash = base::Bytes::Empty();
  base::Bytes PreferredCompression = base::Bytes::Empty();
  std::string PreferredKeyServer;
  std::optional<uint64_t> IssuerKeyId;
  std::optional<bool> IsPrimaryId;
  std::optional<base::Bytes> IssuerFingerprint;

  bool FlagsValid = false;
  bool FlagCertify = false;
  bool FlagSign = false;
  bool FlagEncryptCommunications = false;
  bool FlagEncryptStorage = false;

  std::optional<uint8_t> RevocationReason;
  std::string RevocationReasonText;
  std::string PolicyURI;
  std::string Regex;
  bool MDC = false;

  // A pointer because a class cannot hold itself by value.
  std::shared_ptr<Signature> EmbeddedSignature;
  // Set when a critical regular expression was met; parse itself still succeeds, so users of the
  // signature have to look at it.
  base::Error StubbedOutCriticalError;
  std::optional<RevocationKey> DesignatedRevoker;

  // Rebuilt on every Sign. If still empty when Serialize runs, it is filled from rawSubpackets.
  std::vector<outputSubpacket> outSubpackets;

  base::Error parse(const streams::ReaderPtr& body) override;
  base::Error parse(streams::Reader& body);
  // One whole packet with its header.
  base::Error Serialize(streams::Writer& w);

  // True when the signature states a key expiry that now is past.
  bool KeyExpired(base::Time now) const;
  bool ExpiresBeforeOther(const Signature& other) const;

  // Signing (h holds the signed data). With an outside Signer as h no private
  // key is needed.
  base::Error Sign(hashes::Hash& h, const PrivateKey* priv, const Config* config);
  base::Error SignUserId(std::string_view id, const PublicKey& pub, const PrivateKey& priv,
                         const Config* config);
  base::Error SignUserIdWithSigner(std::string_view id, const PublicKey& pub, Signer& signer,
                                   const Config* config);
  base::Error SignKey(const PublicKey& pub, const PrivateKey& priv, const Config* config);
  base::Error SignKeyWithSigner(const PublicKey& pub, const PublicKey& signer_pub,
                                Signer& signer, const Config* config);

  // The three steps that Sign runs in this order. When they are called singly, the result of
  // buildSubpackets must be stored in outSubpackets before the suffix is built.
  std::vector<outputSubpacket> buildSubpackets() const;
  base::Error buildHashSuffix();
  base::Result<base::Bytes> signPrepareHash(hashes::Hash& h);
};

base::Error parseSignatureSubpackets(Signature& sig, std::span<const uint8_t> area,
                                     bool is_hashed);
base::Result<std::span<const uint8_t>> parseSignatureSubpacket(Signature& sig,
                                                               std::span<const uint8_t> rest,
                                                               bool is_hashed);
size_t subpacketsLength(std::span<const outputSubpacket> subpackets, bool hashed);
void serializeSubpackets(std::vector<uint8_t>& out, std::span<const outputSubpacket> subpackets,
                         bool hashed);

}  // namespace packet
