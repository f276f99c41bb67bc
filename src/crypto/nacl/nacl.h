// NaCl's authenticated encryption: secretbox (XSalsa20 with a Poly1305
// authenticator under a shared key) and box (the same under a Curve25519
// agreement), with the digests that go with them. Sealed bytes are the
// 16-byte authenticator followed by the ciphertext, as every NaCl peer writes
// them. No key material is drawn here: callers bring their own randomness.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/nullable.h"
#include "base/result.h"

namespace nacl {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kOverhead = 16;
inline constexpr size_t kDigestSize = 32;

using Key = std::span<const uint8_t, kKeySize>;
using Nonce = std::span<const uint8_t, kNonceSize>;
using Digest = std::array<uint8_t, kDigestSize>;

// The message sealed under the key: kOverhead + message.size() bytes.
base::Bytes SecretBoxSeal(std::span<const uint8_t> message, Nonce nonce, Key key);
// The same seal made where the message lies: `box` is kOverhead bytes for the
// authenticator followed by the message, which becomes the ciphertext.
void SecretBoxSealInPlace(std::span<uint8_t> box, Nonce nonce, Key key);
// The message, or nothing when the bytes were not sealed under this key and nonce.
std::optional<base::Bytes> SecretBoxOpen(std::span<const uint8_t> sealed, Nonce nonce, Key key);

// The message sealed from our private key to the peer's public key. Fails on a
// public key of small order, with which the agreement gives no secret.
base::Result<base::Bytes> BoxSeal(std::span<const uint8_t> message, Nonce nonce, Key peer_public,
                                  Key own_private);
// The message, or nothing when it does not open (wrong keys, altered bytes, or
// a peer key of small order).
std::optional<base::Bytes> BoxOpen(std::span<const uint8_t> sealed, Nonce nonce, Key peer_public,
                                   Key own_private);

// The Curve25519 public key of a private key (X25519 with the base point).
std::array<uint8_t, kKeySize> PublicKeyOf(Key private_key);

Digest Sha256(std::span<const uint8_t> data);
Digest HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace nacl
