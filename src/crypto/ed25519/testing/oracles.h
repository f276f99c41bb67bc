// libsodium and OpenSSL as reference implementations of Ed25519, for tests.
#pragma once

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ed25519::testing {

using Seed = std::array<uint8_t, 32>;
using Key32 = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;

// sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static runs it
// once even when several threads arrive together, as the oracle test's workers do.
inline void InitSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

struct Sodium {
  static Key32 PublicKey(const Seed& seed) {
    InitSodium();
    Key32 pk;
    std::array<uint8_t, 64> sk;
    // libsodium's 64-byte secret key is the seed followed by the public key; just the public key
    // is kept here.
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    return pk;
  }

  // Signs with a secret key of seed and public half as given.
  static Signature Sign(std::span<const uint8_t, 64> secret_key, std::span<const uint8_t> message) {
    InitSodium();
    Signature sig;
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key.data());
    return sig;
  }

  static Signature Sign(const Seed& seed, std::span<const uint8_t> message) {
    InitSodium();
    Key32 pk;
    std::array<uint8_t, 64> sk;
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    // sk has 64 bytes, so this picks the overload taking a full secret key and does not call
    // itself.
    return Sign(sk, message);
  }

  static bool Verify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
                     std::span<const uint8_t, 64> signature) {
    InitSodium();
    // libsodium returns 0 for a valid signature and -1 otherwise.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       public_key.data()) == 0;
  }
};

struct OpenSsl {
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
  using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

  static Key32 PublicKey(const Seed& seed) {
    // OpenSSL's raw Ed25519 private key is the 32-byte seed, without the public half.
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    Key32 pk{};
    size_t size = pk.size();
    // size goes in as the room in pk and comes out as the length written. A failure aborts, so a
    // broken oracle can't be taken for a disagreement.
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &size) != 1) std::abort();
    return pk;
  }

  static Signature Sign(const Seed& seed, std::span<const uint8_t> message) {
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    Context ctx(EVP_MD_CTX_new());
    Signature sig{};
    size_t size = sig.size();
    // The digest argument must be null for Ed25519, which does its own hashing, and the message
    // goes in whole through EVP_DigestSign because this algorithm has no piecewise update.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &size, message.data(), message.size()) != 1) {
      std::abort();
    }
    return sig;
  }

  static bool Verify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
                     std::span<const uint8_t, 64> signature) {
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                        public_key.size()));
    Context ctx(EVP_MD_CTX_new());
    // A public key that can't be loaded counts as a rejected signature, where Sign would abort.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
      return false;
    }
    // Only 1 means valid: a mismatch gives 0 and other errors may give a negative value, which
    // would read as true without the comparison.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
  }
};

}  // namespace ed25519::testing
