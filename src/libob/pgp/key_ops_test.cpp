/*
 * Drives a key bundle's generic-key operations with small keys assembled packet by packet from
 * fixed seeds. The builders at the top turn a seed and a chosen secret form into packets, which go
 * through the ordinary key reader, so the tests start from bundles as the program would load them.
 * Signing tests sign with a secret form of Alice and verify with her public form. The unlock tests
 * feed a scripted list of passphrases to the prompt and then look at how many prompts were shown
 * and which keys are open.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/testing/background.h"
#include "crypto/openpgp/testing/entities.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/pgp/key_bundle.h"
#include "libob/prompts/testing/scripted_ui.h"

namespace libob {
namespace {

using packet::testing::Cat;
using packet::testing::Wire;
using testing::ScriptedUI;
namespace pt = packet::testing;
namespace ot = openpgp::testing;

const std::string kAlice = "Alice <alice@example.com>";
using base::testing::kCtx;

// The secret part of an Ed25519 key as a key packet stores it: the seed as a
// number.
Wire SecretPart(uint8_t seed) { return pt::Mpi(Wire(32, seed)); }

// The protected form of the secret part as GPG writes it, built with the
// platform's SHA-1 and AES so that our decryption meets an independent
// encryption: SHA-1 checksum (usage 254), AES-128 in CFB mode, and an
// iterated and salted SHA-1 string-to-key of 65536 bytes.
Wire ProtectedPart(uint8_t seed, std::string_view passphrase) {
  const Wire salt = {1, 2, 3, 4, 5, 6, 7, 8};
  const Wire iv(16, 0x33);
  // The salt and passphrase are repeated and cut off at 65536 bytes. With "right" the block is 8 +
  // 5 = 13 bytes: 5041 copies give 65533, so a 5042nd is added and all but its first 3 bytes are
  // cut away.
  Wire block = Cat({salt, pt::Text(passphrase)});
  Wire stream;
  while (stream.size() < 65536) stream.insert(stream.end(), block.begin(), block.end());
  stream.resize(65536);
  uint8_t key[SHA_DIGEST_LENGTH];
  // SHA-1 gives 20 bytes, of which AES-128 uses the first 16 as its key.
  SHA1(stream.data(), stream.size(), key);

  Wire clear = SecretPart(seed);
  uint8_t sum[SHA_DIGEST_LENGTH];
  // The checksum covers the clear secret part and is encrypted along with it. After decryption
  // with a wrong key the two no longer agree, which is how a bad passphrase is noticed.
  SHA1(clear.data(), clear.size(), sum);
  clear.insert(clear.end(), sum, sum + sizeof sum);
  // CFB keeps the length unchanged, so the extra block is just headroom for the EVP calls; the
  // resize below cuts the buffer to the bytes really written.
  Wire sealed(clear.size() + 16);
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, key, iv.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, sealed.data(), &n, clear.data(), static_cast<int>(clear.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, sealed.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  sealed.resize(static_cast<size_t>(n + tail));
  // The order is the one a reader expects: usage, cipher, string-to-key type and hash, salt, coded
  // count, IV, ciphertext. The count octet 0x60 means (16 + 0) << (6 + 6) = 65536, so it must
  // change together with the stream length above.
  return Cat({{254, packet::CipherAES128, 3, 2}, salt, {0x60}, iv, sealed});
}

// No secret material: the GNU dummy specifier.
const Wire kStubPart = {254, packet::CipherAES256, 101, 2, 'G', 'N', 'U', 1};

// The forms differ in what follows the public key body: nothing, a clear secret, an encrypted
// secret or a stub. The last form puts a clear signing subkey under a stub primary.
enum class Secret { kNone, kClear, kProtected, kStub, kStubWithSigningSubkey };

// Alice's Ed25519 key (seed 0x42) in the given secret form.
std::shared_ptr<PGPKeyBundle> Alice(Secret form, std::string_view passphrase = "right") {
  // This complete key makes the self-signatures whatever form is asked for, so even the public and
  // stub bundles carry valid ones.
  auto primary = ot::EdDSAKey(0x42);
  const Wire body = pt::EdDSAPublicBody(Wire(32, 0x42));
  Wire key;
  // All forms share the public body of seed 0x42 and so the same fingerprint, which lets one form
  // verify what another has signed. The passphrase matters for kProtected alone.
  switch (form) {
    case Secret::kNone: key = ot::PublicPart(*primary); break;
    // The zero octet marks the secret as unencrypted, and a plain checksum follows it in place of
    // the SHA-1 one.
    case Secret::kClear: key = pt::Packet(5, Cat({body, {0}, pt::Checksummed(SecretPart(0x42))})); break;
    case Secret::kProtected: key = pt::Packet(5, Cat({body, ProtectedPart(0x42, passphrase)})); break;
    case Secret::kStub:
    case Secret::kStubWithSigningSubkey: key = pt::Packet(5, Cat({body, kStubPart})); break;
  }
  Wire packets = Cat({key, ot::UserIdPacket(kAlice),
                      ot::UserIdSig(kAlice, *primary, *primary, packet::SigTypePositiveCert)});
  // The subkey has its own seed, 0x44, and is bound by a signature of the primary that carries the
  // signing flag.
  if (form == Secret::kStubWithSigningSubkey) {
    auto sub = ot::EdDSAKey(0x44, true);
    packets = Cat({packets, pt::Packet(7, Cat({pt::EdDSAPublicBody(Wire(32, 0x44)), {0},
                                               pt::Checksummed(SecretPart(0x44))})),
                   ot::SubkeySig(*primary, *sub, packet::SigTypeSubkeyBinding,
                                 {.flags = openpgp::KeyFlagSign})});
  }
  ReadKeyResult r = ReadOneKeyFromBytes(packets);
  EXPECT_FALSE(r.err) << r.err.Message();
  return r.bundle;
}

// A second signer with a clear secret and a different seed, for signatures and fingerprints that
// must not match Alice's.
std::shared_ptr<PGPKeyBundle> Bob() {
  auto primary = ot::EdDSAKey(0x43);
  const std::string id = "Bob <bob@example.com>";
  ReadKeyResult r = ReadOneKeyFromBytes(Cat({pt::EdDSASecretKeyPacket(Wire(32, 0x43)), ot::UserIdPacket(id),
                                             ot::UserIdSig(id, *primary, *primary, packet::SigTypePositiveCert)}));
  EXPECT_FALSE(r.err) << r.err.Message();
  return r.bundle;
}

// Success becomes an empty text, so the table of cases below can hold "no error" as just another
// expected string.
std::string ErrorText(const base::Error& err) { return err ? err.Message() : ""; }

TEST(KeyOpsTest, NeverEncryptsOrDecrypts) {
  auto alice = Alice(Secret::kClear);
  EXPECT_FALSE(alice->CanEncrypt());
  EXPECT_FALSE(alice->CanDecrypt());
  EXPECT_EQ(alice->GetAlgoType(), packet::PubKeyAlgoEdDSA);
  EXPECT_TRUE(base::isType<KeyCannotEncryptError>(alice->EncryptToString(base::AsBytes("x"), nullptr).error()));
  EXPECT_TRUE(base::isType<KeyCannotDecryptError>(alice->DecryptFromString("x").error()));
  base::Result<NaclSecretBoxKey> symmetric = alice->SecretSymmetricKey(EncryptionReason());
  EXPECT_TRUE(base::isType<KeyCannotEncryptError>(symmetric.error()));
  // The refusal comes with a value beside the error, so both parts of the result are checked.
  ASSERT_TRUE(symmetric.has_value());
  for (uint8_t b : symmetric.value().span()) EXPECT_EQ(b, 0);
}

TEST(KeyOpsTest, SecretKeyStates) {
  // CanSign and CheckSecretKey answer different questions, and the rows pin down where they part.
  // A stub without a fallback isn't encrypted, so can_sign is true, yet it holds no secret, so the
  // check fails. A protected key with a fallback can sign through the fallback, but the check
  // still objects to the locked material.
  struct Case {
    const char* name;
    Secret form;
    bool fallback;
    bool has_secret, can_sign;
    std::string check;  // CheckSecretKey's error text
  } cases[] = {
      {"public", Secret::kNone, false, false, false, "No secret key available"},
      {"public, fallback", Secret::kNone, true, false, true, "No secret key available"},
      {"clear", Secret::kClear, false, true, true, ""},
      {"protected", Secret::kProtected, false, true, false, "Bad key found: PGP key material should be unencrypted"},
      {"protected, fallback", Secret::kProtected, true, true, true,
       "Bad key found: PGP key material should be unencrypted"},
      {"stub", Secret::kStub, false, true, true, "Bad key found: no private key material or GPGKey"},
      {"stub, fallback", Secret::kStub, true, true, true, ""},
      {"stub, signing subkey", Secret::kStubWithSigningSubkey, false, true, true, ""},
  };
  for (const Case& c : cases) {
    auto bundle = Alice(c.form);
    ASSERT_NE(bundle, nullptr) << c.name;
    // Set after the read, since the fallback is a field of the bundle and not part of the key
    // packets.
    if (c.fallback) bundle->GPGFallbackKey = testing::SigningKey(7);
    EXPECT_EQ(bundle->HasSecretKey(), c.has_secret) << c.name;
    EXPECT_EQ(bundle->CanSign(), c.can_sign) << c.name;
    const base::Error err = bundle->CheckSecretKey();
    EXPECT_EQ(ErrorText(err), c.check) << c.name;
    if (c.form == Secret::kNone) {
      EXPECT_TRUE(base::isType<NoSecretKeyError>(err)) << c.name;
    } else if (err) {
      EXPECT_TRUE(base::isType<BadKeyError>(err)) << c.name;
    }
  }
}

TEST(KeyOpsTest, SignsAndVerifies) {
  auto alice = Alice(Secret::kClear);
  // Verification uses a bundle without any secret, which shows that the public part suffices.
  auto alice_public = Alice(Secret::kNone);
  const std::string payload = "sign me";
  base::Result<SignedString> signed_ = alice->SignToString(base::AsBytes(payload));
  ASSERT_TRUE(signed_.ok()) << signed_.error().Message();
  EXPECT_TRUE(signed_->sig.starts_with("-----BEGIN PGP MESSAGE-----\n"));

  base::Result<VerifiedPayload> got = alice_public->VerifyStringAndExtract(kCtx, signed_->sig);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(std::string(got->payload.begin(), got->payload.end()), payload);
  // Signer and verifier must arrive at the same ID, as others refer to the signature by it.
  EXPECT_EQ(got->id, signed_->id);
  base::Result<oxbeam1::SigID> id = alice_public->VerifyString(kCtx, signed_->sig, base::AsBytes(payload));
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(*id, signed_->id);

  // A good signature over other bytes.
  id = alice_public->VerifyString(kCtx, signed_->sig, base::AsBytes(std::string("sign you")));
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(base::isType<BadSigError>(id.error()));
  EXPECT_EQ(id.error().Message(), "wrong payload");

  // An empty expected message must not pass as a prefix of the 7 signed bytes.
  EXPECT_TRUE(base::isType<BadSigError>(alice_public->VerifyString(kCtx, signed_->sig, {}).error()));

  // Another key's signature, and text that is no signature.
  base::Result<SignedString> by_bob = Bob()->SignToString(base::AsBytes(payload));
  ASSERT_TRUE(by_bob.ok());
  base::Result<VerifiedPayload> wrong = alice_public->VerifyStringAndExtract(kCtx, by_bob->sig);
  ASSERT_FALSE(wrong.ok());
  // This text already fails when the armour is opened, before any key is involved.
  EXPECT_FALSE(alice_public->VerifyString(kCtx, "not a signature", base::AsBytes(payload)).ok());
}

TEST(KeyOpsTest, SignsThroughTheFallbackOnlyWhenItCannotItself) {
  const std::string payload = "sign me";
  std::shared_ptr<GenericKey> fallback = testing::SigningKey(7);
  // Made directly with the fallback key as the reference. Comparing signatures as text below works
  // because this key gives the same signature for the same message each time.
  base::Result<SignedString> by_fallback = fallback->SignToString(base::AsBytes(payload));
  ASSERT_TRUE(by_fallback.ok());

  // Three ways of being unable to sign: no private key, a locked one and a stub. Each must fail
  // first without the fallback, so that the later success can come from nowhere else.
  for (Secret form : {Secret::kNone, Secret::kProtected, Secret::kStub}) {
    auto bundle = Alice(form);
    base::Result<SignedString> own = bundle->SignToString(base::AsBytes(payload));
    EXPECT_FALSE(own.ok());
    bundle->GPGFallbackKey = fallback;
    base::Result<SignedString> got = bundle->SignToString(base::AsBytes(payload));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->sig, by_fallback->sig);
    EXPECT_EQ(got->id, by_fallback->id);
  }
  // Without a fallback the bundle's own error reaches the caller unchanged.
  EXPECT_TRUE(base::isType<NoSecretKeyError>(Alice(Secret::kNone)->SignToString(base::AsBytes(payload)).error()));

  auto alice = Alice(Secret::kClear);
  // A fallback is present but must stay unused, as the clear key can sign. The PGP armour and the
  // check against Alice's public key both show whose signature it is.
  alice->GPGFallbackKey = fallback;
  base::Result<SignedString> own = alice->SignToString(base::AsBytes(payload));
  ASSERT_TRUE(own.ok());
  EXPECT_TRUE(own->sig.starts_with("-----BEGIN PGP MESSAGE-----\n"));
  EXPECT_TRUE(Alice(Secret::kNone)->VerifyString(kCtx, own->sig, base::AsBytes(payload)).ok());
}

TEST(KeyOpsTest, CheckFingerprint) {
  auto alice = Alice(Secret::kNone);
  const PGPFingerprint bob = Bob()->GetFingerprint();
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means that the fingerprints
  // matched.
  EXPECT_FALSE(alice->CheckFingerprint(alice->GetFingerprint()));
  EXPECT_TRUE(base::isType<UnexpectedKeyError>(alice->CheckFingerprint(std::nullopt)));
  const base::Error err = alice->CheckFingerprint(bob);
  ASSERT_TRUE(base::isType<BadFingerprintError>(err));
  // The bundle's own fingerprint comes first in the message and the expected one second.
  EXPECT_EQ(err.Message(), "Got bad PGP key; fingerprint " + alice->GetFingerprint().String() + " != " + bob.String());
}

// The self-signature of Alice's identity in a key written as packets.
Wire SelfSignature(std::span<const uint8_t> packets) {
  ReadKeyResult r = ReadOneKeyFromBytes(packets);
  EXPECT_FALSE(r.err) << r.err.Message();
  // EXPECT_FALSE records a failure but doesn't stop the function, so this return keeps the next
  // line from using a bundle that was not read.
  if (r.err) return {};
  return ot::Bytes(*r.bundle->Entity->Identities.at(kAlice)->SelfSignature);
}

TEST(KeyOpsTest, ExportsBothForms) {
  auto alice = Alice(Secret::kClear);
  const Wire read_sig = ot::Bytes(*alice->Entity->Identities.at(kAlice)->SelfSignature);
  base::Result<ExportedKeys> keys = alice->ExportPublicAndPrivate();
  ASSERT_TRUE(keys.ok()) << keys.error().Message();
  ReadKeyResult pub = ReadOneKeyFromBytes(keys->RawPublicKey);
  ASSERT_FALSE(pub.err);
  EXPECT_FALSE(pub.bundle->HasSecretKey());
  ReadKeyResult priv = ReadOneKeyFromBytes(std::span<const uint8_t>(keys->RawPrivateKey));
  ASSERT_FALSE(priv.err);
  EXPECT_TRUE(priv.bundle->HasSecretKey());
  // Read keys keep the signatures they came with.
  EXPECT_EQ(SelfSignature(keys->RawPublicKey), read_sig);
  EXPECT_EQ(SelfSignature(std::span<const uint8_t>(keys->RawPrivateKey)), read_sig);

  // A generated key is signed afresh by the private write, which runs first,
  // so that the public form carries the new signature too.
  alice->Generated = true;
  // Changes what the self-signature covers. Ed25519 signing is deterministic, so without a changed
  // field a remade signature could equal the old one and the test would prove nothing.
  alice->Entity->Identities.at(kAlice)->SelfSignature->KeyLifetimeSecs = 1000;
  keys = alice->ExportPublicAndPrivate();
  ASSERT_TRUE(keys.ok()) << keys.error().Message();
  const Wire fresh = SelfSignature(std::span<const uint8_t>(keys->RawPrivateKey));
  EXPECT_NE(fresh, read_sig);
  // Writing the public form first would leave the earlier signature in it, and this comparison
  // would fail.
  EXPECT_EQ(SelfSignature(keys->RawPublicKey), fresh);
  pub = ReadOneKeyFromBytes(keys->RawPublicKey);
  ASSERT_FALSE(pub.err) << pub.err.Message();
  EXPECT_EQ(pub.bundle->Entity->Identities.at(kAlice)->SelfSignature->KeyLifetimeSecs, 1000u);

  // With no secret to write, the whole export fails; the public form isn't returned by itself.
  base::Result<ExportedKeys> none = Alice(Secret::kNone)->ExportPublicAndPrivate();
  EXPECT_FALSE(none.ok());
}

class UnlockTest : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture anew for each test, so no test sees a context used by another.
  testing::APITestContext t_;
};

TEST_F(UnlockTest, ClearKeyNeverAsks) {
  // The script holds no answers, and the empty `shown` list proves that no prompt appeared.
  ScriptedUI ui({});
  auto alice = Alice(Secret::kClear);
  EXPECT_FALSE(alice->Unlock(t_.g(), "why", &ui));
  EXPECT_TRUE(ui.shown.empty());
  // A stub has nothing encrypted, so Unlock succeeds without asking although no secret becomes
  // available.
  EXPECT_FALSE(Alice(Secret::kStub)->Unlock(t_.g(), "why", &ui));
  EXPECT_TRUE(ui.shown.empty());
}

TEST_F(UnlockTest, AsksAgainAfterABadPassphrase) {
  auto alice = Alice(Secret::kProtected, "right");
  ScriptedUI ui({"wrong", "also wrong", "right"});
  ASSERT_FALSE(alice->Unlock(t_.g(), "sign a proof", &ui));
  // Two wrong answers and the right one make three prompts. The first carries no retry text, while
  // the third reports the failure before it.
  ASSERT_EQ(ui.shown.size(), 3u);
  EXPECT_EQ(ui.shown[0].WindowTitle, "Your PGP passphrase");
  EXPECT_EQ(ui.shown[0].Prompt, "Please enter your PGP passphrase to unlock the secret key for:\n" +
                                    alice->VerboseDescription() + "\n\nReason: sign a proof");
  EXPECT_EQ(ui.shown[0].RetryLabel, "");
  EXPECT_EQ(ui.shown[2].RetryLabel, "Failed to unlock key; bad passphrase");

  // Unlocked, it signs and checks out.
  EXPECT_TRUE(alice->CanSign());
  EXPECT_FALSE(alice->CheckSecretKey());
  base::Result<SignedString> sig = alice->SignToString(base::AsBytes("hello"));
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  EXPECT_TRUE(Alice(Secret::kNone)->VerifyString(kCtx, sig->sig, base::AsBytes("hello")).ok());
}

TEST_F(UnlockTest, GivesUpAfterFiveTries) {
  auto alice = Alice(Secret::kProtected, "right");
  // The right passphrase stands sixth on purpose: a limit one too high would unlock the key and
  // fail the test.
  ScriptedUI ui({"w1", "w2", "w3", "w4", "w5", "right"});
  const base::Error err = alice->Unlock(t_.g(), "", &ui);
  EXPECT_EQ(ErrorText(err), "Too many failures; giving up");
  EXPECT_EQ(ui.shown.size(), 5u);
  EXPECT_FALSE(alice->CanSign());

  // A missing UI matters only once a passphrase is needed, hence the locked key here.
  EXPECT_EQ(ErrorText(Alice(Secret::kProtected)->Unlock(t_.g(), "", nullptr)), "no secret-UI was available");
}

TEST_F(UnlockTest, DecryptsEverySubkey) {
  // Primary and subkey protected by our own writer, then read back.
  auto bundle = Alice(Secret::kStubWithSigningSubkey);
  auto clear = Alice(Secret::kClear);
  // Replaces the stub primary with a clear one. Both come from seed 0x42, so the existing
  // self-signature and subkey binding still fit.
  bundle->Entity->PrivateKey = clear->Entity->PrivateKey;
  packet::Config config;
  // Both keys get the same passphrase, because Unlock tries a single answer on all of them.
  for (packet::PrivateKey* key : {bundle->Entity->PrivateKey.get(), bundle->Entity->Subkeys[0].PrivateKey.get()}) {
    ASSERT_FALSE(key->Encrypt(base::AsBytes("pass"), &config));
  }
  streams::BufferWriter written;
  ASSERT_FALSE(bundle->SerializePrivate(written));
  ReadKeyResult reread = ReadOneKeyFromBytes(written.bytes());
  ASSERT_FALSE(reread.err) << reread.err.Message();
  auto locked = reread.bundle;
  ASSERT_TRUE(locked->Entity->PrivateKey->Encrypted);
  ASSERT_TRUE(locked->Entity->Subkeys[0].PrivateKey->Encrypted);

  ScriptedUI ui({"nope", "pass"});
  ASSERT_FALSE(locked->Unlock(t_.g(), "", &ui));
  // "nope" fails and "pass" opens both keys in one attempt; a separate prompt for the subkey would
  // make the count three.
  EXPECT_EQ(ui.shown.size(), 2u);
  EXPECT_FALSE(locked->Entity->PrivateKey->Encrypted);
  EXPECT_FALSE(locked->Entity->Subkeys[0].PrivateKey->Encrypted);
  EXPECT_TRUE(locked->Entity->Subkeys[0].PrivateKey->HasSecret());
}

}  // namespace
}  // namespace libob
