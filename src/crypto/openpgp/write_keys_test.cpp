#include <gtest/gtest.h>

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/keys.h"
#include "crypto/openpgp/testing/entities.h"

namespace openpgp {
namespace {

using testing::Cat;
using testing::SigSpec;
using testing::Wire;

constexpr uint8_t kEncrypt = KeyFlagEncryptCommunications | KeyFlagEncryptStorage;

struct Keys {
  std::shared_ptr<packet::PrivateKey> primary = testing::EdDSAKey(0x42);
  std::shared_ptr<packet::PrivateKey> sub = testing::EdDSAKey(0x44, true);
  std::shared_ptr<packet::PrivateKey> signer = testing::EdDSAKey(0x43);

  Wire Uid(std::string_view id, const SigSpec& spec = {}) const {
    return Cat({testing::UserIdPacket(id),
                testing::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert, spec)});
  }
  Wire SubkeyPackets(bool secret, bool revoked) const {
    Wire out = secret ? testing::Bytes(*sub) : testing::PublicPart(*sub);
    if (revoked) out = Cat({out, testing::SubkeySig(*primary, *sub, packet::SigTypeSubkeyRevocation)});
    return Cat({out, testing::SubkeySig(*primary, *sub, packet::SigTypeSubkeyBinding, {.flags = kEncrypt})});
  }
  Wire Entity(bool secret, bool revoked_subkey = false) const {
    return Cat({secret ? testing::Bytes(*primary) : testing::PublicPart(*primary), Uid("Alice"),
                SubkeyPackets(secret, revoked_subkey)});
  }
};

Wire Serialized(const Entity& e) {
  streams::BufferWriter w;
  EXPECT_FALSE(e.Serialize(w));
  return Wire(w.bytes().begin(), w.bytes().end());
}

base::Result<Wire> SerializedPrivate(Entity& e, const packet::Config* config) {
  streams::BufferWriter w;
  TARN_RETURN_IF_ERROR(e.SerializePrivate(w, config));
  return Wire(w.bytes().begin(), w.bytes().end());
}

TEST(SerializeTest, PublicFormIsWhatWasRead) {
  Keys k;
  // The subkey's revocation comes before its binding.
  for (bool revoked : {false, true}) {
    const Wire input = k.Entity(false, revoked);
    auto e = testing::MustReadEntity(input);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Serialized(*e), input);
  }
  // A secret key writes its public form.
  auto secret = testing::MustReadEntity(k.Entity(true));
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(Serialized(*secret), k.Entity(false));
}

TEST(SerializeTest, LeavesOutWhatIsNotKept) {
  Keys k;
  const Wire key_revocation = testing::KeyOnlySig(*k.primary, *k.primary, packet::SigTypeKeyRevocation);
  const Wire uid_revocation =
      testing::UserIdSig("Alice", *k.primary, *k.primary, packet::SigTypeCertificationRevocation);
  const Wire certification = testing::UserIdSig("Alice", *k.primary, *k.primary,
                                                packet::SigTypeGenericCert, {.issuer = false});
  const Wire unbound = testing::PublicPart(*testing::EdDSAKey(0x46, true));
  auto e = testing::MustReadEntity(Cat({testing::PublicPart(*k.primary), key_revocation, k.Uid("Alice"),
                                        uid_revocation, certification, unbound, k.SubkeyPackets(false, false)}));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->BadSubkeys.size(), 1u);
  // The key revocation stays, right after the primary key.
  EXPECT_EQ(Serialized(*e), Cat({testing::PublicPart(*k.primary), key_revocation, k.Uid("Alice"), certification,
                                 k.SubkeyPackets(false, false)}));
}

TEST(SerializeTest, ReadBackGivesTheSameEntity) {
  Keys k;
  auto e = testing::MustReadEntity(Cat({testing::PublicPart(*k.primary), k.Uid("Alice"),
                                        k.Uid("Bob", {.primary = true}), k.SubkeyPackets(false, true)}));
  ASSERT_NE(e, nullptr);
  auto again = testing::MustReadEntity(Serialized(*e));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Identities.size(), 2u);
  EXPECT_EQ(again->primaryIdentity()->Name, "Bob");
  ASSERT_EQ(again->Subkeys.size(), 1u);
  EXPECT_NE(again->Subkeys[0].Revocation, nullptr);
  EXPECT_EQ(Serialized(*again), Serialized(*e));
}

// Spoils a signature's value, which only signing afresh repairs.
void Spoil(packet::Signature& sig) { sig.EdDSASigS.bytes[0] ^= 0x01; }

TEST(SerializePrivateTest, ResignsWhenUnlocked) {
  Keys k;
  for (bool reuse : {false, true}) {
    packet::Config config = testing::ConfigAt(testing::kNow);
    config.ReuseSignaturesOnSerialize = reuse;
    auto e = testing::MustReadEntity(k.Entity(true));
    ASSERT_NE(e, nullptr);
    Spoil(*e->Identities.at("Alice")->SelfSignature);
    Spoil(*e->Subkeys[0].Sig);
    base::Result<Wire> out = SerializedPrivate(*e, &config);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    if (reuse) {
      // Reused signatures are written as they are, spoilt ones too.
      EXPECT_EQ(testing::ReadEntityFrom(*out).error().Message(),
                "openpgp: invalid data: entity without any identities");
      continue;
    }
    auto again = testing::MustReadEntity(*out);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->PrivateKey, nullptr);
    EXPECT_TRUE(again->PrivateKey->HasSecret());
    // The self-certification is remade, keeping its creation time.
    ASSERT_EQ(again->Identities.size(), 1u);
    EXPECT_EQ(again->Identities.at("Alice")->SelfSignature->CreationTime.Unix(), testing::kKeyTime);
    EXPECT_EQ(again->Subkeys.size(), 1u);
    // With fresh signatures the output is the input again (Ed25519 is deterministic).
    EXPECT_EQ(*out, k.Entity(true));
  }
}

TEST(SerializePrivateTest, ReuseWritesWhatWasReadByteForByte) {
  Keys k;
  const Wire key_revocation = testing::KeyOnlySig(*k.primary, *k.primary, packet::SigTypeKeyRevocation);
  const Wire certification = testing::UserIdSig("Alice", *k.primary, *k.signer, packet::SigTypeGenericCert,
                                                {.issuer = false});
  const Wire input = Cat({testing::Bytes(*k.primary), key_revocation, k.Uid("Alice"), certification,
                          k.SubkeyPackets(true, false)});
  auto e = testing::MustReadEntity(input);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->Revocations.size(), 1u);
  ASSERT_EQ(e->Identities.at("Alice")->Signatures.size(), 1u);
  packet::Config config = testing::ConfigAt(testing::kNow + 5000);
  config.ReuseSignaturesOnSerialize = true;
  base::Result<Wire> out = SerializedPrivate(*e, &config);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(*out, input);
}

TEST(SerializePrivateTest, LockedKeyWritesSignaturesAsTheyAre) {
  Keys k;
  auto e = testing::MustReadEntity(k.Entity(true));
  ASSERT_NE(e, nullptr);
  ASSERT_FALSE(e->PrivateKey->Encrypt(packet::testing::Text("pass"), nullptr));
  e->PrivateKey->Encrypted = true;
  Spoil(*e->Identities.at("Alice")->SelfSignature);
  base::Result<Wire> out = SerializedPrivate(*e, nullptr);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // The spoilt self-certification was not remade.
  EXPECT_EQ(testing::ReadEntityFrom(*out).error().Message(),
            "openpgp: invalid data: entity without any identities");
}

TEST(SerializePrivateTest, NeedsEverySecretKey) {
  Keys k;
  auto pub = testing::MustReadEntity(k.Entity(false));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(SerializedPrivate(*pub, nullptr).error().Message(),
            "openpgp: invalid argument: entity has no private key to serialize");
  auto mixed = testing::MustReadEntity(
      Cat({testing::Bytes(*k.primary), k.Uid("Alice"), k.SubkeyPackets(false, false)}));
  ASSERT_NE(mixed, nullptr);
  streams::BufferWriter w;
  EXPECT_EQ(mixed->SerializePrivate(w, nullptr).Message(),
            "openpgp: invalid argument: subkey has no private key to serialize");
  EXPECT_TRUE(w.bytes().empty());
}

TEST(SignIdentityTest, CertifiesWithTheSignersKey) {
  Keys k;
  auto e = testing::MustReadEntity(k.Entity(false));
  auto signer = testing::MustReadEntity(Cat({testing::Bytes(*k.signer), testing::UserIdPacket("Bob"),
                                             testing::UserIdSig("Bob", *k.signer, *k.signer,
                                                                packet::SigTypePositiveCert)}));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(signer, nullptr);
  const packet::Config config = testing::ConfigAt(testing::kNow);
  ASSERT_FALSE(e->SignIdentity("Alice", *signer, &config));
  const auto& sigs = e->Identities.at("Alice")->Signatures;
  ASSERT_EQ(sigs.size(), 1u);
  const packet::Signature& sig = *sigs[0];
  EXPECT_EQ(sig.SigType, packet::SigTypeGenericCert);
  EXPECT_EQ(sig.Hash, hashes::Kind::kSHA256);
  EXPECT_EQ(sig.CreationTime.Unix(), testing::kNow);
  EXPECT_EQ(*sig.IssuerKeyId, k.signer->KeyId);
  EXPECT_FALSE(signer->PrimaryKey->VerifyUserIdSignature("Alice", *e->PrimaryKey, sig));

  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    std::string id;
    std::string error;
  } cases[] = {
      {"a public signer", [](Entity& s) { s.PrivateKey = nullptr; }, "Alice",
       "openpgp: invalid argument: signing Entity must have a private key"},
      {"a locked signer, before the user ID is looked up", [](Entity& s) { s.PrivateKey->Encrypted = true; },
       "Nobody", "openpgp: invalid argument: signing Entity's private key must be decrypted"},
      {"an unknown user ID", nullptr, "Nobody",
       "openpgp: invalid argument: given identity string not found in Entity"},
  };
  for (const Case& c : cases) {
    Entity s = *signer;
    s.PrivateKey = std::make_shared<packet::PrivateKey>(*signer->PrivateKey);
    if (c.change) c.change(s);
    EXPECT_EQ(e->SignIdentity(c.id, s, nullptr).Message(), c.error) << c.name;
  }
  EXPECT_EQ(sigs.size(), 1u);
}

TEST(CopySubkeyRevocationsTest, TakesRevocationsOfTheSameSubkeys) {
  Keys k;
  auto other_sub = testing::EdDSAKey(0x46, true);
  auto receiver = testing::MustReadEntity(
      Cat({k.Entity(true),
           testing::Bytes(*other_sub),
           testing::SubkeySig(*k.primary, *other_sub, packet::SigTypeSubkeyBinding, {.flags = kEncrypt})}));
  auto source = testing::MustReadEntity(k.Entity(false, true));
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(receiver->Subkeys.size(), 2u);
  EXPECT_EQ(receiver->Subkeys[0].Revocation, nullptr);
  receiver->CopySubkeyRevocations(*source);
  EXPECT_EQ(receiver->Subkeys[0].Revocation, source->Subkeys[0].Revocation);
  EXPECT_EQ(receiver->Subkeys[1].Revocation, nullptr);
}

}  // namespace
}  // namespace openpgp
