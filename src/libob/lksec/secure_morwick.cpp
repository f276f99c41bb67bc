/*
 * Adapts a morwick::Cipher to the library's Morwick interface by forwarding the calls to it.
 * NewSecureMorwick makes the cipher from passphrase and salt and passes it to WrapMorwickCipher,
 * which can also take one made elsewhere. The wrapper is the cipher's sole owner.
 */
#include "libob/lksec/secure_morwick.h"

namespace libob {

namespace {

class SecureMorwick : public Morwick {
 public:
  explicit SecureMorwick(std::unique_ptr<morwick::Cipher> c) : c_(std::move(c)) {}
  base::Result<base::SecretBuffer> Decrypt(std::span<const uint8_t> ciphertext) override {
    return c_->Decrypt(ciphertext);
  }
  // Turns the cipher's named fields into a pair, key first and extra second. StretchPassphrase
  // takes the stream from the second part, so swapping them would put key bytes into the stream.
  base::Result<std::pair<base::SecretBuffer, base::SecretBuffer>> DeriveKey(size_t extra) override {
    TARN_ASSIGN_OR_RETURN(morwick::DerivedKey dk, c_->DeriveKey(extra));
    return std::make_pair(std::move(dk.key), std::move(dk.extra));
  }
  base::Result<base::Bytes> Encrypt(std::span<const uint8_t> plaintext) override { return c_->Encrypt(plaintext); }
  void Scrub() override { c_->Scrub(); }

 private:
  std::unique_ptr<morwick::Cipher> c_;
};

}  // namespace

std::shared_ptr<Morwick> WrapMorwickCipher(std::unique_ptr<morwick::Cipher> cipher) {
  return std::make_shared<SecureMorwick>(std::move(cipher));
}

base::Result<std::shared_ptr<Morwick>> NewSecureMorwick(std::span<const uint8_t> passphrase,
                                                        const base::Bytes& salt) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<morwick::Cipher> c, morwick::NewCipher(passphrase, salt));
  return WrapMorwickCipher(std::move(c));
}

}  // namespace libob
