// The symmetric layers of a message: passphrase-encrypted session keys (RFC
// 4880 section 5.3) and symmetrically encrypted data without (5.7) and with a
// modification detection code (5.13), in OpenPGP's CFB variant (13.9).
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/cipher/block.h"
#include "crypto/openpgp/packet/config.h"
#include "crypto/openpgp/packet/packet.h"
#include "crypto/openpgp/s2k/s2k.h"
#include "crypto/subtle/subtle.h"

namespace packet {

class SymmetricKeyEncrypted : public Packet {
 public:
  CipherFunction CipherFunc = static_cast<CipherFunction>(0);
  s2k::KeyFunction s2k;
  base::Bytes encryptedKey = base::Bytes::Empty();

  base::Error parse(const streams::ReaderPtr& body) override;

  struct SessionKey {
    subtle::SecretBytes key;
    CipherFunction cipher;
  };
  base::Result<SessionKey> Decrypt(std::span<const uint8_t> passphrase) const;
};

class SymmetricallyEncrypted : public Packet {
 public:
  bool MDC = false;
  streams::ReaderPtr contents;
  base::Bytes prefix = base::Bytes::Empty();

  base::Error parse(const streams::ReaderPtr& body) override;
  // The plaintext reader; closing it gives the integrity verdict (tag 18).
  // A key that fails the quick check gives ErrKeyIncorrect.
  base::Result<std::shared_ptr<streams::ReadCloser>> Decrypt(CipherFunction c,
                                                             std::span<const uint8_t> key);
};

enum OCFBResyncOption : bool {
  OCFBNoResync = false,
  OCFBResync = true,
};

// The OpenPGP CFB decrypter over a prefix of block size + 2 bytes, which it
// turns into plaintext; none when the prefix's quick check fails.
std::unique_ptr<cipher::Stream> NewOCFBDecrypter(std::shared_ptr<const cipher::Block> block,
                                                 base::Bytes& prefix, OCFBResyncOption resync);

}  // namespace packet
