/*
 * Computes SHA-256 and HMAC-SHA-256 through OpenSSL and checks a given hash against a freshly
 * computed one. A failed digest goes to base::Fatal, so neither digest function has an error to
 * return, while a hash that fails verification comes back as an ordinary error.
 */
#include "tarnhash/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/fatal.h"
#include "base/nullable.h"
#include "tarnhash/errors.h"

namespace tarnhash::internal {
namespace {

// The fetched algorithm is never freed, so the pointer stays good for every later call.
const EVP_MD* Algorithm() {
  // Fetched once: looking the algorithm up costs more than hashing a short input.
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) base::Fatal("tarnhash: SHA-256 is not available");
  return md;
}

// OpenSSL wants a pointer even for no bytes.
const uint8_t* DataOf(std::span<const uint8_t> s) {
  static const uint8_t kNothing = 0;
  return s.empty() ? &kNothing : s.data();
}

}  // namespace

RawDefaultHash Sha256(std::span<const uint8_t> data) {
  RawDefaultHash out;
  unsigned int size = 0;
  if (EVP_Digest(DataOf(data), data.size(), out.data(), &size, Algorithm(), nullptr) != 1 || size != out.size()) {
    base::Fatal("tarnhash: SHA-256 failed");
  }
  return out;
}

RawDefaultHash HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  RawDefaultHash out;
  unsigned int size = 0;
  if (HMAC(Algorithm(), DataOf(key), static_cast<int>(key.size()), DataOf(data), data.size(), out.data(), &size) ==
          nullptr ||
      size != out.size()) {
    base::Fatal("tarnhash: HMAC-SHA-256 failed");
  }
  return out;
}

// The length is checked before the type byte is read, and both before compute runs, so an unknown
// type is refused without hashing the data. An error from compute is passed on as it is.
base::Error VerifyWith(const Hash& h, const std::function<base::Result<Hash>()>& compute) {
  if (!h.IsValid()) return base::Wrap(InvalidHashError(h));
  const HashType type = static_cast<HashType>(h.bytes()[0]);
  if (type != SHA256Hash) return base::Wrap(UnknownHashTypeError(type));
  base::Result<Hash> expected = compute();
  if (!expected.ok()) return expected.error();
  if (!base::ConstantTimeEqual(expected->bytes(), h.bytes())) return base::Wrap(HashMismatchError(*expected, h));
  return {};
}

}  // namespace tarnhash::internal
