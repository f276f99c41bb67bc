/*
 * Checks key lookup and key choice on entities that are first written out as packets and then read
 * back, so parsing is exercised along with the queries. Built gathers the packet bytes in call
 * order, and Ring parses them into a one-entity list that the tests query. Packet order matters:
 * an entity's revocation goes before its subkeys, and a subkey's revocation follows its binding.
 * States that the builder does not write, such as a locked secret key, are set on the parsed
 * entity afterwards.
 */
#include <gtest/gtest.h>

#include "crypto/openpgp/keys.h"
#include "crypto/openpgp/testing/entities.h"

namespace openpgp {
namespace {

using testing::Cat;
using testing::SigSpec;
using testing::Wire;

using testing::kSign;
using testing::kCertify;
using testing::kEncrypt;

// An entity of an Ed25519 primary key and the given subkeys, read back from
// its packets.
struct Built {
  // SigningKey calls EdDSAKey with this same argument to learn the primary's ID, so the two must
  // change together.
  std::shared_ptr<packet::PrivateKey> primary = testing::EdDSAKey(0x42);
  Wire bytes;

  // With secret set, the primary is written with its secret part, otherwise only its public part.
  // The primary signs its own user ID, and self shapes that signature, for example its flags or
  // lifetime.
  explicit Built(bool secret, const SigSpec& self = {}, std::string_view id = "Alice") {
    bytes = Cat({secret ? testing::Bytes(*primary) : testing::PublicPart(*primary),
                 testing::UserIdPacket(id),
                 testing::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert, self)});
  }
  Built& Identity(std::string_view id, const SigSpec& self) {
    bytes = Cat({bytes, testing::UserIdPacket(id),
                 testing::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert, self)});
    return *this;
  }
  // Here secret applies to this subkey alone, so a secret primary can carry a public-only subkey.
  // The revocation written for revoked states no reason; a test that needs one appends its own
  // packet.
  Built& Subkey(const packet::PrivateKey& sub, bool secret, const SigSpec& binding,
                bool revoked = false) {
    bytes = Cat({bytes, secret ? testing::Bytes(sub) : testing::PublicPart(sub),
                 testing::SubkeySig(*primary, sub, packet::SigTypeSubkeyBinding, binding)});
    if (revoked) {
      bytes = Cat({bytes, testing::SubkeySig(*primary, sub, packet::SigTypeSubkeyRevocation)});
    }
    return *this;
  }
  // A key revocation; it must come before the subkeys, whose readers take
  // only subkey signatures.
  Built& Revoked() {
    bytes = Cat({bytes, testing::KeyOnlySig(*primary, *primary, packet::SigTypeKeyRevocation)});
    return *this;
  }
  // Parses the bytes anew on each call, so a change made to one returned entity does not reach
  // another.
  EntityList Ring() const {
    EntityList list;
    list.entities.push_back(testing::MustReadEntity(bytes));
    return list;
  }
};

// Keeps the order of the keys, so comparing the result checks order as well as membership.
std::vector<uint64_t> Ids(const std::vector<Key>& keys) {
  std::vector<uint64_t> ids;
  for (const Key& k : keys) ids.push_back(k.PublicKey->KeyId);
  return ids;
}

TEST(KeyRingTest, KeysByIdMatchesIdAndFingerprint) {
  auto sub = testing::EdDSAKey(0x44, true);
  const EntityList ring = Built(false).Subkey(*sub, false, {.flags = kEncrypt}).Ring();
  const auto& e = ring[0];
  const Fingerprint fp = e->PrimaryKey->Fingerprint;
  Fingerprint wrong = fp;
  // One flipped bit in the last of the 20 bytes is enough. The ID passed along still matches, so
  // only the fingerprint comparison can turn this lookup away.
  wrong[19] ^= 1;
  EXPECT_EQ(Ids(ring.KeysById(e->PrimaryKey->KeyId, nullptr)), std::vector<uint64_t>{e->PrimaryKey->KeyId});
  EXPECT_EQ(ring.KeysById(e->PrimaryKey->KeyId, &fp).size(), 1u);
  EXPECT_TRUE(ring.KeysById(e->PrimaryKey->KeyId, &wrong).empty());
  EXPECT_TRUE(ring.KeysById(e->PrimaryKey->KeyId + 1, nullptr).empty());

  const std::vector<Key> subkeys = ring.KeysById(sub->KeyId, nullptr);
  ASSERT_EQ(subkeys.size(), 1u);
  // This compares pointers: a subkey is governed by its binding signature, the very object the
  // entity holds, and not by a self-signature on an identity.
  EXPECT_EQ(subkeys[0].SelfSignature, e->Subkeys[0].Sig);
  EXPECT_EQ(subkeys[0].Entity, e.get());
  // The subkey was written in public form, so there is no secret half to return.
  EXPECT_EQ(subkeys[0].PrivateKey, nullptr);
}

TEST(KeyRingTest, KeysByIdTakesThePrimaryIdentitysSelfSignature) {
  // B is in the middle both in packet order and in the map's name order, so taking simply the
  // first or the last identity would fail this test.
  const EntityList ring = Built(false, {}, "A").Identity("B", {.primary = true}).Identity("C", {}).Ring();
  const auto& e = ring[0];
  const std::vector<Key> keys = ring.KeysById(e->PrimaryKey->KeyId, nullptr);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].SelfSignature, e->Identities.at("B")->SelfSignature);
  EXPECT_EQ(e->primaryIdentity()->Name, "B");
}

TEST(KeyRingTest, KeysByIdUsage) {
  auto sub = testing::EdDSAKey(0x44, true);
  auto signing_sub = testing::EdDSAKey(0x45, true);
  auto rsa_sub = testing::RSAKey(true);
  const EntityList ring = Built(false)
                              .Subkey(*sub, false, {.flags = kEncrypt})
                              .Subkey(*signing_sub, false, {.flags = kSign})
                              .Subkey(*rsa_sub, false, {})
                              .Ring();
  // Read from the parsed entity, so the table looks up the ID a reader would see.
  const uint64_t primary = ring[0]->PrimaryKey->KeyId;

  // The RSA primary key of an old key may do everything.
  auto rsa_primary = testing::RSAKey();
  // Built makes only Ed25519 primaries, so this entity is put together by hand.
  EntityList rsa_ring;
  rsa_ring.entities.push_back(testing::MustReadEntity(
      Cat({testing::PublicPart(*rsa_primary), testing::UserIdPacket("R"),
           testing::UserIdSig("R", *rsa_primary, *rsa_primary, packet::SigTypePositiveCert)})));

  const EntityList revoked = Built(false).Revoked().Subkey(*sub, false, {.flags = kEncrypt}).Ring();
  const EntityList revoked_sub = Built(false).Subkey(*sub, false, {.flags = kEncrypt}, true).Ring();
  // A usage of 0 asks for no particular flag, which separates keys that are withheld altogether
  // from keys that merely lack a flag. The cases point at the lists above, which must outlive the
  // table.
  struct Case {
    const char* name;
    const EntityList* ring;
    uint64_t id;
    uint8_t usage;
    size_t found;
  } cases[] = {
      {"any usage", &ring, sub->KeyId, 0, 1},
      {"encryption subkey for encryption", &ring, sub->KeyId, KeyFlagEncryptStorage, 1},
      {"encryption subkey for signing", &ring, sub->KeyId, kSign, 0},
      {"signing subkey for signing", &ring, signing_sub->KeyId, kSign, 1},
      {"all bits must be present", &ring, signing_sub->KeyId, kSign | kCertify, 0},
      {"Ed25519 primary without flags signs", &ring, primary, kSign, 1},
      {"Ed25519 primary without flags does not encrypt", &ring, primary, KeyFlagEncryptStorage, 0},
      {"RSA subkey without flags", &ring, rsa_sub->KeyId, kSign, 0},
      {"RSA subkey without flags, any usage", &ring, rsa_sub->KeyId, 0, 1},
      {"RSA primary without flags", &rsa_ring, rsa_primary->KeyId, kSign | kEncrypt | kCertify, 1},
      {"a revoked entity's primary", &revoked, revoked[0]->PrimaryKey->KeyId, 0, 0},
      {"a revoked entity's subkey", &revoked, sub->KeyId, 0, 0},
      // A revocation has no reason here, so only its missing flags count.
      {"a revoked subkey without reason", &revoked_sub, sub->KeyId, 0, 1},
      {"a revoked subkey's usage", &revoked_sub, sub->KeyId, KeyFlagEncryptStorage, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ring->KeysByIdUsage(c.id, nullptr, c.usage).size(), c.found) << c.name;
  }
}

// KeysById still returns a revoked subkey, while KeysByIdUsage drops one revoked with a reason
// even for usage 0. The table above shows the contrast: without a reason, usage 0 still finds it.
TEST(KeyRingTest, ARevocationReasonWithdrawsTheKey) {
  auto sub = testing::EdDSAKey(0x44, true);
  Built built(false);
  built.Subkey(*sub, false, {.flags = kEncrypt});
  built.bytes = Cat({built.bytes, testing::SubkeySig(*built.primary, *sub, packet::SigTypeSubkeyRevocation,
                                                     {.revocation_reason = 1})});
  const EntityList ring = built.Ring();
  EXPECT_EQ(ring.KeysById(sub->KeyId, nullptr).size(), 1u);
  EXPECT_TRUE(ring.KeysByIdUsage(sub->KeyId, nullptr, 0).empty());
}

// Of five subkeys, two qualify: one flagged for encryption and one with no flags at all. The
// signing, locked and public-only subkeys are left out, and so is the primary, though its secret
// part is present.
TEST(KeyRingTest, DecryptionKeys) {
  auto enc = testing::EdDSAKey(0x44, true);
  auto no_flags = testing::EdDSAKey(0x45, true);
  auto signing = testing::EdDSAKey(0x46, true);
  auto locked = testing::EdDSAKey(0x47, true);
  auto public_only = testing::EdDSAKey(0x48, true);
  EntityList ring = Built(true)
                        .Subkey(*enc, true, {.flags = kEncrypt})
                        .Subkey(*no_flags, true, {})
                        .Subkey(*signing, true, {.flags = kSign})
                        .Subkey(*locked, true, {.flags = KeyFlagEncryptCommunications})
                        .Subkey(*public_only, false, {.flags = kEncrypt})
                        .Ring();
  // Index 3 is the fourth Subkey call above, so inserting a subkey before it would lock the wrong
  // one.
  ring[0]->Subkeys[3].PrivateKey->Encrypted = true;
  EXPECT_EQ(Ids(ring.DecryptionKeys()), (std::vector<uint64_t>{enc->KeyId, no_flags->KeyId}));
}

// Each case pairs an entity with the ID expected from signingKey. Cases that pass over a subkey
// expect the primary or a later subkey, which shows that the search goes on after an unfit
// candidate.
TEST(KeyRingTest, SigningKey) {
  const base::Time now = base::Time::FromUnix(testing::kNow);
  auto sub = testing::EdDSAKey(0x44, true);
  auto sub2 = testing::EdDSAKey(0x45, true);
  // The change runs on the parsed entity, for states the packets here do not carry. An empty want
  // means that no key may be returned.
  struct Case {
    const char* name;
    Built built;
    std::function<void(Entity&)> change;
    std::optional<uint64_t> want;  // none: nothing found
  };
  // A secret primary without flags is the fallback in the cases below. Where its flags are
  // kCertify alone and the only subkey is revoked, nothing is left to sign with.
  const uint64_t primary = testing::EdDSAKey(0x42)->KeyId;
  Case cases[] = {
      {"a signing subkey first", Built(true).Subkey(*sub, true, {.flags = kSign}), nullptr, sub->KeyId},
      {"a subkey without flags", Built(true).Subkey(*sub, true, {}), nullptr, sub->KeyId},
      {"an encryption subkey is passed over", Built(true).Subkey(*sub, true, {.flags = kEncrypt}),
       nullptr, primary},
      {"a locked subkey is passed over", Built(true).Subkey(*sub, true, {.flags = kSign}),
       [](Entity& e) { e.Subkeys[0].PrivateKey->Encrypted = true; }, primary},
      {"a public-only subkey is passed over", Built(true).Subkey(*sub, false, {.flags = kSign}),
       nullptr, primary},
      {"a revoked subkey is passed over", Built(true).Subkey(*sub, true, {.flags = kSign}, true),
       nullptr, primary},
      {"an expired subkey is passed over",
       Built(true).Subkey(*sub, true, {.flags = kSign, .key_lifetime = 10}).Subkey(*sub2, true, {.flags = kSign}),
       nullptr, sub2->KeyId},
      {"a primary key whose self-signature withholds signing",
       Built(true, {.flags = kCertify}).Subkey(*sub, true, {.flags = kSign}, true), nullptr, std::nullopt},
      {"an expired primary key", Built(true, {.key_lifetime = 10}), nullptr, std::nullopt},
      {"a public-only entity", Built(false), nullptr, std::nullopt},
      {"a locked primary key", Built(true), [](Entity& e) { e.PrivateKey->Encrypted = true; }, std::nullopt},
  };
  for (Case& c : cases) {
    // The list stays in a local because the returned Key points into its entity.
    EntityList ring = c.built.Ring();
    ASSERT_NE(ring[0], nullptr) << c.name;
    // Most cases pass nullptr, which makes an empty function that must not be called.
    if (c.change) c.change(*ring[0]);
    std::optional<Key> key = ring[0]->signingKey(now);
    // Comparing presence first means that past the next line both optionals hold a value and can
    // be dereferenced.
    ASSERT_EQ(key.has_value(), c.want.has_value()) << c.name;
    if (!key) continue;
    EXPECT_EQ(key->PublicKey->KeyId, *c.want) << c.name;
    // A key fit for signing must bring its secret half and the signature that permits its use.
    ASSERT_NE(key->SelfSignature, nullptr);
    EXPECT_NE(key->PrivateKey, nullptr);
  }
}

}  // namespace
}  // namespace openpgp
