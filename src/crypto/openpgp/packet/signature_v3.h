// The version-3 signature packet (RFC 4880 section 5.2.2) and the one-pass
// signature packet (section 5.4).
#pragma once

#include <cstdint>

#include "base/time.h"
#include "crypto/hashes/hashes.h"
#include "crypto/openpgp/packet/config.h"
#include "crypto/openpgp/packet/framing.h"
#include "crypto/openpgp/packet/packet.h"

namespace packet {

class SignatureV3 : public Packet {
 public:
  SignatureType SigType = SigTypeBinary;
  base::Time CreationTime;
  uint64_t IssuerKeyId = 0;
  PublicKeyAlgorithm PubKeyAlgo = static_cast<PublicKeyAlgorithm>(0);
  hashes::Kind Hash = hashes::Kind::kNone;
  uint8_t HashTag[2] = {0, 0};
  parsedMPI RSASignature;
  parsedMPI DSASigR, DSASigS;

  base::Error parse(const streams::ReaderPtr& body) override;
  // The fields after the hashed-material length, without a header; nothing in
  // the system writes version-3 signatures.
  base::Error Serialize(streams::Writer& w) const;

  // Hashes the type and creation time that close a version-3 signature's
  // hashed material and returns the digest, or SignatureError when it does
  // not start with the signature's hash tag.
  base::Result<base::Bytes> FinishHash(hashes::Hash& signed_hash) const;
};

class OnePassSignature : public Packet {
 public:
  SignatureType SigType = SigTypeBinary;
  hashes::Kind Hash = hashes::Kind::kNone;
  PublicKeyAlgorithm PubKeyAlgo = static_cast<PublicKeyAlgorithm>(0);
  uint64_t KeyId = 0;
  bool IsLast = false;

  base::Error parse(const streams::ReaderPtr& body) override;
  base::Error Serialize(streams::Writer& w) const;
};

}  // namespace packet
