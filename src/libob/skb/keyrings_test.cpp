/*
 * Runs the secret key lookups of the context's Keyrings against a real keyring file and a faked
 * user, key family and active device. The fixture logs alice in, configures the keyring, saves
 * three bundles and then registers their public halves in the family, so that a lookup can go from
 * a key type through the family to a bundle on disk. The tests then tell the paths apart by what
 * they need and leave behind: a prompt, a stored secret, a passphrase, and a key kept or not kept
 * in the active device.
 */
#include "libob/skb/keyrings.h"

#include <gtest/gtest.h>

#include "ioutil/fs.h"
#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/lksec/lksec.h"
#include "libob/prompts/testing/scripted_ui.h"
#include "libob/secretstore/secret_store.h"
#include "libob/skb/keyring_file.h"
#include "libob/skb/testing/bundles.h"
#include "libob/skb/testing/logged_in.h"
#include "libob/skb/testing/pgp_bundle.h"
#include "libob/tables/error_values.h"

namespace libob {
namespace {

constexpr char kUID[] = "2bd806c97f0e00af1a1fc3328fa76319";
constexpr char kDevice[] = "0123456789abcdef0123456789abcd18";

// Hands out the same secret on each call, so a stored-secret lookup succeeds or fails by the value
// given here and never by a retrieval error.
class Retriever : public SecretRetriever {
 public:
  explicit Retriever(LKSecFullSecret s) : secret_(std::move(s)) {}
  base::Result<LKSecFullSecret> RetrieveSecret() override { return secret_; }

 private:
  LKSecFullSecret secret_;
};

// A full secret of 32 equal bytes: Secret(7) seals the encryption key in the fixture, and
// Secret(8) is a well-formed secret that must not open it.
LKSecFullSecret Secret(uint8_t v) {
  std::array<uint8_t, 32> b;
  b.fill(v);
  return LKSecFullSecret(b);
}

// Dereferences the result unchecked, so the bundle must have a readable public key.
std::shared_ptr<GenericKey> PublicOf(SecretKeyBundle& skb) { return *skb.GetPubKey(); }

// Alice logged in on her device, with a keyring file of her device's signing
// key (unprotected), its encryption key (sealed with local key security) and
// a PGP key, and a key family that knows them.
class KeyringsTest : public ::testing::Test {
 protected:
  KeyringsTest()
      : t_(testing::KeyringTestMakers(device_)) {
    testing::LogIn(t_, "alice", kUID, kDevice);
    EXPECT_FALSE(t_.g().ConfigureKeyring());

    sig_ = testing::NaclBundle(&t_.g(), kKIDNaclEddsa, 1);
    enc_ = testing::NaclBundle(&t_.g(), kKIDNaclDH, 2);
    // The LKSec gets no passphrase stream, because the full secret is set directly and nothing has
    // to be derived.
    LKSec lks(nullptr, oxbeam1::UID(kUID), &t_.g());
    lks.SetFullSecretValue(Secret(7));
    // The sealed bytes replace the plain ones and the encryption mark must change with them, since
    // the mark tells a reader how to treat the data.
    enc_->Priv.Data = *lks.Encrypt(enc_->Priv.Data.span());
    enc_->Priv.Encryption = kSKBEncryptionLKSec;
    pgp_ = testing::PGPBundle(&t_.g(), 0x42);
    // The configuration directory has to exist before the file is saved into it.
    EXPECT_FALSE(ioutil::MkdirAll(t_.g().GetConfigDir(), 0700));
    auto file = NewSKBKeyringFile(t_.g(), NewNormalizedUsername("alice"));
    for (auto& b : {sig_, enc_, pgp_}) EXPECT_FALSE(file->Push(b));
    base::Error written = file->Save();
    EXPECT_FALSE(written) << written.Message();

    // The device keys are filed under the device id and the PGP key under its own KID. These
    // entries must match the bundles pushed above, or the lookups would search for keys that the
    // file lacks.
    family_->sibkeys[kDevice] = PublicOf(*sig_);
    family_->subkeys[kDevice] = PublicOf(*enc_);
    family_->roles[PublicOf(*pgp_)->GetKID().String()] = KeyRole::kSibkey;
  }
  // The installed functions live outside the fixture's context, so they are reset here to keep
  // them from reaching the next test.
  ~KeyringsTest() override { InstalledKeyringFunctions() = KeyringFunctions(); }

  SecretKeyArg Arg(SecretKeyType type) {
    SecretKeyArg a;
    a.Me = alice_;
    a.KeyType = type;
    return a;
  }
  Keyrings& keyrings() { return *t_.g().GetKeyrings(); }

  // Declared before t_, whose construction already uses it; in the same way family_ comes before
  // alice_. Members are initialized in declaration order, so moving these would pass on pointers
  // not yet made.
  std::shared_ptr<testing::FakeActiveDevice> device_ = std::make_shared<testing::FakeActiveDevice>();
  testing::APITestContext t_;
  std::shared_ptr<testing::FakeKeyFamily> family_ = std::make_shared<testing::FakeKeyFamily>();
  std::shared_ptr<testing::FakeUser> alice_ =
      std::make_shared<testing::FakeUser>("alice", oxbeam1::UID(kUID), family_);
  std::shared_ptr<SecretKeyBundle> sig_, enc_, pgp_;
};

TEST_F(KeyringsTest, LockedLookupFindsEachKindOfKey) {
  ASSERT_NE(t_.g().GetKeyrings(), nullptr) << "made when the context configures its keyring";
  struct Case {
    SecretKeyType type;
    std::shared_ptr<SecretKeyBundle> want;
  };
  // The encryption key is among the cases although it is sealed with local key security: this
  // lookup returns the bundle and needs no secret to do so.
  for (const Case& c : {Case{SecretKeyType::kDeviceSigningKey, sig_}, Case{SecretKeyType::kDeviceEncryptionKey, enc_},
                        Case{SecretKeyType::kPGPKey, pgp_}}) {
    SCOPED_TRACE(SecretKeyTypeName(c.type));
    auto found = keyrings().GetSecretKeyLocked(nullptr, Arg(c.type));
    ASSERT_TRUE(found.ok()) << found.error().Message();
    // Compared by KID, not by pointer, because the bundle may have been read back from the file
    // and be another object than the one pushed.
    EXPECT_EQ((*found)->GetPubKey().value()->GetKID(), PublicOf(*c.want)->GetKID());
    EXPECT_EQ((*found)->GetUID(), oxbeam1::UID(kUID)) << "the owner is set";
  }

  // A device key the keyring lacks is no secret key; no synced key is looked for.
  family_->subkeys[kDevice] = testing::EncryptionKey(9);
  EXPECT_TRUE(base::isType<NoSecretKeyError>(
      keyrings().GetSecretKeyLocked(nullptr, Arg(SecretKeyType::kDeviceEncryptionKey)).error()));
}

TEST_F(KeyringsTest, PromptedDeviceKeysAreCachedAndThenServedWithoutAsking) {
  // The signing bundle is unprotected, so the text of the answer does not matter, but one prompt
  // is still expected.
  testing::ScriptedUI ui({"any passphrase"});
  SecretKeyPromptArg arg;
  arg.Ska = Arg(SecretKeyType::kDeviceSigningKey);
  arg.SecretUI = &ui;
  arg.Reason = "signing";
  // Keyed by the signing key's KID; this entry is where the name expected in the active device
  // below comes from.
  family_->devices[PublicOf(*sig_)->GetKID().String()] = Device{oxbeam1::DeviceID(kDevice), {}, "laptop"};

  // Nothing cached or stored: the unprompted lookup cannot unlock.
  EXPECT_EQ(keyrings().GetSecretKeyWithoutPrompt(nullptr, arg.Ska).error(), ErrUnlockNotPossible());
  auto key = keyrings().GetSecretKeyWithPrompt(arg);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ(ui.shown.size(), 1u);
  // Pointer equality shows that the active device holds the very key that was returned, not a
  // second unlocked copy.
  EXPECT_EQ(device_->state().signing.get(), key->get());
  EXPECT_EQ(device_->state().name, "laptop");

  // A UI with no answers scripted: both lookups below have to be served from the active device,
  // and a prompt would show up in its list.
  testing::ScriptedUI mute({});
  arg.SecretUI = &mute;
  EXPECT_EQ(keyrings().GetSecretKeyWithPrompt(arg)->get(), key->get());
  EXPECT_EQ(keyrings().GetSecretKeyWithoutPrompt(nullptr, arg.Ska)->get(), key->get());
  EXPECT_TRUE(mute.shown.empty());

  // PGP keys are never cached: each request prompts again.
  arg.Ska = Arg(SecretKeyType::kPGPKey);
  testing::ScriptedUI twice({"a", "b"});
  arg.SecretUI = &twice;
  ASSERT_TRUE(keyrings().GetSecretKeyWithPrompt(arg).ok());
  // Two answers are on offer and one request takes one of them.
  EXPECT_EQ(twice.shown.size(), 1u);
}

TEST_F(KeyringsTest, StoredSecretAndPassphraseLookupsDoNotCache) {
  // The wrong secret is tried first, so the later success cannot rest on a key unlocked earlier.
  Retriever wrong(Secret(8)), right(Secret(7));
  const SecretKeyArg enc = Arg(SecretKeyType::kDeviceEncryptionKey);
  EXPECT_FALSE(keyrings().GetSecretKeyWithStoredSecret(nullptr, enc, *alice_, wrong).ok());
  auto key = keyrings().GetSecretKeyWithStoredSecret(nullptr, enc, *alice_, right);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_TRUE((*key)->CanDecrypt());
  // The key goes to the caller alone; the encryption slot of the active device stays empty.
  EXPECT_EQ(device_->state().encryption, nullptr);

  // No key type is passed here: the result is checked to be a signing key. The null storer means
  // that no secret is to be kept.
  auto sig = keyrings().GetSecretKeyWithPassphrase(nullptr, alice_, "whatever", nullptr);
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  EXPECT_TRUE((*sig)->CanSign());
  EXPECT_EQ(device_->state().signing, nullptr);
}

TEST_F(KeyringsTest, UnpromptedLookupNeedsAnOwner) {
  // A default argument carries no user, and the lookup must answer with a typed error instead of
  // reaching through the null pointer.
  SecretKeyArg none;
  EXPECT_TRUE(base::isType<NoUsernameError>(keyrings().GetSecretKeyWithoutPrompt(nullptr, none).error()));
}

}  // namespace
}  // namespace libob
