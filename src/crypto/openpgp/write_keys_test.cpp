/*
 * Checks that entities survive being written and read back, in public and private form, and that
 * certifying an identity and copying subkey revocations change just what they should. Keys builds
 * the input packets from fixed seeds, MustReadEntity parses them, and the output is mostly
 * compared byte for byte with packets built the same way. That works because Ed25519 signatures
 * are deterministic, so equal inputs give equal bytes. Where signing afresh has to be told from
 * copying, a test spoils a signature in memory and looks at whether the output reads back.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "crypto/ed25519/testing/oracles.h"
#include "crypto/openpgp/keys.h"
#include "crypto/openpgp/testing/entities.h"

namespace openpgp {
namespace {

using testing::Cat;
using testing::SigSpec;
using testing::Wire;

using testing::kEncrypt;

// Packets for one test entity: a primary key, the user ID "Alice" and an encryption subkey. signer
// is a separate primary key that certifies other people's user IDs. The seeds differ so that the
// keys, and with them their key IDs, differ.
struct Keys {
  std::shared_ptr<packet::PrivateKey> primary = testing::EdDSAKey(0x42);
  std::shared_ptr<packet::PrivateKey> sub = testing::EdDSAKey(0x44, true);
  std::shared_ptr<packet::PrivateKey> signer = testing::EdDSAKey(0x43);

  Wire Uid(std::string_view id, const SigSpec& spec = {}) const {
    return Cat({testing::UserIdPacket(id),
                testing::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert, spec)});
  }
  // The signatures are the same for both values of secret; just the key packet changes. The
  // binding grants encryption flags alone, so SubkeySig adds no cross-signature to it.
  Wire SubkeyPackets(bool secret, bool revoked) const {
    Wire out = secret ? testing::Bytes(*sub) : testing::PublicPart(*sub);
    // The revocation is placed first because Entity::Serialize writes it before the binding; the
    // other order would break the byte comparisons.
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

// Takes a mutable entity because SerializePrivate may remake its signatures in place.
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
  // Signatures cover public key material, so the public form of the secret key matches the one
  // built from public packets, signatures included.
  EXPECT_EQ(Serialized(*secret), k.Entity(false));
}

// Identity revocations and subkeys without a valid binding are not kept; a
// key revocation is, right after the primary key.
TEST(SerializeTest, LeavesOutWhatIsNotKept) {
  Keys k;
  const Wire key_revocation = testing::KeyOnlySig(*k.primary, *k.primary, packet::SigTypeKeyRevocation);
  const Wire uid_revocation =
      testing::UserIdSig("Alice", *k.primary, *k.primary, packet::SigTypeCertificationRevocation);
  // This certification names no issuer, and it is expected to be kept, after the self-signature.
  const Wire certification = testing::UserIdSig("Alice", *k.primary, *k.primary,
                                                packet::SigTypeGenericCert, {.issuer = false});
  // A subkey packet with no signature after it: the next packet is already the other subkey. It
  // ends up in BadSubkeys, which Serialize does not write.
  const Wire unbound = testing::PublicPart(*testing::EdDSAKey(0x46, true));
  auto e = testing::MustReadEntity(Cat({testing::PublicPart(*k.primary), key_revocation, k.Uid("Alice"),
                                        uid_revocation, certification, unbound, k.SubkeyPackets(false, false)}));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->BadSubkeys.size(), 1u);
  // The input without uid_revocation and unbound, everything else in the same order.
  EXPECT_EQ(Serialized(*e), Cat({testing::PublicPart(*k.primary), key_revocation, k.Uid("Alice"), certification,
                                 k.SubkeyPackets(false, false)}));
}

// The SHA-256 that an Ed25519 signature over the primary key alone signs,
// computed with OpenSSL from the key's body and the signature's hashed part.
Wire RevocationDigest(const packet::PublicKey& key, const packet::Signature& sig) {
  // Rebuilds the hash input without the library's own hashing, so that a mistake there cannot hide
  // itself. The key goes in as 0x99, a two-byte big-endian length and the body: a 51-byte body
  // starts 0x99, 0x00, 0x33.
  streams::BufferWriter body;
  EXPECT_FALSE(key.serializeWithoutHeaders(body));
  const size_t n = body.bytes().size();
  const Wire hashed = Cat({{0x99, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
                           Wire(body.bytes().begin(), body.bytes().end()),
                           Wire(sig.HashSuffix.begin(), sig.HashSuffix.end())});
  Wire digest(32);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(hashed.data(), hashed.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
  return digest;
}

// Big-endian MPI bytes, left-padded to 32.
std::array<uint8_t, 32> Padded(const packet::parsedMPI& mpi) {
  // MPIs drop leading zero bytes, while OpenSSL wants R and S at full width. A 31-byte value lands
  // in out[1] to out[31], with out[0] left zero.
  std::array<uint8_t, 32> out{};
  EXPECT_LE(mpi.bytes.size(), out.size());
  std::copy(mpi.bytes.begin(), mpi.bytes.end(), out.end() - mpi.bytes.size());
  return out;
}

// A revoked key stays revoked in both written forms: the revocation read
// back verifies, with OpenSSL, against the key it was read with.
TEST(SerializeTest, KeyRevocationsAreKept) {
  Keys k;
  // Giving a reason makes SignOver add the subpacket by hand, so the revocation also shows that
  // such a subpacket survives the round trip.
  const Wire key_revocation = testing::KeyOnlySig(*k.primary, *k.primary, packet::SigTypeKeyRevocation,
                                                  {.revocation_reason = 1});
  for (bool secret : {false, true}) {
    // Serialize takes no config, so reuse makes a difference for the secret form alone.
    for (bool reuse : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "secret " << secret << ", reuse " << reuse);
      const Wire input = Cat({secret ? testing::Bytes(*k.primary) : testing::PublicPart(*k.primary), key_revocation,
                              k.Uid("Alice"), k.SubkeyPackets(secret, false)});
      auto e = testing::MustReadEntity(input);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(e->Revocations.size(), 1u);
      packet::Config config = testing::ConfigAt(testing::kNow);
      config.ReuseSignaturesOnSerialize = reuse;
      const base::Result<Wire> out = secret ? SerializedPrivate(*e, &config) : base::Result<Wire>(Serialized(*e));
      ASSERT_TRUE(out.ok()) << out.error().Message();
      // Holds even where the secret form is signed afresh: the remade signatures keep their
      // creation times and come out the same.
      EXPECT_EQ(*out, input);
      auto again = testing::MustReadEntity(*out);
      ASSERT_NE(again, nullptr);
      ASSERT_EQ(again->Revocations.size(), 1u);
      const packet::Signature& sig = *again->Revocations[0];
      // An Ed25519 signature is R followed by S, 32 bytes each, so S is copied in at offset 32.
      Wire signature = Cat({Wire(32), Wire(32)});
      const auto r = Padded(sig.EdDSASigR), s = Padded(sig.EdDSASigS);
      std::copy(r.begin(), r.end(), signature.begin());
      std::copy(s.begin(), s.end(), signature.begin() + 32);
      const base::Bytes& point = again->PrimaryKey->edk.p.bytes;  // 0x40, then the key
      // The prefix byte is skipped below, which leaves the 32 bytes OpenSSL takes as the public
      // key.
      ASSERT_EQ(point.size(), 33u);
      EXPECT_TRUE(ed25519::testing::OpenSsl::Verify(std::span<const uint8_t, 32>(point.data() + 1, 32),
                                                    RevocationDigest(*again->PrimaryKey, sig),
                                                    std::span<const uint8_t, 64>(signature.data(), 64)));
    }
  }
}

TEST(SerializeTest, ReadBackGivesTheSameEntity) {
  Keys k;
  // Bob is flagged primary but comes second in the input, so finding him as the primary identity
  // afterwards shows that the flag survived, not the position.
  auto e = testing::MustReadEntity(Cat({testing::PublicPart(*k.primary), k.Uid("Alice"),
                                        k.Uid("Bob", {.primary = true}), k.SubkeyPackets(false, true)}));
  ASSERT_NE(e, nullptr);
  auto again = testing::MustReadEntity(Serialized(*e));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Identities.size(), 2u);
  EXPECT_EQ(again->primaryIdentity()->Name, "Bob");
  ASSERT_EQ(again->Subkeys.size(), 1u);
  EXPECT_NE(again->Subkeys[0].Revocation, nullptr);
  // Compares the two outputs with each other, not with the input, so the order of the identities
  // in the input does not matter here.
  EXPECT_EQ(Serialized(*again), Serialized(*e));
}

// Spoils a signature's value, which only signing afresh repairs.
void Spoil(packet::Signature& sig) { sig.EdDSASigS.bytes[0] ^= 0x01; }

TEST(SerializePrivateTest, ResignsWhenUnlocked) {
  Keys k;
  for (bool reuse : {false, true}) {
    packet::Config config = testing::ConfigAt(testing::kNow);
    config.ReuseSignaturesOnSerialize = reuse;
    // Read anew in each round: the entity is spoilt below, and SerializePrivate may change it as
    // well.
    auto e = testing::MustReadEntity(k.Entity(true));
    ASSERT_NE(e, nullptr);
    // Both kinds of signature that SerializePrivate can remake are spoilt, so a branch that skips
    // either one shows up in the output.
    Spoil(*e->Identities.at("Alice")->SelfSignature);
    Spoil(*e->Subkeys[0].Sig);
    base::Result<Wire> out = SerializedPrivate(*e, &config);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    // Without reuse every signature is remade, the self-certification keeping
    // its creation time; with reuse they are written as they were read, spoilt
    // ones too (so the identity does not read back).
    if (reuse) {
      // Alice is the only identity, so once her self-signature fails nothing is left and the whole
      // entity is refused.
      EXPECT_EQ(testing::ReadEntityFrom(*out).error().Message(),
                "openpgp: invalid data: entity without any identities");
      continue;
    }
    auto again = testing::MustReadEntity(*out);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->PrivateKey, nullptr);
    EXPECT_TRUE(again->PrivateKey->HasSecret());
    ASSERT_EQ(again->Identities.size(), 1u);
    // The config's clock stands at kNow, 100000 seconds after kKeyTime, so a signature stamped
    // anew would show here.
    EXPECT_EQ(again->Identities.at("Alice")->SelfSignature->CreationTime.Unix(), testing::kKeyTime);
    EXPECT_EQ(again->Subkeys.size(), 1u);
    // A binding left spoilt would have put the subkey here instead of in Subkeys.
    EXPECT_EQ(again->BadSubkeys.size(), 0u);
    // With fresh signatures the output is the input again (Ed25519 is deterministic).
    EXPECT_EQ(*out, k.Entity(true));
  }
}

TEST(SerializePrivateTest, ReuseWritesWhatWasReadByteForByte) {
  Keys k;
  const Wire key_revocation = testing::KeyOnlySig(*k.primary, *k.primary, packet::SigTypeKeyRevocation);
  // Made by a key outside the entity, which could not be remade from the primary key; it reaches
  // the output only because reuse is on.
  const Wire certification = testing::UserIdSig("Alice", *k.primary, *k.signer, packet::SigTypeGenericCert,
                                                {.issuer = false});
  const Wire input = Cat({testing::Bytes(*k.primary), key_revocation, k.Uid("Alice"), certification,
                          k.SubkeyPackets(true, false)});
  auto e = testing::MustReadEntity(input);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->Revocations.size(), 1u);
  ASSERT_EQ(e->Identities.at("Alice")->Signatures.size(), 1u);
  // The clock is set away from every creation time in the input, so any signature made with the
  // current time would change the bytes.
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
  // Unlocked() looks at this flag; with it set, SerializePrivate skips the signing and the flipped
  // bit goes out as it is.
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
  // The primary key is secret but the subkey is public, so the first check passes and the one over
  // the subkeys has to catch it.
  auto mixed = testing::MustReadEntity(
      Cat({testing::Bytes(*k.primary), k.Uid("Alice"), k.SubkeyPackets(false, false)}));
  ASSERT_NE(mixed, nullptr);
  streams::BufferWriter w;
  EXPECT_EQ(mixed->SerializePrivate(w, nullptr).Message(),
            "openpgp: invalid argument: subkey has no private key to serialize");
  // The primary key could have been written before the subkey was looked at; an empty buffer shows
  // that the checks come first.
  EXPECT_TRUE(w.bytes().empty());
}

TEST(SignIdentityTest, CertifiesWithTheSignersKey) {
  Keys k;
  auto e = testing::MustReadEntity(k.Entity(false));
  // A full entity of its own, since SignIdentity takes the signer as an Entity, not as a bare key.
  auto signer = testing::MustReadEntity(Cat({testing::Bytes(*k.signer), testing::UserIdPacket("Bob"),
                                             testing::UserIdSig("Bob", *k.signer, *k.signer,
                                                                packet::SigTypePositiveCert)}));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(signer, nullptr);
  const packet::Config config = testing::ConfigAt(testing::kNow);
  ASSERT_FALSE(e->SignIdentity("Alice", *signer, &config));
  // A reference to the list itself, so the size check at the end of the test sees what the failing
  // calls did to it.
  const auto& sigs = e->Identities.at("Alice")->Signatures;
  ASSERT_EQ(sigs.size(), 1u);
  const packet::Signature& sig = *sigs[0];
  EXPECT_EQ(sig.SigType, packet::SigTypeGenericCert);
  // The config sets nothing but the clock, so this is the default hash.
  EXPECT_EQ(sig.Hash, hashes::Kind::kSHA256);
  EXPECT_EQ(sig.CreationTime.Unix(), testing::kNow);
  EXPECT_EQ(*sig.IssuerKeyId, k.signer->KeyId);
  // No error means that the signature verifies with the signer's key over Alice's name and e's
  // primary key, not the signer's own.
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
    // Copying an Entity copies its pointers, so the private key gets its own copy before a case
    // changes it. Otherwise the locked case would set Encrypted on the shared key, and the unknown
    // user ID case after it would fail with the decryption error.
    Entity s = *signer;
    s.PrivateKey = std::make_shared<packet::PrivateKey>(*signer->PrivateKey);
    if (c.change) c.change(s);
    EXPECT_EQ(e->SignIdentity(c.id, s, nullptr).Message(), c.error) << c.name;
  }
  // Still the one certification from above: no failed call added another.
  EXPECT_EQ(sigs.size(), 1u);
}

TEST(CopySubkeyRevocationsTest, TakesRevocationsOfTheSameSubkeys) {
  Keys k;
  // A second subkey, absent from source, which must come through the copy unrevoked.
  auto other_sub = testing::EdDSAKey(0x46, true);
  auto receiver = testing::MustReadEntity(
      Cat({k.Entity(true),
           testing::Bytes(*other_sub),
           testing::SubkeySig(*k.primary, *other_sub, packet::SigTypeSubkeyBinding, {.flags = kEncrypt})}));
  // The source is public while the receiver is secret; the fingerprint is the same for both forms,
  // so the subkeys still match.
  auto source = testing::MustReadEntity(k.Entity(false, true));
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(receiver->Subkeys.size(), 2u);
  EXPECT_EQ(receiver->Subkeys[0].Revocation, nullptr);
  receiver->CopySubkeyRevocations(*source);
  // Compares pointers: the receiver shares the source's signature object.
  EXPECT_EQ(receiver->Subkeys[0].Revocation, source->Subkeys[0].Revocation);
  EXPECT_EQ(receiver->Subkeys[1].Revocation, nullptr);
}

}  // namespace
}  // namespace openpgp
