/*
 * Checks how entities and key rings are read by building packet streams from keys with fixed
 * seeds, reading them back and comparing the result with the bytes that went in. Fixture supplies
 * the keys and the usual packets, and Cat joins them in the order a case needs, since that order
 * decides which signature belongs to what. Most of the tests run a table of named cases, where a
 * wrong outcome prints the case's name. Because signing is deterministic here, equal bytes show
 * which of several signatures was kept.
 */
#include <gtest/gtest.h>

#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/keys.h"
#include "crypto/openpgp/testing/entities.h"

namespace openpgp {
namespace {

using packet::testing::Hex;
using packet::testing::Mpi;
using testing::Cat;
using testing::SigSpec;
using testing::Wire;

using testing::kSign;
constexpr uint8_t kCertifySign = KeyFlagCertify | KeyFlagSign;
using testing::kEncrypt;

// Two primary keys and two subkeys, each from its own seed so that their key IDs differ. primary
// owns the entity under test, and other plays the foreign signer, the forger or the designated
// revoker.
struct Fixture {
  std::shared_ptr<packet::PrivateKey> primary = testing::EdDSAKey(0x42);
  std::shared_ptr<packet::PrivateKey> other = testing::EdDSAKey(0x43);
  std::shared_ptr<packet::PrivateKey> sub = testing::EdDSAKey(0x44, true);
  std::shared_ptr<packet::PrivateKey> sub2 = testing::EdDSAKey(0x45, true);
  const std::string alice = "Alice <alice@example.com>";

  Wire Pub() const { return testing::PublicPart(*primary); }
  Wire Uid(std::string_view id) const { return testing::UserIdPacket(id); }
  // primary is both the certified key and the signer. A spec with a forger makes a signature that
  // fails to verify under primary, and one with issuer set to false leaves out the issuer's key
  // ID.
  Wire SelfSig(std::string_view id, const SigSpec& spec = {},
               packet::SignatureType type = packet::SigTypePositiveCert) const {
    return testing::UserIdSig(id, *primary, *primary, type, spec);
  }
  // The smallest run of packets that gives ReadEntity an identity: the user ID first, then its
  // self-signature.
  Wire Identity(std::string_view id, const SigSpec& spec = {}) const {
    return Cat({Uid(id), SelfSig(id, spec)});
  }
  Wire Binding(const packet::PrivateKey& subkey, const SigSpec& spec = {}) const {
    return testing::SubkeySig(*primary, subkey, packet::SigTypeSubkeyBinding, spec);
  }
};

// A successful read gives the text "no error", which matches no expected message, so a refusal
// that stops working shows up as a plain mismatch.
std::string ErrorOf(const Wire& bytes) {
  base::Result<std::shared_ptr<Entity>> e = testing::ReadEntityFrom(bytes);
  return e.ok() ? "no error" : e.error().Message();
}

// The same identity is read once behind the public packet and once behind the secret one.
TEST(ReadEntityTest, ReadsPublicAndSecretKeys) {
  Fixture f;
  auto pub = testing::MustReadEntity(Cat({f.Pub(), f.Identity(f.alice)}));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(pub->PrimaryKey->KeyId, f.primary->KeyId);
  EXPECT_EQ(pub->PrivateKey, nullptr);
  ASSERT_EQ(pub->Identities.size(), 1u);
  const auto& identity = pub->Identities.at(f.alice);
  EXPECT_EQ(identity->Name, f.alice);
  EXPECT_EQ(identity->UserId->Id, f.alice);
  ASSERT_NE(identity->SelfSignature, nullptr);

  auto secret = testing::MustReadEntity(Cat({testing::Bytes(*f.primary), f.Identity(f.alice)}));
  ASSERT_NE(secret, nullptr);
  ASSERT_NE(secret->PrivateKey, nullptr);
  // Both fields hold the same object, so a change to the key's state through one is seen through
  // the other.
  EXPECT_EQ(secret->PrimaryKey, secret->PrivateKey);
  EXPECT_TRUE(secret->PrivateKey->HasSecret());
}

// Each case makes the whole entity fail, and the exact message tells which check refused it. The
// three bad self-certifications end in the same message, because an identity is recorded only once
// a certification has verified.
TEST(ReadEntityTest, Refusals) {
  Fixture f;
  // Packet tag 6 is a public key. ElGamal can't sign, so ReadEntity turns the key away by its
  // algorithm and the tiny numbers are not put to use.
  const Wire elgamal = packet::testing::Packet(
      6, Cat({packet::testing::KeyHead(packet::PubKeyAlgoElGamal), Mpi(Hex("c1")), Mpi(Hex("02")),
              Mpi(Hex("05"))}));
  // A critical regular-expression subpacket stubs the signature out.
  auto regex = testing::NewSig(packet::SigTypeGenericCert, *f.primary);
  {
    // The signature is put together by hand so that the extra subpacket can go in between building
    // the subpackets and hashing them. 0x80 is the critical bit of the subpacket type.
    auto h = packet::userIdSignatureHash(f.alice, *f.primary, regex->Hash);
    regex->outSubpackets = regex->buildSubpackets();
    regex->outSubpackets.push_back({true, static_cast<uint8_t>(0x80 | packet::regularExpressionSubpacket),
                                    false, base::Bytes({'x', 0})});
    ASSERT_TRUE(regex->signPrepareHash(**h).ok());
    // R and S need not verify, because ReadEntity returns the stub's error before it checks the
    // signature.
    regex->EdDSASigR = {base::Bytes({1}), 8};
    regex->EdDSASigS = {base::Bytes({1}), 8};
  }
  struct Case {
    const char* name;
    Wire input;
    std::string error;
  } cases[] = {
      {"no key first", Cat({f.Uid(f.alice), f.Pub()}),
       "openpgp: invalid data: first packet was not a public/private key"},
      {"an encryption-only primary key", Cat({elgamal, f.Uid(f.alice)}),
       "openpgp: invalid data: primary key cannot be used for signatures"},
      {"no identity", f.Pub(), "openpgp: invalid data: entity without any identities"},
      {"only a casual self-certification",
       Cat({f.Pub(), f.Uid(f.alice), f.SelfSig(f.alice, {}, packet::SigTypeCasualCert)}),
       "openpgp: invalid data: entity without any identities"},
      {"a self-certification that does not verify",
       Cat({f.Pub(), f.Uid(f.alice), f.SelfSig(f.alice, {.forger = f.other.get()})}),
       "openpgp: invalid data: entity without any identities"},
      {"a self-certification over another user ID",
       Cat({f.Pub(), f.Uid(f.alice), f.SelfSig("Bob")}),
       "openpgp: invalid data: entity without any identities"},
      {"a bad key revocation without issuer",
       Cat({f.Pub(), f.Identity(f.alice),
            testing::KeyOnlySig(*f.primary, *f.primary, packet::SigTypeKeyRevocation,
                                {.issuer = false, .forger = f.other.get()})}),
       "openpgp: invalid data: revocation signature signed by alternate key"},
      {"a stubbed-out critical subpacket", Cat({f.Pub(), f.Identity(f.alice), testing::Bytes(*regex)}),
       "openpgp: unsupported feature: regex support is stubbed out"},
      {"a truncated packet", Cat({f.Pub(), f.Uid(f.alice), Hex("c2ff")}), "unexpected EOF"},
  };
  // The truncated case ends in c2 ff: c2 opens a new-format signature packet and ff announces a
  // four-byte length that isn't there. That is no end between packets, so the read fails instead
  // of finishing the entity.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.input), c.error) << c.name;
}

// Covers the rule that a self-signature is replaced by one at least as new, unless the newer one
// would lose the key flags. The times lie ten seconds before and after the key's own.
TEST(ReadEntityTest, ChoiceOfSelfSignature) {
  Fixture f;
  const SigSpec early_flags{.created = testing::kKeyTime, .flags = kCertifySign};
  const SigSpec later_no_flags{.created = testing::kKeyTime + 10};
  const SigSpec later_flags{.created = testing::kKeyTime + 10, .flags = kSign};
  const SigSpec older_flags{.created = testing::kKeyTime - 10, .flags = kSign};
  struct Case {
    const char* name;
    std::vector<SigSpec> sigs;
    // Index into sigs of the self-signature that must win.
    size_t chosen;
  } cases[] = {
      {"a later one without flags does not replace one with them", {early_flags, later_no_flags}, 0},
      {"a later one with flags replaces", {early_flags, later_flags}, 1},
      {"an older one does not replace", {early_flags, older_flags}, 0},
      {"same time, both with flags: the later in order", {later_flags, later_flags}, 1},
      {"flags replace none", {later_no_flags, later_flags}, 1},
  };
  for (const Case& c : cases) {
    Wire input = Cat({f.Pub(), f.Uid(f.alice)});
    std::vector<Wire> sigs;
    for (const SigSpec& spec : c.sigs) {
      sigs.push_back(f.SelfSig(f.alice, spec));
      // The signatures follow the user ID in the order of the table, which is what settles the
      // case of equal times.
      input = Cat({input, sigs.back()});
    }
    auto e = testing::MustReadEntity(input);
    ASSERT_NE(e, nullptr) << c.name;
    const auto& identity = e->Identities.at(f.alice);
    // In the equal-time case both signatures have the same bytes, so this check can't tell them
    // apart. The count below does: had the second not been taken, it would sit in Signatures and
    // the size would be 1 instead of 0.
    EXPECT_EQ(testing::Bytes(*identity->SelfSignature), sigs[c.chosen]) << c.name;
    // A self-certification not taken is kept among the signatures; one that
    // was replaced is gone.
    EXPECT_EQ(identity->Signatures.size(), c.chosen == 0 ? 1u : 0u) << c.name;
  }
}

// Sends four more signatures after the self-signature, each with a different fate: another key's
// is dropped, one without issuer is kept in Signatures, a forged revocation is dropped and a good
// one is stored.
TEST(ReadEntityTest, OtherSignaturesOfAnIdentity) {
  Fixture f;
  const Wire by_other =
      testing::UserIdSig(f.alice, *f.primary, *f.other, packet::SigTypeGenericCert);
  // It would verify, but without an issuer it can't count as a self-signature, so it lands in
  // Signatures.
  const Wire no_issuer = f.SelfSig(f.alice, {.issuer = false}, packet::SigTypeGenericCert);
  const Wire revocation = f.SelfSig(f.alice, {}, packet::SigTypeCertificationRevocation);
  const Wire bad_revocation =
      f.SelfSig(f.alice, {.forger = f.other.get()}, packet::SigTypeCertificationRevocation);
  auto e = testing::MustReadEntity(
      Cat({f.Pub(), f.Identity(f.alice), by_other, no_issuer, bad_revocation, revocation}));
  ASSERT_NE(e, nullptr);
  const auto& identity = e->Identities.at(f.alice);
  ASSERT_EQ(identity->Signatures.size(), 1u);
  EXPECT_EQ(testing::Bytes(*identity->Signatures[0]), no_issuer);
  ASSERT_NE(identity->Revocation, nullptr);
  EXPECT_EQ(testing::Bytes(*identity->Revocation), revocation);

  // Without a current identity such signatures are dropped; a user attribute
  // between does not reset the identity.
  const Wire attribute = packet::testing::Packet(17, Hex("020101"));
  // no_issuer appears twice, before the user ID and after the attribute. The first has no identity
  // to join, so a count of 1 shows both that it was dropped and that the second still found Alice.
  auto e2 = testing::MustReadEntity(Cat({f.Pub(), no_issuer, f.Identity(f.alice), attribute, no_issuer}));
  ASSERT_NE(e2, nullptr);
  EXPECT_EQ(e2->Identities.at(f.alice)->Signatures.size(), 1u);
}

// Revocations of the primary key itself, which may stand before or after the identity.
TEST(ReadEntityTest, KeyRevocations) {
  Fixture f;
  const Wire good = testing::KeyOnlySig(*f.primary, *f.primary, packet::SigTypeKeyRevocation);
  const Wire no_issuer =
      testing::KeyOnlySig(*f.primary, *f.primary, packet::SigTypeKeyRevocation, {.issuer = false});
  const Wire by_other = testing::KeyOnlySig(*f.primary, *f.other, packet::SigTypeKeyRevocation);
  const Wire direct = testing::KeyOnlySig(
      *f.primary, *f.primary, packet::SigTypeDirectSignature,
      {.revoker = Wire(f.other->Fingerprint.begin(), f.other->Fingerprint.end())});
  // Seven bytes are one too few for a key ID, so this designation is passed over without failing
  // the entity.
  const Wire short_revoker = testing::KeyOnlySig(*f.primary, *f.primary,
                                                 packet::SigTypeDirectSignature, {.revoker = Wire(7, 1)});

  auto e = testing::MustReadEntity(Cat({f.Pub(), good, f.Identity(f.alice), no_issuer, by_other}));
  ASSERT_NE(e, nullptr);
  // good and no_issuer are both checked against the primary key and kept. by_other names a key
  // that was not designated, so it appears in neither list.
  EXPECT_EQ(e->Revocations.size(), 2u);
  EXPECT_TRUE(e->UnverifiedRevocations.empty());

  // A designated revoker's revocation is kept unverified.
  auto designated =
      testing::MustReadEntity(Cat({f.Pub(), short_revoker, direct, f.Identity(f.alice), by_other}));
  ASSERT_NE(designated, nullptr);
  // The designation changes where by_other goes, not whether it is checked: it stays out of
  // Revocations.
  EXPECT_TRUE(designated->Revocations.empty());
  ASSERT_EQ(designated->UnverifiedRevocations.size(), 1u);
  EXPECT_EQ(testing::Bytes(*designated->UnverifiedRevocations[0]), by_other);
}

// Each case appends packets to the same good entity, so the read succeeds even when the subkey is
// bad, and the subkey ends up in exactly one of the two lists.
TEST(ReadEntityTest, Subkeys) {
  Fixture f;
  const Wire sub = testing::PublicPart(*f.sub);
  const Wire sub2 = testing::PublicPart(*f.sub2);
  const Wire lasting = f.Binding(*f.sub, {.flags = kEncrypt});
  // The key lifetime makes this binding run out, while lasting has none; the two are tried in both
  // orders to show that position doesn't decide.
  const Wire expiring = f.Binding(*f.sub, {.flags = kEncrypt, .key_lifetime = 1000});
  const Wire revocation = testing::SubkeySig(*f.primary, *f.sub, packet::SigTypeSubkeyRevocation);
  struct Case {
    const char* name;
    Wire subkey_packets;
    Wire kept;         // the binding of a good subkey; empty for a bad one
    bool revoked;
    std::string error;  // of a bad subkey
  } cases[] = {
      {"one binding", Cat({sub, lasting}), lasting, false, ""},
      {"the lasting binding over the expiring", Cat({sub, expiring, lasting}), lasting, false, ""},
      {"the lasting binding stays", Cat({sub, lasting, expiring}), lasting, false, ""},
      {"a revocation", Cat({sub, revocation, lasting}), lasting, true, ""},
      {"a signing subkey with its cross-signature", Cat({sub, f.Binding(*f.sub, {.flags = kSign})}),
       f.Binding(*f.sub, {.flags = kSign}), false, ""},
      {"no binding", sub, {}, false,
       "openpgp: invalid data: Subkey wasn't signed; expected a 'binding' signature"},
      {"a bad binding", Cat({sub, f.Binding(*f.sub, {.forger = f.other.get()})}), {}, false,
       "openpgp: invalid data: subkey signature invalid: openpgp: invalid signature: EdDSA verification failure"},
      {"a binding of another subkey", Cat({sub, f.Binding(*f.sub2)}), {}, false,
       "openpgp: invalid data: subkey signature invalid: openpgp: invalid signature: EdDSA verification failure"},
      {"only a revocation", Cat({sub, revocation}), {}, true,
       "openpgp: invalid data: Subkey wasn't signed; expected a 'binding' signature"},
  };
  for (const Case& c : cases) {
    auto e = testing::MustReadEntity(Cat({f.Pub(), f.Identity(f.alice), c.subkey_packets}));
    ASSERT_NE(e, nullptr) << c.name;
    // An empty kept stands for a subkey that must be filed as bad.
    if (c.kept.empty()) {
      ASSERT_EQ(e->BadSubkeys.size(), 1u) << c.name;
      EXPECT_TRUE(e->Subkeys.empty()) << c.name;
      EXPECT_EQ(e->BadSubkeys[0].Err.Message(), c.error) << c.name;
      EXPECT_EQ(e->BadSubkeys[0].Sig, nullptr);
      // A verified revocation is recorded even when no binding was found, as in the case with only
      // a revocation.
      EXPECT_EQ(e->BadSubkeys[0].Revocation != nullptr, c.revoked) << c.name;
      continue;
    }
    ASSERT_EQ(e->Subkeys.size(), 1u) << c.name;
    // Signatures are deterministic here, so the bytes tell which was kept.
    EXPECT_EQ(testing::Bytes(*e->Subkeys[0].Sig), c.kept) << c.name;
    EXPECT_EQ(e->Subkeys[0].Revocation != nullptr, c.revoked) << c.name;
    EXPECT_EQ(e->Subkeys[0].PublicKey->KeyId, f.sub->KeyId);
  }
}

// A subkey that may sign has to certify the primary key in return, by a signature embedded in its
// binding. A binding that lacks it is refused although the primary key's own signature is good.
TEST(ReadEntityTest, SigningSubkeyWithoutCrossSignatureIsBad) {
  Fixture f;
  // Drop the embedded signature of a signing binding.
  auto e = testing::MustReadEntity(Cat({f.Pub(), f.Identity(f.alice), testing::PublicPart(*f.sub)}));
  ASSERT_NE(e, nullptr);
  // Signed directly instead of through Binding, whose signing bindings carry the cross-signature,
  // as the Subkeys test shows.
  auto sig = testing::NewSig(packet::SigTypeSubkeyBinding, *f.primary, {.flags = kSign});
  ASSERT_FALSE(sig->SignKey(*f.sub, *f.primary, nullptr));
  auto bad = testing::MustReadEntity(
      Cat({f.Pub(), f.Identity(f.alice), testing::PublicPart(*f.sub), testing::Bytes(*sig)}));
  ASSERT_NE(bad, nullptr);
  ASSERT_EQ(bad->BadSubkeys.size(), 1u);
  EXPECT_EQ(bad->BadSubkeys[0].Err.Message(),
            "openpgp: invalid data: subkey signature invalid: openpgp: invalid data: signing "
            "subkey is missing cross-signature");
}

// Two entities stand back to back in one stream, so the first read has to stop at the second
// primary key without losing it.
TEST(ReadEntityTest, SecretSubkeysAndTheNextEntity) {
  Fixture f;
  auto other_key = testing::EdDSAKey(0x43);
  const Wire first = Cat({testing::Bytes(*f.primary), f.Identity(f.alice), testing::Bytes(*f.sub),
                          f.Binding(*f.sub, {.flags = kEncrypt})});
  const Wire second = Cat({testing::PublicPart(*other_key), testing::UserIdPacket("Bob"),
                           testing::UserIdSig("Bob", *other_key, *other_key, packet::SigTypePositiveCert)});
  // The calls must share this reader, because the key put back by the first ReadEntity is held
  // there for the second.
  packet::Reader packets(packet::testing::Source(Cat({first, second})));
  auto e1 = ReadEntity(packets);
  ASSERT_TRUE(e1.ok()) << e1.error().Message();
  ASSERT_EQ((*e1)->Subkeys.size(), 1u);
  ASSERT_NE((*e1)->Subkeys[0].PrivateKey, nullptr);
  EXPECT_EQ((*e1)->Subkeys[0].PrivateKey, (*e1)->Subkeys[0].PublicKey);
  auto e2 = ReadEntity(packets);
  ASSERT_TRUE(e2.ok()) << e2.error().Message();
  EXPECT_EQ((*e2)->PrimaryKey->KeyId, other_key->KeyId);
  // With nothing left, the plain end of the stream comes back, which ReadKeyRing relies on to
  // finish its loop.
  EXPECT_EQ(ReadEntity(packets).error(), base::EndOfStream());
}

// A bad key must not cost the ring its good ones, but the skip that follows an error stops at
// public primary keys alone.
TEST(ReadKeyRingTest, SkipsKeysItCannotUse) {
  Fixture f;
  auto bob = testing::EdDSAKey(0x43);
  const Wire good = Cat({testing::PublicPart(*bob), testing::UserIdPacket("Bob"),
                         testing::UserIdSig("Bob", *bob, *bob, packet::SigTypePositiveCert)});
  const Wire no_identity = Cat({f.Pub(), f.Uid(f.alice)});
  // Before secret_good this ends in an error: the first read fails and leaves Bob's secret key
  // waiting, the skip passes over it to the end, and the empty list returns the saved reason.
  // Before a public key the skip stops in time and one entity is read.
  const Wire secret_no_identity = Cat({testing::Bytes(*f.primary), f.Uid(f.alice)});
  const Wire secret_good = Cat({testing::Bytes(*bob), testing::UserIdPacket("Bob"),
                                testing::UserIdSig("Bob", *bob, *bob, packet::SigTypePositiveCert)});
  struct Case {
    const char* name;
    Wire input;
    size_t entities;
    std::string error;
  } cases[] = {
      {"a bad key, then a good one", Cat({no_identity, good}), 1, ""},
      {"a good key, then a bad one", Cat({good, no_identity}), 1, ""},
      {"only a bad key", no_identity, 0, "openpgp: invalid data: entity without any identities"},
      {"nothing", {}, 0, ""},
      {"a bad secret key hides the next secret key", Cat({secret_no_identity, secret_good}), 0,
       "openpgp: invalid data: entity without any identities"},
      {"a bad secret key, then a public one", Cat({secret_no_identity, good}), 1, ""},
      {"stray packets before a key", Cat({f.Uid(f.alice), good}), 1, ""},
  };
  for (const Case& c : cases) {
    base::Result<EntityList> ring = ReadKeyRing(packet::testing::Source(c.input));
    // An empty error text means the read must succeed, even with no entities, as for empty input.
    if (!c.error.empty()) {
      ASSERT_FALSE(ring.ok()) << c.name;
      EXPECT_EQ(ring.error().Message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(ring.ok()) << c.name << ": " << ring.error().Message();
    EXPECT_EQ(ring->size(), c.entities) << c.name;
  }
}

// Wraps body in armour of the given type, without headers. The text is complete only after Close,
// so out is read last.
std::string Armored(std::string_view type, const Wire& body) {
  streams::BufferWriter out;
  auto w = armor::Encode(out, type, {});
  EXPECT_TRUE(w.ok());
  EXPECT_FALSE((*w)->Write(body));
  EXPECT_FALSE((*w)->Close());
  return std::string(out.bytes().view());
}

TEST(ReadKeyRingTest, Armored) {
  Fixture f;
  const Wire key = Cat({f.Pub(), f.Identity(f.alice)});
  // The same public key is read under both labels: the block type is checked against the two
  // names, not against the packets inside.
  for (std::string_view type : {PublicKeyType, PrivateKeyType}) {
    auto ring = ReadArmoredKeyRing(std::make_shared<streams::BytesReader>(Armored(type, key)));
    ASSERT_TRUE(ring.ok()) << ring.error().Message();
    EXPECT_EQ(ring->size(), 1u);
  }
  // A block of another type is named in the message, while text without armour and empty input
  // share one message.
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {Armored("PGP MESSAGE", key),
       "openpgp: invalid argument: expected public or private key block, got: PGP MESSAGE"},
      {"no armour here\n", "openpgp: invalid argument: no armored data found"},
      {"", "openpgp: invalid argument: no armored data found"},
  };
  for (const Case& c : cases) {
    auto ring = ReadArmoredKeyRing(std::make_shared<streams::BytesReader>(c.input));
    ASSERT_FALSE(ring.ok());
    EXPECT_EQ(ring.error().Message(), c.error);
  }
  // A damaged block reports the armour's error.
  std::string damaged = Armored(PublicKeyType, key);
  // The blank line ends the armour's headers, so ten characters on is the ninth character of the
  // data. Flipping its lowest bit may give another valid character or one outside the alphabet, so
  // the test asks for a failure and not for one message.
  damaged[damaged.find("\n\n") + 10] ^= 0x01;
  auto ring = ReadArmoredKeyRing(std::make_shared<streams::BytesReader>(damaged));
  EXPECT_FALSE(ring.ok());
}

}  // namespace
}  // namespace openpgp
