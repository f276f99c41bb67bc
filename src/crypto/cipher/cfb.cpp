/*
 * Runs cipher feedback in both directions with one class. The register next_ is encrypted into
 * out_, whose bytes are XORed with the data while ciphertext refills the register; even decryption
 * uses the block's Encrypt. Position and register persist between calls, so a message may be split
 * anywhere.
 */
#include <vector>

#include "base/fatal.h"
#include "base/nullable.h"
#include "crypto/cipher/block.h"

namespace cipher {
namespace {

class CFB : public Stream {
 public:
  CFB(std::shared_ptr<const Block> block, std::span<const uint8_t> iv, bool decrypt)
      : block_(std::move(block)), next_(iv.begin(), iv.end()), out_(next_.size()),
        used_(next_.size()), decrypt_(decrypt) {
    if (iv.size() != block_->BlockSize()) base::Fatal("cipher: IV length must equal block size");
  }
  ~CFB() override {
    base::SecureWipe(next_.data(), next_.size());
    base::SecureWipe(out_.data(), out_.size());
  }

  void XORKeyStream(std::span<uint8_t> dst, std::span<const uint8_t> src) override {
    for (size_t i = 0; i < src.size(); ++i) {
      // used_ starts full, so the first byte encrypts the IV. With 16-byte blocks, 20 bytes
      // encrypt twice and leave used_ at 4.
      if (used_ == out_.size()) {
        block_->Encrypt(out_.data(), next_.data());
        used_ = 0;
      }
      // Copied first because dst may be src, and decryption feeds this byte back.
      const uint8_t in = src[i];
      const uint8_t result = in ^ out_[used_];
      // The ciphertext byte feeds the next block.
      next_[used_] = decrypt_ ? in : result;
      dst[i] = result;
      ++used_;
    }
  }

 private:
  std::shared_ptr<const Block> block_;
  std::vector<uint8_t> next_;
  std::vector<uint8_t> out_;
  size_t used_;
  bool decrypt_;
};

}  // namespace

std::unique_ptr<Stream> NewCFBEncrypter(std::shared_ptr<const Block> block,
                                        std::span<const uint8_t> iv) {
  return std::make_unique<CFB>(std::move(block), iv, false);
}

std::unique_ptr<Stream> NewCFBDecrypter(std::shared_ptr<const Block> block,
                                        std::span<const uint8_t> iv) {
  return std::make_unique<CFB>(std::move(block), iv, true);
}

}  // namespace cipher
