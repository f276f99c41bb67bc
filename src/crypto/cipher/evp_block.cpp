// AES and TripleDES from the platform's library, one block at a time.
#include <openssl/evp.h>

#include <string>

#include "base/fatal.h"
#include "crypto/cipher/block.h"

namespace cipher {
namespace {

// Keeps one keyed context per direction, so the key schedule is set up once and each block needs
// only an update call. The algorithms passed in are ECB, which takes no IV and carries no chaining
// from block to block.
class EvpBlock : public Block {
 public:
  // OpenSSL reads as many key bytes as the algorithm needs and is not told the span's length, so
  // callers must match the two first.
  EvpBlock(const EVP_CIPHER* algorithm, std::span<const uint8_t> key)
      : encrypt_(EVP_CIPHER_CTX_new()), decrypt_(EVP_CIPHER_CTX_new()),
        size_(static_cast<size_t>(EVP_CIPHER_get_block_size(algorithm))) {
    if (encrypt_ == nullptr || decrypt_ == nullptr ||
        EVP_EncryptInit_ex(encrypt_, algorithm, nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(decrypt_, algorithm, nullptr, key.data(), nullptr) != 1) {
      base::Fatal("cipher: setting up the block cipher failed");
    }
    // With padding on, the decrypting context would hold back a full block, and Apply would see n
    // = 0 and stop.
    EVP_CIPHER_CTX_set_padding(encrypt_, 0);
    EVP_CIPHER_CTX_set_padding(decrypt_, 0);
  }
  ~EvpBlock() override {
    // Freeing a context wipes its key schedule.
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
  }
  // A copy would free the same two contexts a second time.
  EvpBlock(const EvpBlock&) = delete;
  EvpBlock& operator=(const EvpBlock&) = delete;

  size_t BlockSize() const override { return size_; }
  void Encrypt(uint8_t* dst, const uint8_t* src) const override { Apply(encrypt_, dst, src); }
  void Decrypt(uint8_t* dst, const uint8_t* src) const override { Apply(decrypt_, dst, src); }

 private:
  void Apply(EVP_CIPHER_CTX* ctx, uint8_t* dst, const uint8_t* src) const {
    // Large enough for the 16-byte AES and 8-byte TripleDES blocks. dst is written only once the
    // call has succeeded with exactly one block.
    uint8_t out[32];
    int n = 0;
    if (EVP_CipherUpdate(ctx, out, &n, src, static_cast<int>(size_)) != 1 ||
        static_cast<size_t>(n) != size_) {
      base::Fatal("cipher: block operation failed");
    }
    std::copy_n(out, size_, dst);
  }

  EVP_CIPHER_CTX* encrypt_;
  EVP_CIPHER_CTX* decrypt_;
  size_t size_;
};

}  // namespace

base::Result<std::shared_ptr<const Block>> NewAES(std::span<const uint8_t> key) {
  const EVP_CIPHER* algorithm = nullptr;
  switch (key.size()) {
    case 16: algorithm = EVP_aes_128_ecb(); break;
    case 24: algorithm = EVP_aes_192_ecb(); break;
    case 32: algorithm = EVP_aes_256_ecb(); break;
    default: return base::NewError("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
  return std::shared_ptr<const Block>(std::make_shared<EvpBlock>(algorithm, key));
}

base::Result<std::shared_ptr<const Block>> NewTripleDES(std::span<const uint8_t> key) {
  if (key.size() != 24) {
    return base::NewError("crypto/des: invalid key size " + std::to_string(key.size()));
  }
  return std::shared_ptr<const Block>(std::make_shared<EvpBlock>(EVP_des_ede3_ecb(), key));
}

}  // namespace cipher
