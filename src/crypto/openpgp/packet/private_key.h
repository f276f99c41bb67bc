// Secret-key and secret-subkey packets (RFC 4880 section 5.5.3): a version-4
// public key followed by its secret material, optionally protected by a
// passphrase through a string-to-key specifier and a cipher in CFB mode.
#pragma once

#include <memory>
#include <variant>

#include "crypto/openpgp/packet/public_key.h"
#include "crypto/openpgp/s2k/s2k.h"
#include "crypto/subtle/subtle.h"

namespace packet {

// An Ed25519 secret key: the public part (a copy of the owning key's) and the
// 32-byte seed.
class EdDSAPrivateKey {
 public:
  PublicKey pub;
  subtle::SecretBytes seed;
  uint16_t seedBitLength = 0;

  struct Values {
    base::Bytes R, S;
  };
  base::Result<Values> Sign(std::span<const uint8_t> digest) const;
};

using PrivateKeyMaterial =
    std::variant<std::monostate, std::shared_ptr<rsa::PrivateKey>, dsa::PrivateKey,
                 elgamal::PrivateKey, ecdsa::PrivateKey, ecdh::PrivateKey,
                 std::shared_ptr<EdDSAPrivateKey>>;

class PrivateKey : public PublicKey {
 public:
  bool Encrypted = false;
  subtle::SecretBytes encryptedData;
  CipherFunction cipher = static_cast<CipherFunction>(0);
  s2k::KeyFunction s2k;
  PrivateKeyMaterial Secret;  // none while Encrypted and for stubs
  bool sha1Checksum = false;
  base::Bytes iv = base::Bytes::Empty();
  base::Bytes s2kHeader = base::Bytes::Empty();

  bool HasSecret() const { return !std::holds_alternative<std::monostate>(Secret); }

  base::Error parse(const streams::ReaderPtr& body) override;
  // Unlocks the secret part; a wrong passphrase shows as a checksum failure.
  base::Error Decrypt(std::span<const uint8_t> passphrase);
  // Protects the stored form; the secret stays usable in memory.
  base::Error Encrypt(std::span<const uint8_t> passphrase, const Config* config);
  base::Error Serialize(streams::Writer& w) const;

  base::Error parsePrivateKey(std::span<const uint8_t> data);
  base::Error serializePrivateKey(streams::Writer& w) const;

 private:
  // The specifier as read, so that a key still protected writes back as it was.
  base::Bytes readS2KHeader_ = base::Bytes::Empty();
};

uint16_t mod64kHash(std::span<const uint8_t> data);

}  // namespace packet
