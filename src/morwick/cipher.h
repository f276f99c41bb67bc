// The passphrase cipher, version 3. A passphrase and a 16-byte salt are
// stretched with scrypt into two MAC keys and three cipher keys; the plaintext
// goes through XSalsa20, then Twofish-CTR, then AES-256-CTR, and is
// authenticated by HMAC-SHA-512 and HMAC-Keccak-512.
//
// Ciphertext: magic (4) | version (4, big-endian) | salt (16) | HMAC-SHA-512 (64)
// | HMAC-Keccak-512 (64) | AES IV (16) | Twofish IV (16) | XSalsa20 nonce (24) |
// body (n); both MACs cover everything but themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/nullable.h"
#include "base/result.h"
#include "base/secret_buffer.h"

namespace morwick {

inline constexpr std::array<uint8_t, 4> MagicBytes = {0x1c, 0x94, 0xd7, 0xde};
inline constexpr uint32_t Version = 3;
inline constexpr size_t IVLen = 16;
inline constexpr size_t SalsaIVLen = 24;
inline constexpr size_t SaltLen = 16;
inline constexpr size_t cipherKeyLen = 32;
inline constexpr size_t macKeyLen = 48;
inline constexpr size_t macLen = 64;
inline constexpr size_t TotalIVLen = SalsaIVLen + 2 * IVLen;
inline constexpr size_t DkLen = 3 * cipherKeyLen + 2 * macKeyLen;
inline constexpr size_t Overhead = TotalIVLen + 4 + 4 + SaltLen + 2 * macLen;

// The scrypt cost. Only tests pick a lower one, to run fast.
struct ScryptParams {
  uint64_t N;
  uint32_t r;
  uint32_t p;
};
inline constexpr ScryptParams kScryptParams = {32768, 8, 1};

// What DeriveKey gives: the cipher's own 192 bytes and the extra output after them.
struct DerivedKey {
  base::SecretBuffer key;
  base::SecretBuffer extra;
};

// One cipher per passphrase and salt, for one task at a time. The salt is made
// on first use when none is given; the derived key is cached from its first
// derivation on and depends only on the salt the cipher had then.
class Cipher {
 public:
  Cipher(std::span<const uint8_t> passphrase, base::Bytes salt, ScryptParams params);
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Overwrites the passphrase and the cached key with zeros; the salt stays.
  void Scrub();
  // Keeps the first 16 bytes; "need salt of at least 16 bytes" for fewer.
  base::Error SetSalt(std::span<const uint8_t> salt);
  // The salt, made from the secure random source when the cipher has none.
  base::Result<base::Bytes> GetSalt();
  // The first DkLen bytes of the key and everything after them (at least
  // `extra` bytes); derives when no key of DkLen + extra bytes is cached.
  base::Result<DerivedKey> DeriveKey(size_t extra);
  base::Result<base::Bytes> Encrypt(std::span<const uint8_t> plaintext);
  base::Result<base::SecretBuffer> Decrypt(std::span<const uint8_t> ciphertext);

 private:
  base::Error deriveIfShort(size_t length);

  base::SecretBuffer passphrase_;
  base::Bytes salt_;  // null until known
  base::SecretBuffer derived_key_;
  ScryptParams params_;
};

// A cipher over the passphrase (copied) and a salt that is absent (null) or
// exactly 16 bytes; "Need a salt of size 16" otherwise. Derives nothing yet.
base::Result<std::unique_ptr<Cipher>> NewCipher(std::span<const uint8_t> passphrase, const base::Bytes& salt);
// The same at another scrypt cost; for tests.
base::Result<std::unique_ptr<Cipher>> NewCipherWithCost(std::span<const uint8_t> passphrase,
                                                        const base::Bytes& salt, ScryptParams params);

}  // namespace morwick
