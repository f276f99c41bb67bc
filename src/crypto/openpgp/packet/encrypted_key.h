// Public-key encrypted session keys (RFC 4880 section 5.1, RFC 6637 for ECDH).
#pragma once

#include <cstdint>

#include "crypto/openpgp/packet/private_key.h"
#include "crypto/subtle/subtle.h"

namespace packet {

class EncryptedKey : public Packet {
 public:
  uint64_t KeyId = 0;
  PublicKeyAlgorithm Algo = static_cast<PublicKeyAlgorithm>(0);
  CipherFunction CipherFunc = static_cast<CipherFunction>(0);  // set by Decrypt
  subtle::SecretBytes Key;                                     // set by Decrypt

  parsedMPI encryptedMPI1, encryptedMPI2;
  base::Bytes ecdh_C = base::Bytes::Empty();

  base::Error parse(const streams::ReaderPtr& body) override;
  // Recovers the session cipher and key with the private key, by its algorithm.
  base::Error Decrypt(const PrivateKey& priv, const Config* config);
  base::Error Serialize(streams::Writer& w) const;
};

// The RFC 6637 key-derivation parameters of a recipient key.
base::Bytes ECDHKdfParams(const PublicKey& pub);

uint16_t checksumKeyMaterial(std::span<const uint8_t> key);

}  // namespace packet
