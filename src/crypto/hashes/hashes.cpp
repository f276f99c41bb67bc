/*
 * Wraps OpenSSL's digests behind the Hash interface. New and Digest go by Available, whose table,
 * filled on first use, records the kinds that really initialise, so an unsupported kind is turned
 * away before an EvpHash is built. An EvpHash keeps one running context: Update feeds it, Sum
 * reads it without ending it, and Reset starts over.
 */
#include "crypto/hashes/hashes.h"

#include <openssl/evp.h>

#include <array>

#include "base/fatal.h"

namespace hashes {
namespace {

const EVP_MD* Algorithm(Kind kind) {
  switch (kind) {
    case Kind::kMD5: return EVP_md5();
    case Kind::kSHA1: return EVP_sha1();
    case Kind::kSHA224: return EVP_sha224();
    case Kind::kSHA256: return EVP_sha256();
    case Kind::kSHA384: return EVP_sha384();
    case Kind::kSHA512: return EVP_sha512();
    case Kind::kMD5SHA1: return EVP_md5_sha1();
    case Kind::kRIPEMD160: return EVP_ripemd160();
    default: return nullptr;
  }
}

class EvpHash : public Hash {
 public:
  explicit EvpHash(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) { Reset(); }
  ~EvpHash() override { EVP_MD_CTX_free(ctx_); }
  EvpHash(const EvpHash&) = delete;
  EvpHash& operator=(const EvpHash&) = delete;

  void Update(std::span<const uint8_t> data) override {
    // An empty span may hold a null pointer, and it would add nothing to the digest.
    if (!data.empty()) EVP_DigestUpdate(ctx_, data.data(), data.size());
  }
  base::Bytes Sum() const override {
    // Finalising ends a context, so it is done on a copy and more data can follow: Update, Sum,
    // Update, Sum gives the digest of the first part, then of both parts together.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, ctx_) != 1) base::Fatal("hash: copy failed");
    base::Bytes out(static_cast<size_t>(EVP_MD_get_size(md_)), 0);
    unsigned int n = 0;
    EVP_DigestFinal_ex(copy, out.data(), &n);
    EVP_MD_CTX_free(copy);
    return out;
  }
  void Reset() override {
    if (EVP_DigestInit_ex(ctx_, md_, nullptr) != 1) base::Fatal("hash: init failed");
  }
  size_t Size() const override { return static_cast<size_t>(EVP_MD_get_size(md_)); }
  size_t BlockSize() const override { return static_cast<size_t>(EVP_MD_get_block_size(md_)); }

 private:
  const EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

bool Works(const EVP_MD* md) {
  // A digest the provider does not load fails to initialise.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

// Answers from constants, even for a kind that Available denies. MD5SHA1 is the two digests end to
// end, 16 + 20 = 36.
size_t Size(Kind kind) {
  switch (kind) {
    case Kind::kMD5: return 16;
    case Kind::kSHA1: return 20;
    case Kind::kSHA224: return 28;
    case Kind::kSHA256: return 32;
    case Kind::kSHA384: return 48;
    case Kind::kSHA512: return 64;
    case Kind::kMD5SHA1: return 36;
    case Kind::kRIPEMD160: return 20;
    default: return 0;
  }
}

bool Available(Kind kind) {
  static const std::array<bool, 16> available = [] {
    std::array<bool, 16> table{};
    for (size_t i = 0; i < table.size(); ++i) {
      // A slot whose number matches no listed kind gets nullptr and stays false.
      const EVP_MD* md = Algorithm(static_cast<Kind>(i));
      table[i] = md != nullptr && Works(md);
    }
    return table;
  }();
  // The bound is tested first, as a Kind past the 16 slots would index outside the table.
  return static_cast<size_t>(kind) < available.size() && available[static_cast<size_t>(kind)];
}

std::unique_ptr<Hash> New(Kind kind) {
  if (!Available(kind)) return nullptr;
  return std::make_unique<EvpHash>(Algorithm(kind));
}

base::Bytes Digest(Kind kind, std::span<const uint8_t> data) {
  std::unique_ptr<Hash> h = New(kind);
  if (!h) base::Fatal("hashes: kind not available");
  h->Update(data);
  return h->Sum();
}

}  // namespace hashes
