// The stand-in for per-user data protection: a NaCl secret box under a random
// key of the user's, in a 0600 file of its own.

#include "base/format.h"
#include "crypto/nacl/nacl.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/write_file.h"
#include "libob/secretstore/secret_store.h"
#include "libob/util/random.h"

namespace libob {

namespace {

// Seal and Unseal share one layout: the nonce in clear, then the secret box. Both read the key
// file afresh on each call, so a changed or damaged file shows at once.
class BoxProtector : public DataProtector {
 public:
  explicit BoxProtector(std::string keyPath) : keyPath_(std::move(keyPath)) {}

  base::Result<base::Bytes> Seal(std::span<const uint8_t> secret) override {
    TARN_ASSIGN_OR_RETURN(base::SecretBuffer key, loadKey(true));
    TARN_ASSIGN_OR_RETURN(base::Bytes nonce, RandBytes(nacl::kNonceSize));
    // A 32-byte secret becomes 24 bytes of nonce, 16 of tag and 32 of box, 72 in all.
    base::Bytes out = nonce;
    out.Append(nacl::SecretBoxSeal(secret, nonce.span().first<nacl::kNonceSize>(),
                                   key.span().first<nacl::kKeySize>()));
    return out;
  }

  base::Result<base::SecretBuffer> Unseal(std::span<const uint8_t> sealed) override {
    // Taking first() or subspan() past the end of a span is undefined, so the length is checked
    // before the split.
    if (sealed.size() < nacl::kNonceSize) {
      return base::Errorf("secret store: a sealed secret of %d bytes is too short", sealed.size());
    }
    // Opening never makes a key: a fresh one could not open what an earlier one sealed.
    TARN_ASSIGN_OR_RETURN(base::SecretBuffer key, loadKey(false));
    std::optional<base::Bytes> opened = nacl::SecretBoxOpen(
        sealed.subspan(nacl::kNonceSize), sealed.first<nacl::kNonceSize>(), key.span().first<nacl::kKeySize>());
    if (!opened) return base::NewError("secret store: the sealed secret does not open with this user's key");
    base::SecretBuffer out(*opened);
    base::SecureWipe(opened->data(), opened->size());
    return out;
  }

 private:
  // The key, made when missing and `create` is set.
  base::Result<base::SecretBuffer> loadKey(bool create) {
    base::Result<base::Bytes> read = ioutil::ReadFile(keyPath_);
    if (read.ok()) {
      base::SecretBuffer key(read->span());
      base::SecureWipe(read->data(), read->size());
      if (key.size() != nacl::kKeySize) {
        return base::Errorf("secret store: the key file %s holds %d bytes, not %d", keyPath_, key.size(),
                            nacl::kKeySize);
      }
      return key;
    }
    // A new key is made only when the file is missing. Writing one after another kind of read
    // error could replace the key that existing files need.
    if (!ioutil::IsNotExist(read.error()) || !create) return read.error();
    TARN_ASSIGN_OR_RETURN(base::Bytes fresh, RandBytes(nacl::kKeySize));
    const size_t slash = keyPath_.rfind('/');
    // A bare file name, or one right under the root, has no folder to make.
    if (slash != std::string::npos && slash > 0) {
      TARN_RETURN_IF_ERROR(ioutil::MkdirAll(keyPath_.substr(0, slash), 0700));
    }
    base::Error err = ioutil::WriteFile(keyPath_, fresh.span(), 0600);
    base::SecretBuffer key(fresh.span());
    // Wiped before the error is looked at, so a failed write does not skip it.
    base::SecureWipe(fresh.data(), fresh.size());
    if (err) return err;
    return key;
  }

  std::string keyPath_;
};

}  // namespace

std::shared_ptr<DataProtector> PlatformDataProtector(std::string keyPath) {
  return std::make_shared<BoxProtector>(std::move(keyPath));
}

}  // namespace libob
