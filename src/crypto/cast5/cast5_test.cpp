/*
 * Tests CAST5 with the vectors of RFC 2144, in-place use, rejected key lengths and random
 * comparisons with OpenSSL. Ciphers are made through NewCipher, so these tests cover the key
 * schedule together with the rounds.
 */
#include "crypto/cast5/cast5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>
#include <vector>

#include "crypto/ed25519/testing/hex.h"

namespace cast5 {
namespace {

using ed25519::testing::Hex;

// Encrypts one 8-byte block under a fresh cipher. The result is dereferenced unchecked, so the key
// must be 16 bytes.
std::vector<uint8_t> Encrypt(std::span<const uint8_t> key, std::span<const uint8_t> block) {
  std::shared_ptr<const Cipher> c = *NewCipher(key);
  std::vector<uint8_t> out(8);
  c->Encrypt(out.data(), block.data());
  return out;
}

TEST(CAST5Test, RFC2144Vector) {
  const auto key = Hex("0123456712345678234567893456789a");
  const auto plain = Hex("0123456789abcdef");
  EXPECT_EQ(Encrypt(key, plain), Hex("238b4fe5847e44b2"));
  std::shared_ptr<const Cipher> c = *NewCipher(key);
  std::vector<uint8_t> back(8);
  const auto cipher = Hex("238b4fe5847e44b2");
  c->Decrypt(back.data(), cipher.data());
  EXPECT_EQ(back, plain);
}

TEST(CAST5Test, InPlace) {
  const auto key = Hex("0123456712345678234567893456789a");
  auto block = Hex("0123456789abcdef");
  std::shared_ptr<const Cipher> c = *NewCipher(key);
  // This works because Encrypt loads both halves of the block before it stores anything.
  c->Encrypt(block.data(), block.data());
  EXPECT_EQ(block, Hex("238b4fe5847e44b2"));
}

TEST(CAST5Test, KeySizes) {
  // CAST-128 itself allows keys from 40 to 128 bits, but this implementation takes 16 bytes only,
  // so 5 and 15 fail as well as 24.
  for (size_t n : {5u, 15u, 24u}) {
    EXPECT_EQ(NewCipher(std::vector<uint8_t>(n)).error().Message(), "CAST5: keys must be 16 bytes");
  }
}

// The maintenance test of RFC 2144 appendix B.2: a million encryptions.
TEST(CAST5Test, MaintenanceTest) {
  auto a = Hex("0123456712345678234567893456789a");
  auto b = a;
  for (int i = 0; i < 1000000; ++i) {
    // The order matters: a is encrypted under the current b, then b under the a just produced.
    // Each value is two independent blocks, so a pass costs two key schedules and four block
    // encryptions.
    std::shared_ptr<const Cipher> cb = *NewCipher(b);
    cb->Encrypt(a.data(), a.data());
    cb->Encrypt(a.data() + 8, a.data() + 8);
    std::shared_ptr<const Cipher> ca = *NewCipher(a);
    ca->Encrypt(b.data(), b.data());
    ca->Encrypt(b.data() + 8, b.data() + 8);
  }
  EXPECT_EQ(a, Hex("eea9d0a249fd3ba6b3436fb89d6dca92"));
  EXPECT_EQ(b, Hex("b2c95eb00c31ad7180ac05b8e83d696e"));
}

// Against the platform's legacy implementation, when its provider loads.
TEST(CAST5Test, AgreesWithThePlatform) {
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one, so
  // that is loaded by name too.
  OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  EVP_CIPHER* algorithm = EVP_CIPHER_fetch(nullptr, "CAST5-ECB", nullptr);
  if (algorithm == nullptr) GTEST_SKIP() << "the platform's legacy provider is not available";
  // The fixed seed repeats the same 300 pairs on each run, so the index printed on failure
  // identifies the case.
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> key(16), block(8), expected(8);
    for (auto& x : key) x = static_cast<uint8_t>(rng());
    for (auto& x : block) x = static_cast<uint8_t>(rng());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, algorithm, key.data(), nullptr, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, expected.data(), &n, block.data(), 8);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(Encrypt(key, block), expected) << i;
  }
  EVP_CIPHER_free(algorithm);
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(deflt);
}

}  // namespace
}  // namespace cast5
