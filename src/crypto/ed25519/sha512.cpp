#include "crypto/ed25519/sha512.h"

#include <openssl/evp.h>

#include <memory>

#include "base/fatal.h"

namespace ed25519 {
namespace {

const EVP_MD* Algorithm() {
  // Fetched once: looking the algorithm up costs more than hashing a short input.
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  if (md == nullptr) base::Fatal("ed25519: SHA-512 is not available");
  return md;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

void Sha512(std::initializer_list<std::span<const uint8_t>> parts, std::span<uint8_t, 64> digest) {
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), Algorithm(), nullptr) == 1;
  for (const auto& part : parts) {
    ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  }
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) == 1 && size == digest.size();
  // Only memory exhaustion makes a digest fail; there is no answer to give then.
  if (!ok) base::Fatal("ed25519: SHA-512 failed");
}

}  // namespace ed25519
