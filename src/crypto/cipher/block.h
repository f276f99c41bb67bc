// Block ciphers and the stream modes built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace cipher {

// One key's block cipher. Encrypt and Decrypt transform one block; dst and src
// may be the same buffer.
class Block {
 public:
  virtual ~Block() = default;
  virtual size_t BlockSize() const = 0;
  virtual void Encrypt(uint8_t* dst, const uint8_t* src) const = 0;
  virtual void Decrypt(uint8_t* dst, const uint8_t* src) const = 0;
};

// A key stream applied to data; dst and src have the same length and may be the
// same buffer.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual void XORKeyStream(std::span<uint8_t> dst, std::span<const uint8_t> src) = 0;
};

// AES-128, -192 or -256 by the key's length; "crypto/aes: invalid key size N"
// for any other.
base::Result<std::shared_ptr<const Block>> NewAES(std::span<const uint8_t> key);

// Three-key TripleDES (EDE); "crypto/des: invalid key size N" unless 24 bytes.
base::Result<std::shared_ptr<const Block>> NewTripleDES(std::span<const uint8_t> key);

// Cipher feedback with full-block feedback (NIST SP 800-38A). The IV must be
// one block long; it stops otherwise.
std::unique_ptr<Stream> NewCFBEncrypter(std::shared_ptr<const Block> block,
                                        std::span<const uint8_t> iv);
std::unique_ptr<Stream> NewCFBDecrypter(std::shared_ptr<const Block> block,
                                        std::span<const uint8_t> iv);

}  // namespace cipher
