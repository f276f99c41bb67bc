// Version-2 and -3 RSA public keys (RFC 4880 section 5.5.2).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/time.h"
#include "crypto/openpgp/packet/public_key.h"

namespace packet {

// RSA alone is carried here, so one modulus and one exponent describe the whole key. The parsed
// MPIs are kept beside Key because bodyLength counts their stored bytes.
class PublicKeyV3 : public Packet, public signingKey {
 public:
  base::Time CreationTime;
  uint16_t DaysToExpire = 0;
  PublicKeyAlgorithm PubKeyAlgo = static_cast<PublicKeyAlgorithm>(0);
  rsa::PublicKey Key;
  std::array<uint8_t, 16> Fingerprint{};
  uint64_t KeyId = 0;
  bool IsSubkey = false;
  parsedMPI n, e;

  base::Error parse(const streams::ReaderPtr& body) override;
  base::Error Serialize(streams::Writer& w) const;
  base::Error serializeWithoutHeaders(streams::Writer& w) const override;
  base::Error SerializeSignaturePrefix(streams::Writer& w) const override;

  // Every algorithm except encrypt-only RSA counts as able to sign, including the zero default
  // before parsing.
  bool CanSign() const { return PubKeyAlgo != PubKeyAlgoRSAEncryptOnly; }
  // Upper-case hex without leading zeros.
  std::string KeyIdString() const;
  std::string KeyIdShortString() const;
  base::Result<uint16_t> BitLength() const;

  base::Error VerifySignatureV3(hashes::Hash& signed_hash, const SignatureV3& sig) const;
  base::Error VerifyUserIdSignatureV3(std::string_view id, const PublicKeyV3& pub,
                                      const SignatureV3& sig) const;
  base::Error VerifyKeySignatureV3(const PublicKeyV3& signed_key, const SignatureV3& sig) const;

 private:
  // The 12 is one version byte, four of creation time, two of days to expire, one of algorithm and
  // a two-byte bit count for each MPI. A 128-byte modulus with a 3-byte exponent gives 12 + 128 +
  // 3 = 143.
  size_t bodyLength() const { return 12 + n.bytes.size() + e.bytes.size(); }
};

}  // namespace packet
