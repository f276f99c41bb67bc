/*
 * Puts a span-based interface over libsodium's secretbox, box, X25519 base point, SHA-256 and
 * HMAC-SHA-256 calls. Each exported function runs Init first and then hands raw pointers to the
 * library, with sealed output sized by kOverhead. Opening reports short or unauthentic input as an
 * empty optional, sealing a box reports a refused public key as an error, and a short buffer for
 * sealing in place is fatal.
 */
#include "crypto/nacl/nacl.h"

#include <sodium.h>

#include "base/fatal.h"

namespace nacl {
namespace {

// libsodium picks its implementations once; every entry point goes through here.
void Init() {
  // The first call alone initialises the static, even when threads race for it. sodium_init
  // returns 1 when the library was already set up, so only a negative value counts as failure.
  static const bool ready = sodium_init() >= 0;
  if (!ready) base::Fatal("libsodium failed to initialise");
}

// The span types fix these sizes, but libsodium receives bare pointers; a constant that differed
// would make it read or write past a buffer.
static_assert(crypto_secretbox_KEYBYTES == kKeySize && crypto_secretbox_NONCEBYTES == kNonceSize &&
              crypto_secretbox_MACBYTES == kOverhead);
static_assert(crypto_box_PUBLICKEYBYTES == kKeySize && crypto_box_SECRETKEYBYTES == kKeySize &&
              crypto_box_NONCEBYTES == kNonceSize && crypto_box_MACBYTES == kOverhead);
static_assert(crypto_box_BEFORENMBYTES == kKeySize && crypto_hash_sha256_BYTES == kDigestSize);

}  // namespace

base::Bytes SecretBoxSeal(std::span<const uint8_t> message, Nonce nonce, Key key) {
  Init();
  base::Bytes out(kOverhead + message.size(), 0);
  crypto_secretbox_easy(out.data(), message.data(), message.size(), nonce.data(), key.data());
  return out;
}

void SecretBoxSealInPlace(std::span<uint8_t> box, Nonce nonce, Key key) {
  Init();
  // Has to come before the subtraction below: for 15 bytes, 15 - 16 would wrap to a huge size_t
  // length.
  if (box.size() < kOverhead) base::Fatal("secretbox: a box too short for its authenticator");
  uint8_t* message = box.data() + kOverhead;
  // Source and target are the same bytes, an overlap libsodium allows. The authenticator goes to
  // the first 16 bytes, which gives the layout of SecretBoxSeal.
  crypto_secretbox_detached(message, box.data(), message, box.size() - kOverhead, nonce.data(), key.data());
}

std::optional<base::Bytes> SecretBoxOpen(std::span<const uint8_t> sealed, Nonce nonce, Key key) {
  Init();
  // Exactly 16 bytes pass this check and stand for an empty message.
  if (sealed.size() < kOverhead) return std::nullopt;
  base::Bytes out(sealed.size() - kOverhead, 0);
  if (crypto_secretbox_open_easy(out.data(), sealed.data(), sealed.size(), nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return out;
}

base::Result<base::Bytes> BoxSeal(std::span<const uint8_t> message, Nonce nonce, Key peer_public,
                                  Key own_private) {
  Init();
  base::Bytes out(kOverhead + message.size(), 0);
  if (crypto_box_easy(out.data(), message.data(), message.size(), nonce.data(), peer_public.data(),
                      own_private.data()) != 0) {
    return base::NewError("box: the public key is of small order");
  }
  return out;
}

std::optional<base::Bytes> BoxOpen(std::span<const uint8_t> sealed, Nonce nonce, Key peer_public,
                                   Key own_private) {
  Init();
  if (sealed.size() < kOverhead) return std::nullopt;
  base::Bytes out(sealed.size() - kOverhead, 0);
  if (crypto_box_open_easy(out.data(), sealed.data(), sealed.size(), nonce.data(), peer_public.data(),
                           own_private.data()) != 0) {
    return std::nullopt;
  }
  return out;
}

std::array<uint8_t, kKeySize> PublicKeyOf(Key private_key) {
  Init();
  std::array<uint8_t, kKeySize> out{};
  // Fails only for a result of all zeros, which the base point never gives.
  crypto_scalarmult_base(out.data(), private_key.data());
  return out;
}

Digest Sha256(std::span<const uint8_t> data) {
  Init();
  Digest out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Digest HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Init();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, data.data(), data.size());
  Digest out{};
  crypto_auth_hmacsha256_final(&state, out.data());
  // The state is derived from the key. A plain memset just before the return could be optimised
  // away; sodium_memzero is not.
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace nacl
