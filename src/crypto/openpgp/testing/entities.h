// Transferable keys built packet by packet from fixed key material, with
// signatures made by the library itself, for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crypto/openpgp/keys.h"
#include "crypto/openpgp/packet/public_key.h"
#include "crypto/openpgp/packet/testing/keys.h"

namespace openpgp::testing {

// The key flags the tests give their keys.
inline constexpr uint8_t kSign = KeyFlagSign;
inline constexpr uint8_t kCertify = KeyFlagCertify;
inline constexpr uint8_t kEncrypt = KeyFlagEncryptCommunications | KeyFlagEncryptStorage;

using packet::testing::Cat;
using packet::testing::Wire;

constexpr int64_t kKeyTime = packet::testing::kKeyTime;
constexpr int64_t kNow = kKeyTime + 100000;

inline packet::Config ConfigAt(int64_t unix) {
  packet::Config c;
  c.Time = [unix] { return base::Time::FromUnix(unix); };
  return c;
}

// An Ed25519 secret key from a 32-byte seed of one repeated byte.
inline std::shared_ptr<packet::PrivateKey> EdDSAKey(uint8_t seed_byte, bool subkey = false) {
  const Wire seed(32, seed_byte);
  const Wire bytes = packet::testing::Packet(
      subkey ? 7 : 5, Cat({packet::testing::EdDSAPublicBody(seed), {0},
                           packet::testing::Checksummed(packet::testing::Mpi(seed))}));
  return packet::testing::ReadAs<packet::PrivateKey>(bytes);
}

// The binary's one RSA key, as a primary key or a subkey.
inline std::shared_ptr<packet::PrivateKey> RSAKey(bool subkey = false) {
  return packet::testing::ReadAs<packet::PrivateKey>(packet::testing::RSASecretKeyPacket(subkey ? 7 : 5));
}

// What a new signature states besides its type.
struct SigSpec {
  int64_t created = kKeyTime;
  std::optional<uint8_t> flags;
  std::optional<uint32_t> key_lifetime;
  bool primary = false;
  bool issuer = true;
  std::optional<uint8_t> revocation_reason;
  // A designated revoker's fingerprint (of any length).
  std::optional<Wire> revoker;
  std::optional<Wire> issuer_fingerprint;
  // Sign with this key instead of the one the signature claims, to make a bad one.
  const packet::PrivateKey* forger = nullptr;
};

inline std::shared_ptr<packet::Signature> NewSig(packet::SignatureType type,
                                                 const packet::PrivateKey& signer,
                                                 const SigSpec& spec = {}) {
  auto sig = std::make_shared<packet::Signature>();
  sig->SigType = type;
  sig->PubKeyAlgo = signer.PubKeyAlgo;
  sig->Hash = hashes::Kind::kSHA256;
  sig->CreationTime = base::Time::FromUnix(spec.created);
  if (spec.issuer) sig->IssuerKeyId = signer.KeyId;
  if (spec.flags) {
    sig->FlagsValid = true;
    sig->FlagCertify = *spec.flags & KeyFlagCertify;
    sig->FlagSign = *spec.flags & KeyFlagSign;
    sig->FlagEncryptCommunications = *spec.flags & KeyFlagEncryptCommunications;
    sig->FlagEncryptStorage = *spec.flags & KeyFlagEncryptStorage;
  }
  sig->KeyLifetimeSecs = spec.key_lifetime;
  if (spec.primary) sig->IsPrimaryId = true;
  return sig;
}

// The bytes of a packet as it writes itself.
template <typename P>
Wire Bytes(P& p) {
  streams::BufferWriter w;
  EXPECT_FALSE(p.Serialize(w));
  return Wire(w.bytes().begin(), w.bytes().end());
}

inline Wire PublicPart(const packet::PublicKey& key) {
  streams::BufferWriter w;
  EXPECT_FALSE(key.packet::PublicKey::Serialize(w));
  return Wire(w.bytes().begin(), w.bytes().end());
}

inline Wire UserIdPacket(std::string_view id) {
  return packet::testing::Packet(13, packet::testing::Text(id));
}

// Signs sig over h. The subpackets that the library's signing does not write
// (reason for revocation, revocation key) are added by hand, for EdDSA keys.
inline void SignOver(packet::Signature& sig, hashes::Hash& h, const packet::PrivateKey& signer,
                     const SigSpec& spec) {
  const packet::PrivateKey& key = spec.forger ? *spec.forger : signer;
  std::vector<packet::outputSubpacket> extras;
  if (spec.revocation_reason) {
    extras.push_back({true, packet::reasonForRevocationSubpacket, false,
                      base::Bytes({*spec.revocation_reason})});
  }
  if (spec.revoker) {
    Wire contents = Cat({{0x80, packet::PubKeyAlgoEdDSA}, *spec.revoker});
    extras.push_back({true, packet::revocationKey, false, base::Bytes(contents)});
  }
  if (spec.issuer_fingerprint) {
    Wire contents = Cat({{4}, *spec.issuer_fingerprint});
    extras.push_back({true, packet::issuerFingerprint, false, base::Bytes(contents)});
  }
  if (extras.empty()) {
    EXPECT_FALSE(sig.Sign(h, &key, nullptr));
    return;
  }
  sig.outSubpackets = sig.buildSubpackets();
  for (packet::outputSubpacket& e : extras) sig.outSubpackets.push_back(std::move(e));
  base::Result<base::Bytes> digest = sig.signPrepareHash(h);
  ASSERT_TRUE(digest.ok());
  const auto& eddsa = std::get<std::shared_ptr<packet::EdDSAPrivateKey>>(key.Secret);
  base::Result<packet::EdDSAPrivateKey::Values> values = eddsa->Sign(*digest);
  ASSERT_TRUE(values.ok());
  sig.EdDSASigR = {values->R, static_cast<uint16_t>(8 * values->R.size())};
  sig.EdDSASigS = {values->S, static_cast<uint16_t>(8 * values->S.size())};
}

// A signature over a user ID of `key`, made by `signer`.
inline std::shared_ptr<packet::Signature> NewUserIdSig(std::string_view id,
                                                       const packet::PublicKey& key,
                                                       const packet::PrivateKey& signer,
                                                       packet::SignatureType type,
                                                       const SigSpec& spec = {}) {
  auto sig = NewSig(type, signer, spec);
  auto h = packet::userIdSignatureHash(id, key, sig->Hash);
  EXPECT_TRUE(h.ok());
  SignOver(*sig, **h, signer, spec);
  return sig;
}

inline Wire UserIdSig(std::string_view id, const packet::PublicKey& key,
                      const packet::PrivateKey& signer, packet::SignatureType type,
                      const SigSpec& spec = {}) {
  return Bytes(*NewUserIdSig(id, key, signer, type, spec));
}

// A signature over the primary key alone (key revocations, direct signatures).
inline Wire KeyOnlySig(const packet::PublicKey& key, const packet::PrivateKey& signer,
                       packet::SignatureType type, const SigSpec& spec = {}) {
  auto sig = NewSig(type, signer, spec);
  auto h = packet::keyRevocationHash(key, sig->Hash);
  EXPECT_TRUE(h.ok());
  SignOver(*sig, **h, signer, spec);
  return Bytes(*sig);
}

// A binding or revocation of `subkey` by `primary`. A binding that grants the
// sign flag carries the subkey's cross-signature, as the readers demand.
inline Wire SubkeySig(const packet::PrivateKey& primary, const packet::PrivateKey& subkey,
                      packet::SignatureType type, const SigSpec& spec = {}) {
  auto sig = NewSig(type, primary, spec);
  auto h = packet::keySignatureHash(primary, subkey, sig->Hash);
  EXPECT_TRUE(h.ok());
  SignOver(*sig, **h, primary, spec);
  if (sig->FlagSign) {
    auto cross = NewSig(packet::SigTypePrimaryKeyBinding, subkey, SigSpec{.created = spec.created});
    auto h2 = packet::keySignatureHash(primary, subkey, cross->Hash);
    EXPECT_TRUE(h2.ok());
    EXPECT_FALSE(cross->Sign(**h2, &subkey, nullptr));
    Wire body = Bytes(*cross);
    const size_t header = body[1] < 192 ? 2 : body[1] < 224 ? 3 : 6;
    body.erase(body.begin(), body.begin() + static_cast<ptrdiff_t>(header));
    // Unhashed, so that the signature made above stays good.
    sig->outSubpackets.push_back({false, packet::embeddedSignatureSubpacket, false, base::Bytes(body)});
  }
  return Bytes(*sig);
}

// A primary Ed25519 key (seed 0x42) with one positive self-certified user ID.
struct SimpleKey {
  std::shared_ptr<packet::PrivateKey> primary = EdDSAKey(0x42);
  std::string id = "Alice <alice@example.com>";

  Wire Public(const SigSpec& spec = {}) const {
    return Cat({PublicPart(*primary), UserIdPacket(id),
                UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert, spec)});
  }
};

inline base::Result<std::shared_ptr<Entity>> ReadEntityFrom(const Wire& bytes) {
  packet::Reader packets(packet::testing::Source(bytes));
  return ReadEntity(packets);
}

inline std::shared_ptr<Entity> MustReadEntity(const Wire& bytes) {
  base::Result<std::shared_ptr<Entity>> e = ReadEntityFrom(bytes);
  EXPECT_TRUE(e.ok()) << e.error().Message();
  return e.ok() ? *e : nullptr;
}

}  // namespace openpgp::testing
