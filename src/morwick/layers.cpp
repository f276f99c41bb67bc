/*
 * Supplies the stream ciphers, MACs and key derivation of the passphrase cipher on top of Nettle,
 * libsodium and the local Keccak-512. The three ciphers XOR a keystream into the data in place, so
 * the same call encrypts and decrypts. The MACs take their message as a list of parts and hash
 * them in order as one. Cipher contexts, the HMAC-SHA-512 context and the key pads are wiped
 * before their function returns, and the two functions that use libsodium initialise it first.
 */
#include "morwick/layers.h"

#include <nettle/aes.h>
#include <nettle/ctr.h>
#include <nettle/hmac.h>
#include <nettle/twofish.h>
#include <sodium.h>

#include <array>

#include "base/fatal.h"
#include "base/nullable.h"
#include "morwick/sha3/keccak.h"

namespace morwick {

namespace {

// The static is set once, even with several threads arriving together. sodium_init gives 0 the
// first time and 1 when it was already done, so only a negative result is fatal.
void initSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) base::Fatal("libsodium failed to initialise");
}

// ctr_crypt advances the counter it is given, so it works on a copy and the caller's IV stays as
// it was. The length need not be a multiple of 16: 20 bytes use one whole keystream block and 4
// bytes of the next.
template <typename Ctx>
void ctrInPlace(const Ctx& ctx, nettle_cipher_func* encrypt, std::span<const uint8_t, 16> iv,
                std::span<uint8_t> data) {
  std::array<uint8_t, 16> counter;
  std::copy(iv.begin(), iv.end(), counter.begin());
  ctr_crypt(&ctx, encrypt, 16, counter.data(), data.size(), data.data(), data.data());
}

// Nettle's typed function does not have the signature ctr_crypt expects, and calling it through a
// cast function pointer would be undefined. The context behind the pointer must be an aes256_ctx.
void aes256Block(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
  aes256_encrypt(static_cast<const aes256_ctx*>(ctx), length, dst, src);
}

void twofishBlock(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
  twofish_encrypt(static_cast<const twofish_ctx*>(ctx), length, dst, src);
}

}  // namespace

void AES256CTR(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv, std::span<uint8_t> data) {
  aes256_ctx ctx;
  // Counter mode runs the block cipher forwards in both directions, so no decryption key schedule
  // is needed.
  aes256_set_encrypt_key(&ctx, key.data());
  ctrInPlace(ctx, aes256Block, iv, data);
  base::SecureWipe(&ctx, sizeof(ctx));
}

void TwofishCTR(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv, std::span<uint8_t> data) {
  twofish_ctx ctx;
  twofish256_set_key(&ctx, key.data());
  ctrInPlace(ctx, twofishBlock, iv, data);
  base::SecureWipe(&ctx, sizeof(ctx));
}

void XSalsa20(std::span<const uint8_t, 32> key, std::span<const uint8_t, 24> nonce, std::span<uint8_t> data) {
  initSodium();
  // An empty span may carry a null pointer, and there is nothing to XOR.
  if (data.empty()) return;
  crypto_stream_xsalsa20_xor(data.data(), data.data(), data.size(), nonce.data(), key.data());
}

void HMACSHA512(std::span<const uint8_t> key, std::span<const std::span<const uint8_t>> parts,
                std::span<uint8_t, 64> out) {
  hmac_sha512_ctx ctx;
  hmac_sha512_set_key(&ctx, key.size(), key.data());
  // Where the parts are split does not matter: "ab" and "c" give the same MAC as "abc".
  for (std::span<const uint8_t> part : parts) hmac_sha512_update(&ctx, part.size(), part.data());
  hmac_sha512_digest(&ctx, out.size(), out.data());
  base::SecureWipe(&ctx, sizeof(ctx));
}

// HMAC with Keccak-512's own block length, 72 bytes. Keys longer than a block
// are hashed first, as HMAC prescribes; the cipher's keys are 48 bytes.
void HMACKeccak512(std::span<const uint8_t> key, std::span<const std::span<const uint8_t>> parts,
                   std::span<uint8_t, 64> out) {
  // The zeros are the padding HMAC needs: a 48-byte key is followed by 24 of them, a hashed long
  // key by 8.
  std::array<uint8_t, sha3::kKeccak512BlockSize> block{};
  if (key.size() > block.size()) {
    sha3::Keccak512 h;
    h.Write(key);
    std::array<uint8_t, sha3::kKeccak512Size> d = h.Digest();
    std::copy(d.begin(), d.end(), block.begin());
    base::SecureWipe(d.data(), d.size());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::array<uint8_t, sha3::kKeccak512BlockSize> pad;
  for (size_t i = 0; i < block.size(); ++i) pad[i] = block[i] ^ 0x36;
  sha3::Keccak512 inner;
  inner.Write(pad);
  for (std::span<const uint8_t> part : parts) inner.Write(part);
  std::array<uint8_t, sha3::kKeccak512Size> inner_digest = inner.Digest();
  // The second pad is made from the untouched key block, not from the first pad.
  for (size_t i = 0; i < block.size(); ++i) pad[i] = block[i] ^ 0x5c;
  sha3::Keccak512 outer;
  outer.Write(pad);
  outer.Write(inner_digest);
  std::array<uint8_t, sha3::kKeccak512Size> digest = outer.Digest();
  std::copy(digest.begin(), digest.end(), out.begin());
  // Either pad gives the key back by XOR with its constant, so both are wiped along with the
  // block.
  base::SecureWipe(block.data(), block.size());
  base::SecureWipe(pad.data(), pad.size());
}

base::Error Scrypt(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint64_t n, uint32_t r,
                   uint32_t p, std::span<uint8_t> out) {
  initSodium();
  // Stands in for the null pointer an empty span may have; its length is still passed as 0.
  static const uint8_t none = 0;
  const uint8_t* pw = password.empty() ? &none : password.data();
  const uint8_t* s = salt.empty() ? &none : salt.data();
  if (crypto_pwhash_scryptsalsa208sha256_ll(pw, password.size(), s, salt.size(), n, r, p, out.data(),
                                            out.size()) != 0) {
    return base::NewError("scrypt: key derivation failed");
  }
  return {};
}

}  // namespace morwick
