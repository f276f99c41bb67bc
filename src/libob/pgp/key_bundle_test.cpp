#include "libob/pgp/key_bundle.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "crypto/openpgp/armor/armor.h"
#include "crypto/openpgp/testing/entities.h"
#include "jsonw/wrapper.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/key_errors.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"
#include "libob/tables/version.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

using packet::testing::Cat;
using packet::testing::Wire;
namespace pt = packet::testing;
namespace ot = openpgp::testing;

constexpr uint8_t kEncrypt = openpgp::KeyFlagEncryptCommunications;

std::string Armor(std::string_view type, const Wire& body, const std::map<std::string, std::string>& headers = {}) {
  streams::BufferWriter out;
  auto enc = armor::Encode(out, type, headers);
  EXPECT_TRUE(enc.ok());
  EXPECT_FALSE((*enc)->Write(body));
  EXPECT_FALSE((*enc)->Close());
  return std::string(out.bytes().begin(), out.bytes().end());
}

// A primary Ed25519 key with one identity and up to two encryption subkeys.
struct Keys {
  std::shared_ptr<packet::PrivateKey> primary = ot::EdDSAKey(0x42);
  std::shared_ptr<packet::PrivateKey> other = ot::EdDSAKey(0x43);
  std::shared_ptr<packet::PrivateKey> sub = ot::EdDSAKey(0x44, true);
  std::shared_ptr<packet::PrivateKey> sub2 = ot::EdDSAKey(0x45, true);
  const std::string alice = "Alice <alice@example.com>";

  Wire Identity(const packet::PrivateKey& key, std::string_view id, const ot::SigSpec& spec = {}) const {
    return Cat({ot::UserIdPacket(id), ot::UserIdSig(id, key, key, packet::SigTypePositiveCert, spec)});
  }
  Wire Subkey(const packet::PrivateKey& subkey, const ot::SigSpec& spec = {.flags = kEncrypt}) const {
    return Cat({ot::PublicPart(subkey), ot::SubkeySig(*primary, subkey, packet::SigTypeSubkeyBinding, spec)});
  }
  Wire Public() const { return Cat({ot::PublicPart(*primary), Identity(*primary, alice)}); }
  Wire Other() const { return Cat({ot::PublicPart(*other), Identity(*other, "Bob <bob@example.com>")}); }
};

std::shared_ptr<PGPKeyBundle> MustRead(std::string_view text) {
  ReadKeyResult r = ReadOneKeyFromString(text);
  EXPECT_FALSE(r.err) << r.err.Message();
  return r.bundle;
}

TEST(CleanPGPInputTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a\r\n b \n\tc  ", "a\nb\nc"},
      {"a b\tc", "a b\tc"},
      {"a\rb\n", "a\rb"},
      {"a\n\n b", "a\n\nb"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPGPInput(c.in), c.want) << c.in;
}

TEST(ReadOneKeyTest, MergesCopiesAndRefusesTwoKeys) {
  Keys k;
  ReadKeyResult twice = ReadOneKeyFromString(Armor(openpgp::PublicKeyType, Cat({k.Public(), k.Public()})));
  ASSERT_FALSE(twice.err) << twice.err.Message();
  ASSERT_NE(twice.bundle, nullptr);
  EXPECT_EQ(twice.bundle->Entity->Identities.size(), 1u);
  EXPECT_TRUE(twice.warnings.IsEmpty());

  ReadKeyResult two = ReadOneKeyFromString(Armor(openpgp::PublicKeyType, Cat({k.Public(), k.Other()})));
  EXPECT_EQ(two.bundle, nullptr);
  ASSERT_TRUE(base::isType<TooManyKeysError>(two.err));
  EXPECT_EQ(two.err.Message(), "Too many keys (2) found");
}

TEST(ReadOneKeyTest, Errors) {
  ReadKeyResult none = ReadOneKeyFromString(Armor(openpgp::PublicKeyType, {}));
  EXPECT_EQ(none.bundle, nullptr);
  ASSERT_TRUE(base::isType<NoKeyError>(none.err)) << none.err.Message();
  EXPECT_EQ(none.err.Message(), "No keys found in primary bundle");

  for (const std::string bad : {"", "not a key", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n"}) {
    ReadKeyResult r = ReadOneKeyFromString(bad);
    EXPECT_TRUE(r.err) << bad;
    EXPECT_EQ(r.bundle, nullptr) << bad;
    EXPECT_TRUE(r.warnings.IsEmpty()) << bad;
  }

  ReadKeyResult none_bytes = ReadOneKeyFromBytes({});
  EXPECT_TRUE(base::isType<NoKeyError>(none_bytes.err));
}

TEST(ReadOneKeyTest, BadSubkeysBecomeWarnings) {
  Keys k;
  const Wire forged = k.Subkey(*k.sub2, {.flags = kEncrypt, .forger = k.other.get()});
  ReadKeyResult r = ReadOneKeyFromBytes(Cat({k.Public(), k.Subkey(*k.sub), forged}));
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(r.warnings.List().size(), 1u);
  EXPECT_EQ(r.warnings.List()[0]->Text(),
            "Bad subkey: openpgp: invalid data: subkey signature invalid: openpgp: invalid signature: EdDSA "
            "verification failure");
  EXPECT_EQ(r.bundle->Entity->Subkeys.size(), 1u);
  // Binary input keeps no text.
  EXPECT_EQ(r.bundle->ArmoredPublicKey, "");
}

TEST(EncodeTest, PublicKeyGivesBackItsOwnText) {
  Keys k;
  std::string text = Armor(openpgp::PublicKeyType, k.Public());
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string padded = "  \n" + crlf + " \t\n";
  auto bundle = MustRead(padded);
  ASSERT_NE(bundle, nullptr);
  base::Result<std::string> encoded = bundle->EncodeArmored();
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, padded);
  EXPECT_EQ(bundle->Encode(), padded);
}

TEST(EncodeTest, PrivateKeyIsReArmouredAsPublicWithHeaders) {
  Keys k;
  const Wire secret = Cat({pt::EdDSASecretKeyPacket(Wire(32, 0x42)), k.Identity(*k.primary, k.alice)});
  auto bundle = MustRead(Armor(openpgp::PrivateKeyType, secret));
  ASSERT_NE(bundle, nullptr);
  EXPECT_TRUE(bundle->HasSecretKey());
  EXPECT_EQ(bundle->ArmoredPublicKey, "");
  base::Result<std::string> encoded = bundle->EncodeArmored();
  ASSERT_TRUE(encoded.ok()) << encoded.error().Message();
  EXPECT_TRUE(encoded->starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----\n")) << *encoded;
  for (const auto& [name, value] : PGPArmorHeaders()) {
    EXPECT_NE(encoded->find(name + ": " + value + "\n"), std::string::npos) << name;
  }
  EXPECT_EQ(bundle->ArmoredPublicKey, *encoded);

  auto reread = MustRead(*encoded);
  ASSERT_NE(reread, nullptr);
  EXPECT_FALSE(reread->HasSecretKey());
  EXPECT_TRUE(reread->SamePrimaryAs(*bundle));
  EXPECT_EQ(reread->GetKID(), bundle->GetKID());

  streams::BufferWriter priv;
  ASSERT_FALSE(bundle->EncodeToStream(priv, true));
  const std::string priv_text(priv.bytes().begin(), priv.bytes().end());
  EXPECT_TRUE(priv_text.starts_with("-----BEGIN PGP PRIVATE KEY BLOCK-----\n"));
  auto again = MustRead(priv_text);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->HasSecretKey());
}

TEST(FullHashTest, IgnoresBlanksAtTheEnds) {
  Keys k;
  const std::string text = Armor(openpgp::PublicKeyType, k.Public());
  auto plain = MustRead(text);
  auto padded = MustRead("\n  " + text + "\n\n  ");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(padded, nullptr);
  base::Result<std::string> a = plain->FullHash();
  base::Result<std::string> b = padded->FullHash();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);
  std::string trimmed = text;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(trimmed.data()), trimmed.size(), digest);
  EXPECT_EQ(*a, oxbeam1::HexEncode(std::span<const uint8_t>(digest, sizeof digest)));
}

// A public RSA key packet whose modulus has `bits` bits (the reader does not
// check that it is a real modulus).
Wire RSAPublicPacket(size_t bits) {
  Wire n(bits / 8, 0xA5);
  n[0] = 0xC1;
  return pt::Packet(6, Cat({pt::KeyHead(packet::PubKeyAlgoRSA), pt::Mpi(n), pt::Mpi(Wire{0x01, 0x00, 0x01})}));
}

TEST(KIDTest, DropsEightOrNineBytesByPacketLength) {
  for (const auto& [bits, drop] : {std::pair<size_t, size_t>{1024, 8}, {2048, 9}}) {
    const Wire bytes = RSAPublicPacket(bits);
    auto key = pt::ReadAs<packet::PublicKey>(bytes);
    ASSERT_NE(key, nullptr);
    PGPKeyBundle bundle(std::make_shared<openpgp::Entity>());
    bundle.Entity->PrimaryKey = key;
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data() + drop, bytes.size() - drop, digest);
    Wire want = Cat({{0x01, packet::PubKeyAlgoRSA}, Wire(digest, digest + sizeof digest), {0x0a}});
    EXPECT_EQ(bundle.GetBinaryKID(), oxbeam1::BinaryKID(base::Bytes(want))) << bits;
    EXPECT_EQ(bundle.GetKID().String().size(), 70u);
    EXPECT_EQ(bundle.GetAlgoType(), packet::PubKeyAlgoRSA);
  }
}

TEST(StripRevocationsTest, CopiesWithoutTouchingTheOriginal) {
  Keys k;
  const Wire revocation = ot::KeyOnlySig(*k.primary, *k.primary, packet::SigTypeKeyRevocation);
  ReadKeyResult r = ReadOneKeyFromBytes(Cat({k.Public(), k.Subkey(*k.sub), k.Subkey(*k.sub2)}));
  ASSERT_FALSE(r.err) << r.err.Message();
  PGPKeyBundle& original = *r.bundle;
  ASSERT_EQ(original.Entity->Subkeys.size(), 2u);
  // The second subkey's recorded signature is no longer a binding.
  auto not_binding = std::make_shared<packet::Signature>(*original.Entity->Subkeys[1].Sig);
  not_binding->SigType = packet::SigTypeSubkeyRevocation;
  original.Entity->Subkeys[1].Sig = not_binding;
  original.Entity->Revocations.push_back(original.Entity->Identities.begin()->second->SelfSignature);

  std::shared_ptr<PGPKeyBundle> copy = original.StripRevocations();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Entity->Revocations.empty());
  ASSERT_EQ(copy->Entity->Subkeys.size(), 1u);
  EXPECT_EQ(copy->Entity->Subkeys[0].PublicKey->Fingerprint, k.sub->Fingerprint);
  EXPECT_EQ(original.Entity->Subkeys.size(), 2u);
  EXPECT_EQ(original.Entity->Revocations.size(), 1u);
  EXPECT_EQ(copy->ArmoredPublicKey, "");

  // With text, the copy is read from it and keeps it.
  const std::string text = Armor(openpgp::PublicKeyType, Cat({k.Public(), revocation, k.Subkey(*k.sub)}));
  auto revoked = MustRead(text);
  ASSERT_NE(revoked, nullptr);
  ASSERT_EQ(revoked->Entity->Revocations.size(), 1u);
  std::shared_ptr<PGPKeyBundle> clean = revoked->StripRevocations();
  EXPECT_TRUE(clean->Entity->Revocations.empty());
  EXPECT_EQ(clean->ArmoredPublicKey, text);
  EXPECT_EQ(revoked->Entity->Revocations.size(), 1u);
}

TEST(StoreToLocalDbTest, StoresUnderThePGPKeyTypeForGetOneKey) {
  testing::APITestContext t;
  Keys k;
  const std::string text = Armor(openpgp::PublicKeyType, k.Public());
  auto bundle = MustRead(text);
  ASSERT_NE(bundle, nullptr);
  ASSERT_FALSE(bundle->StoreToLocalDb(t.g()));
  base::Result<std::optional<jsonw::Wrapper>> stored =
      t.g().GetLocalDb()->Get(DbKey{ObjTypePGPKey, bundle->GetKID().String()});
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored->has_value());
  ReadKeyResult back = GetOneKey(**stored);
  ASSERT_FALSE(back.err) << back.err.Message();
  EXPECT_TRUE(back.bundle->SamePrimaryAs(*bundle));
  EXPECT_EQ(back.bundle->ArmoredPublicKey, text);
  EXPECT_NE(t.AllLogText().find("| Storing Key (kid=" + bundle->GetKID().String() + ") to Local DB"),
            std::string::npos);

  ReadKeyResult not_string = GetOneKey(jsonw::Wrapper::NewInt64(1));
  EXPECT_TRUE(not_string.err);
  EXPECT_EQ(not_string.bundle, nullptr);
}

TEST(PGPKeyBundleTest, FingerprintsLookupsAndMatches) {
  Keys k;
  auto bundle = MustRead(Armor(openpgp::PublicKeyType, Cat({k.Public(), k.Subkey(*k.sub)})));
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->GetFingerprint().bytes(), k.primary->Fingerprint);
  ASSERT_TRUE(GetPGPFingerprintFromGenericKey(bundle.get()).has_value());
  EXPECT_EQ(*GetPGPFingerprintFromGenericKey(bundle.get()), bundle->GetFingerprint());
  EXPECT_FALSE(GetPGPFingerprintFromGenericKey(nullptr).has_value());
  EXPECT_TRUE(KeyMatchesQuery(*bundle, ToKeyID(bundle->GetFingerprint()), false));

  std::vector<openpgp::Key> found = bundle->KeysById(k.sub->KeyId, nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(bundle->MatchesKey(found[0]));
  EXPECT_EQ(bundle->KeysByIdUsage(k.sub->KeyId, nullptr, openpgp::KeyFlagEncryptCommunications).size(), 1u);
  EXPECT_TRUE(bundle->KeysById(k.other->KeyId, nullptr).empty());

  auto other = MustRead(Armor(openpgp::PublicKeyType, k.Other()));
  EXPECT_FALSE(bundle->SamePrimaryAs(*other));
  EXPECT_FALSE(other->MatchesKey(found[0]));
}

}  // namespace
}  // namespace libob
