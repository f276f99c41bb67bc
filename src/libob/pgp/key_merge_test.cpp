/*
 * Tests the merge of two copies of a key, the joining of signature lists and the reading of an
 * armoured key. MergeKeys builds packets around one primary key and its Read parses them, so two
 * bundles from one MergeKeys are copies of the same key with separate records. The merge tests
 * then put certifications or revocations straight into the parsed entities, merge, and compare
 * signature pointers to see whose record was kept.
 */
#include <gtest/gtest.h>

#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/testing/entities.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/pgp/key_bundle.h"

namespace libob {
namespace {

using packet::testing::Cat;
using packet::testing::Wire;
namespace ot = openpgp::testing;

constexpr uint8_t kEncryptCommunications = openpgp::KeyFlagEncryptCommunications;

// Identities and subkeys are signed by `primary`, while `certifier` stands for another key that
// certifies them. The `created` arguments make one copy older or newer than another, which is what
// the merge decides by.
struct MergeKeys {
  std::shared_ptr<packet::PrivateKey> primary = ot::EdDSAKey(0x42);
  std::shared_ptr<packet::PrivateKey> certifier = ot::EdDSAKey(0x43);
  std::shared_ptr<packet::PrivateKey> sub = ot::EdDSAKey(0x44, true);
  std::shared_ptr<packet::PrivateKey> sub2 = ot::EdDSAKey(0x45, true);
  std::shared_ptr<packet::PrivateKey> sub3 = ot::EdDSAKey(0x46, true);

  Wire Identity(std::string_view id, int64_t created = ot::kKeyTime) const {
    return Cat({ot::UserIdPacket(id), ot::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert,
                                                    {.created = created})});
  }
  Wire Subkey(const packet::PrivateKey& subkey, int64_t created = ot::kKeyTime) const {
    return Cat({ot::PublicPart(subkey),
                ot::SubkeySig(*primary, subkey, packet::SigTypeSubkeyBinding, {.created = created, .flags = kEncryptCommunications})});
  }
  std::shared_ptr<PGPKeyBundle> Read(const Wire& rest) const {
    ReadKeyResult r = ReadOneKeyFromBytes(Cat({ot::PublicPart(*primary), rest}));
    EXPECT_FALSE(r.err) << r.err.Message();
    return r.bundle;
  }
};

// A certification of `id` by the certifier, made with the given digest.
openpgp::SignaturePtr Certification(const MergeKeys& k, std::string_view id, hashes::Kind hash, int64_t created) {
  auto sig = ot::NewSig(packet::SigTypeGenericCert, *k.certifier, {.created = created});
  // combineSignatures looks at nothing but Hash, so the digest can be set on the finished record;
  // whether the signature would still verify plays no part.
  sig->Hash = hash;
  return sig;
}

std::vector<std::string> SubkeyOrder(const PGPKeyBundle& b) {
  std::vector<std::string> out;
  for (const openpgp::Subkey& s : b.Entity->Subkeys) out.push_back(s.PublicKey->KeyIdString());
  return out;
}

TEST(MergeKeyTest, SelfMergeChangesNothing) {
  MergeKeys k;
  auto key = k.Read(Cat({k.Identity("A <a@x>"), k.Subkey(*k.sub), k.Subkey(*k.sub2)}));
  auto& id = key->Entity->Identities.begin()->second;
  id->Signatures.push_back(Certification(k, "A <a@x>", hashes::Kind::kSHA256, ot::kKeyTime));
  key->Entity->Revocations.push_back(Certification(k, "", hashes::Kind::kSHA256, ot::kKeyTime));
  const auto self_sig = id->SelfSignature;
  // Source and target are one object. Each identity and subkey is found, so no container grows
  // while it is walked, and equal times replace nothing.
  key->MergeKey(*key);
  EXPECT_EQ(id->Signatures.size(), 1u);
  EXPECT_EQ(id->SelfSignature, self_sig);
  EXPECT_EQ(key->Entity->Revocations.size(), 1u);
  EXPECT_EQ(key->Entity->Subkeys.size(), 2u);
}

TEST(MergeKeyTest, Table) {
  MergeKeys k;
  auto base = k.Read(Cat({k.Identity("A <a@x>"), k.Subkey(*k.sub), k.Subkey(*k.sub2)}));
  // Compared with base, this copy has a later A, a new B, a later binding for sub2 and a new sub3.
  // It lacks sub, which base must keep.
  auto other = k.Read(Cat({k.Identity("A <a@x>", ot::kKeyTime + 10), k.Identity("B <b@x>"),
                           k.Subkey(*k.sub2, ot::kKeyTime + 10), k.Subkey(*k.sub3)}));
  ASSERT_NE(base, nullptr);
  ASSERT_NE(other, nullptr);
  auto& mine = base->Entity->Identities.at("A <a@x>");
  auto& theirs = other->Entity->Identities.at("A <a@x>");
  mine->Signatures = {Certification(k, "A <a@x>", hashes::Kind::kSHA256, ot::kKeyTime)};
  const auto sha512 = Certification(k, "A <a@x>", hashes::Kind::kSHA512, ot::kKeyTime + 1);
  theirs->Signatures = {Certification(k, "A <a@x>", hashes::Kind::kSHA256, ot::kKeyTime + 2), sha512};
  // A copy of the binding with another type is enough here, as the merge only tests the pointer
  // for null and takes it along with the later binding.
  auto revocation = std::make_shared<packet::Signature>(*other->Entity->Subkeys[0].Sig);
  revocation->SigType = packet::SigTypeSubkeyRevocation;
  other->Entity->Subkeys[0].Revocation = revocation;

  base->MergeKey(*other);

  // The later self-signature wins; SHA-512 joins SHA-256, a second SHA-256 does not.
  EXPECT_EQ(mine->SelfSignature, theirs->SelfSignature);
  ASSERT_EQ(mine->Signatures.size(), 2u);
  EXPECT_EQ(mine->Signatures[1], sha512);
  // An identity only the other copy has is its very record.
  ASSERT_TRUE(base->Entity->Identities.contains("B <b@x>"));
  EXPECT_EQ(base->Entity->Identities.at("B <b@x>"), other->Entity->Identities.at("B <b@x>"));
  // The later binding and its revocation; the new subkey appended in order.
  EXPECT_EQ(SubkeyOrder(*base), (std::vector<std::string>{k.sub->KeyIdString(), k.sub2->KeyIdString(),
                                                          k.sub3->KeyIdString()}));
  // sub2 is at position 1 here and at 0 in the other copy, so these checks hold only if subkeys
  // are matched by fingerprint.
  EXPECT_EQ(base->Entity->Subkeys[1].Sig, other->Entity->Subkeys[0].Sig);
  EXPECT_EQ(base->Entity->Subkeys[1].Revocation, revocation);
  EXPECT_EQ(other->Entity->Subkeys.size(), 2u);
}

TEST(MergeKeyTest, OlderCopiesNeverReplaceNewer) {
  MergeKeys k;
  auto newer = k.Read(Cat({k.Identity("A <a@x>", ot::kKeyTime + 10), k.Subkey(*k.sub, ot::kKeyTime + 10)}));
  auto older = k.Read(Cat({k.Identity("A <a@x>"), k.Subkey(*k.sub)}));
  auto revocation = std::make_shared<packet::Signature>(*older->Entity->Subkeys[0].Sig);
  older->Entity->Subkeys[0].Revocation = revocation;
  const auto kept_self = newer->Entity->Identities.at("A <a@x>")->SelfSignature;
  const auto kept_binding = newer->Entity->Subkeys[0].Sig;
  // Both signatures in `older` were made 10 seconds earlier, so neither is taken. Its revocation,
  // which the merge reads only under a later binding, stays behind too.
  newer->MergeKey(*older);
  EXPECT_EQ(newer->Entity->Identities.at("A <a@x>")->SelfSignature, kept_self);
  EXPECT_EQ(newer->Entity->Subkeys[0].Sig, kept_binding);
  EXPECT_EQ(newer->Entity->Subkeys[0].Revocation, nullptr);
}

TEST(CombineSignaturesTest, TestsTheHashAlgorithmOnly) {
  MergeKeys k;
  auto s256 = Certification(k, "", hashes::Kind::kSHA256, 1);
  auto s256b = Certification(k, "", hashes::Kind::kSHA256, 2);
  auto s512 = Certification(k, "", hashes::Kind::kSHA512, 3);
  auto s512b = Certification(k, "", hashes::Kind::kSHA512, 4);
  // Kinds are compared with the first list alone: s256b is dropped because of s256, while s512 and
  // s512b both enter although they share a kind.
  EXPECT_EQ(combineSignatures({s256}, {s256b, s512, s512b}), (std::vector<openpgp::SignaturePtr>{s256, s512, s512b}));
  EXPECT_EQ(combineSignatures({}, {s256}), (std::vector<openpgp::SignaturePtr>{s256}));
}

TEST(ParseGenericKeyTest, ReadsArmouredPGPKeysOnceInstalled) {
  MergeKeys k;
  streams::BufferWriter out;
  auto enc = armor::Encode(out, openpgp::PublicKeyType, {});
  ASSERT_TRUE(enc.ok());
  ASSERT_FALSE((*enc)->Write(Cat({ot::PublicPart(*k.primary), k.Identity("A <a@x>")})));
  // Close writes the end of the armour, so the text is complete only after it.
  ASSERT_FALSE((*enc)->Close());
  const std::string text(out.bytes().begin(), out.bytes().end());
  // Must come before ParseGenericKey, which needs the installed parser to read PGP keys.
  InstallPGPKeyParser();
  base::Result<ParsedKey> parsed = ParseGenericKey(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  ASSERT_NE(parsed->key, nullptr);
  EXPECT_TRUE(parsed->key->GetFingerprintP().has_value());
  EXPECT_TRUE(CanEncrypt(*parsed->key));
  EXPECT_TRUE(parsed->warnings.empty());
  EXPECT_EQ(parsed->key->Encode(), text);
  // An opening line with no body behind it is refused.
  EXPECT_FALSE(ParseGenericKey("-----BEGIN PGP PUBLIC KEY BLOCK-----").ok());
}

}  // namespace
}  // namespace libob
