/*
 * Makes Ed25519 keys, signs and verifies. A private key is the seed followed by the public key,
 * and signing hashes the seed again to get the scalar a and the nonce prefix. Sign and Verify must
 * hash R, the public key and the message in the same order, since both derive the challenge k from
 * that hash. A key of the wrong length is fatal, while a bad signature just gives false.
 */
#include "crypto/ed25519/ed25519.h"

#include <array>

#include "base/fatal.h"
#include "crypto/ed25519/sha512.h"
#include "crypto/edwards25519/field_element.h"
#include "crypto/edwards25519/group_element.h"
#include "crypto/edwards25519/scalar.h"
#include "crypto/edwards25519/scalar_mult.h"

namespace ed25519 {
namespace {

using edwards25519::ExtendedGroupElement;
using edwards25519::ProjectiveGroupElement;

void CheckPrivateKeyLength(const PrivateKey& key) {
  if (key.size() != kPrivateKeySize) {
    base::Fatal("ed25519: bad private key length: " + std::to_string(key.size()));
  }
}

// The secret scalar a and the nonce prefix: SHA-512 of the seed, with its first
// half clamped.
void ExpandSeed(std::span<const uint8_t, kSeedSize> seed, Secret<64>& expanded) {
  Sha512({seed}, expanded.bytes);
  // 248 clears the low three bits, so a is a multiple of 8; the next two lines clear bit 255 and
  // set bit 254. A first byte of 0x5f becomes 0x58.
  expanded.bytes[0] &= 248;
  expanded.bytes[31] &= 127;
  expanded.bytes[31] |= 64;
}

void PublicFromSeed(std::span<const uint8_t, kSeedSize> seed,
                    std::span<uint8_t, kPublicKeySize> public_key) {
  Secret<64> expanded;
  ExpandSeed(seed, expanded);
  ExtendedGroupElement A;
  GeScalarMultBase(A, std::span<const uint8_t, 32>(expanded.bytes.data(), 32));
  A.ToBytes(public_key);
}

}  // namespace

base::Result<KeyPair> GenerateKey(entropy::Source* rand) {
  // A null source selects the system's entropy.
  entropy::Source& source = rand != nullptr ? *rand : entropy::System();
  Secret<kPrivateKeySize> key;
  std::span<uint8_t, kSeedSize> seed(key.bytes.data(), kSeedSize);
  TARN_RETURN_IF_ERROR(entropy::ReadFull(source, seed));
  // Both spans view key.bytes, so filling the seed and then this half builds the private key in
  // place.
  std::span<uint8_t, kPublicKeySize> public_half(key.bytes.data() + kSeedSize, kPublicKeySize);
  PublicFromSeed(seed, public_half);
  return KeyPair{PublicKey(public_half), PrivateKey(key.bytes)};
}

base::Bytes Sign(const PrivateKey& private_key, std::span<const uint8_t> message) {
  CheckPrivateKeyLength(private_key);
  const std::span<const uint8_t, kSeedSize> seed(private_key.bytes().data(), kSeedSize);
  const std::span<const uint8_t> public_half = private_key.bytes().subspan(kSeedSize);

  Secret<64> expanded;
  ExpandSeed(seed, expanded);
  const std::span<const uint8_t, 32> a(expanded.bytes.data(), 32);
  const std::span<const uint8_t> prefix(expanded.bytes.data() + 32, 32);

  // The nonce comes from the secret prefix and the message, not from a random source, so signing
  // the same message twice gives the same bytes. Two different messages signed with one r would
  // reveal a.
  Secret<64> nonce_hash;
  Sha512({prefix, message}, nonce_hash.bytes);
  Secret<32> r;
  edwards25519::ScReduce(r.bytes, nonce_hash.bytes);

  base::Bytes signature(kSignatureSize, 0);
  const std::span<uint8_t, 32> R_bytes(signature.data(), 32);
  const std::span<uint8_t, 32> S_bytes(signature.data() + 32, 32);
  ExtendedGroupElement R;
  edwards25519::GeScalarMultBase(R, r.bytes);
  R.ToBytes(R_bytes);

  std::array<uint8_t, 64> challenge_hash;
  Sha512({R_bytes, public_half, message}, challenge_hash);
  std::array<uint8_t, 32> k;
  edwards25519::ScReduce(k, challenge_hash);
  // S = k·a + r modulo the group order, the relation Verify tests.
  edwards25519::ScMulAdd(S_bytes, k, a, r.bytes);
  return signature;
}

bool Verify(const PublicKey& public_key, std::span<const uint8_t> message,
            std::span<const uint8_t> signature) {
  if (public_key.size() != kPublicKeySize) {
    base::Fatal("ed25519: bad public key length: " + std::to_string(public_key.size()));
  }
  if (signature.size() != kSignatureSize) return false;
  if ((signature[63] & 224) != 0) return false;

  ExtendedGroupElement A;
  if (!A.FromBytes(std::span<const uint8_t, 32>(public_key.bytes().data(), 32))) return false;
  // T stands for the product x·y, so negating x means negating T as well; changing X alone would
  // leave coordinates that name no point.
  edwards25519::FeNeg(A.X, A.X);
  edwards25519::FeNeg(A.T, A.T);

  const std::span<const uint8_t> R_bytes = signature.first(32);
  std::array<uint8_t, 64> challenge_hash;
  Sha512({R_bytes, public_key.bytes(), message}, challenge_hash);
  std::array<uint8_t, 32> k;
  edwards25519::ScReduce(k, challenge_hash);

  // Computes S·B − k·A, which equals r·B when S = r + k·a. Variable time is acceptable because
  // every input is public.
  ProjectiveGroupElement R_check;
  edwards25519::GeDoubleScalarMultVartime(R_check, k, A,
                                          std::span<const uint8_t, 32>(signature.data() + 32, 32));
  std::array<uint8_t, 32> encoded;
  R_check.ToBytes(encoded);
  // Compares encodings, not points, so an R that spells the right point in another way fails.
  return base::ConstantTimeEqual(encoded, R_bytes);
}

std::any PrivateKey::Public() const {
  // Without this check, subspan could start past the end of a short key.
  CheckPrivateKeyLength(*this);
  return PublicKey(bytes().subspan(kSeedSize));
}

base::Result<base::Bytes> PrivateKey::Sign(entropy::Source* rand, std::span<const uint8_t> message,
                                           const signer::Opts& opts) const {
  // The message must come unhashed, because signing hashes it itself. rand stays unused, as the
  // nonce is derived.
  if (opts.hash != signer::Hash::kNone) return HashedMessageError{};
  return ed25519::Sign(*this, message);
}

}  // namespace ed25519
