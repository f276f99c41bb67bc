/*
 * Checks bundles through their public methods, with a fake device, fake users and scripted prompts
 * around them. Most tests take a plain NaCl bundle from NaclBundle, then seal it or spoil a field,
 * and unlock it by one of the four paths. Failure cases also check that RawUnlockedKey stays
 * empty, since a bundle keeps its key after the first success and would then answer without
 * looking at its protection. For the same reason, a test that needs a locked bundle again makes a
 * new one.
 */
#include "libob/skb/skb.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/lksec/lksec.h"
#include "libob/prompts/testing/scripted_ui.h"
#include "libob/secretstore/secret_store.h"
#include "libob/skb/testing/bundles.h"
#include "libob/skb/testing/logged_in.h"
#include "libob/tables/error_values.h"

namespace libob {
namespace {

using testing::NaclBundle;

// Keeps one full secret, and counts its uses.
class FixedSecret : public SecretStore {
 public:
  explicit FixedSecret(LKSecFullSecret s) : secret_(std::move(s)) {}
  base::Result<LKSecFullSecret> RetrieveSecret() override {
    ++retrieved;
    return secret_;
  }
  base::Error StoreSecret(const LKSecFullSecret& s) override {
    secret_ = s;
    ++stored;
    return {};
  }
  // A count of zero in retrieved proves that an unlock never asked the store.
  int retrieved = 0, stored = 0;

 private:
  LKSecFullSecret secret_;
};

// Gives up on every request. The count in asked tells a prompt that was shown and cancelled from
// one that was skipped.
class CancelingUI : public SecretUI {
 public:
  base::Result<oxbeam1::GetPassphraseRes> GetPassphrase(const oxbeam1::GUIEntryArg&,
                                                        const oxbeam1::SecretEntryArg*) override {
    ++asked;
    return base::Error(std::make_shared<InputCanceledError>());
  }
  int asked = 0;
};

// All 32 bytes have the same value, so two secrets differ whenever their arguments do:
// FullSecret(8) does not open what FullSecret(9) sealed.
LKSecFullSecret FullSecret(uint8_t v) {
  std::array<uint8_t, 32> b;
  b.fill(v);
  return LKSecFullSecret(b);
}

class SKBTest : public ::testing::Test {
 protected:
  SKBTest()
      : t_(testing::KeyringTestMakers(device_)) {}
  // The keyring functions are global, so they are put back to a default set to keep one test's
  // setup out of the next.
  ~SKBTest() override { InstalledKeyringFunctions() = KeyringFunctions(); }

  // The bundle's secret sealed under `secret` with local key security.
  void SealLKSec(SecretKeyBundle& skb, const LKSecFullSecret& secret) {
    // No passphrase stream is needed because the full secret is set directly. The UID "u" is also
    // the one the tests give the bundle before they unlock it.
    LKSec lks(nullptr, oxbeam1::UID("u"), &t_.g());
    lks.SetFullSecretValue(secret);
    auto sealed = lks.Encrypt(skb.Priv.Data.span());
    // A failed assertion leaves only this helper, so the calling test would go on with the bundle
    // still plain.
    ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
    skb.Priv.Data = *sealed;
    skb.Priv.Encryption = kSKBEncryptionLKSec;
  }

  // Declared before t_, whose initializer already uses it.
  std::shared_ptr<testing::FakeActiveDevice> device_ = std::make_shared<testing::FakeActiveDevice>();
  testing::APITestContext t_;
};

TEST_F(SKBTest, PacketRoundTripKeepsTheRecordAndLeavesZeroFieldsOut) {
  auto skb = NaclBundle(&t_.g(), kKIDNaclEddsa, 1);
  auto armored = skb->ArmoredEncode();
  ASSERT_TRUE(armored.ok());
  auto packet = DecodeArmoredPacket(*armored);
  ASSERT_TRUE(packet.ok()) << packet.error().Message();
  EXPECT_EQ(packet->Tag, kTagP3skb);
  EXPECT_EQ(packet->Version, kPacketVersion1);
  auto back = ToSKB(*packet);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)->Body(), skb->Body());

  // Field names stand as plain text in the encoding, so a text search shows whether a field was
  // written.
  auto bytes = MsgpackEncode(skb->Body());
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->view().find("passphrase_generation"), std::string_view::npos);
  // The two fields swap roles: the generation goes from zero to 4 and must appear, while Type goes
  // to zero and must vanish.
  skb->Priv.PassphraseGeneration = 4;
  skb->Type = 0;
  bytes = MsgpackEncode(skb->Body());
  EXPECT_NE(bytes->view().find("passphrase_generation"), std::string_view::npos);
  EXPECT_EQ(bytes->view().find("type"), std::string_view::npos);
}

TEST_F(SKBTest, PacketListsMustHoldOnlyBundles) {
  auto empty = ToListOfSKBs({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto skb = NaclBundle(&t_.g(), kKIDNaclDH, 2);
  auto good = skb->ToPacket();
  // A valid packet of another kind, so only the type of its body can be the reason for refusal.
  auto signed_ = ToPacket(NaclSigInfo{});
  ASSERT_TRUE(good.ok() && signed_.ok());
  // The same packet twice gives two bundles; duplicates are not merged.
  auto two = ToListOfSKBs({*good, *good});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
  EXPECT_EQ(ToListOfSKBs({*good, *signed_}).error().Message(),
            "Bad SKB sequence; got packet of wrong type libob::NaclSigInfo");
  EXPECT_EQ(ToSKB(*signed_).error().Message(), UnmarshalError("SKB").Message());
}

TEST_F(SKBTest, PublicKeyDecodesByAlgorithm) {
  struct Case {
    AlgoType type;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {kKIDNaclEddsa, ""},
      {kKIDNaclDH, ""},
      {20, "Unknown key type: 20"},
      {7, "Unknown key type: 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Bundles are made only for the two NaCl types. For 20 and 7 an EdDSA bundle is made first and
    // its Type overwritten, which works because nothing has been decoded yet.
    auto skb = NaclBundle(&t_.g(), c.type == kKIDNaclDH ? kKIDNaclDH : kKIDNaclEddsa, 3);
    skb->Type = c.type;
    auto key = skb->GetPubKey();
    if (c.error.empty()) {
      ASSERT_TRUE(key.ok()) << key.error().Message();
      EXPECT_EQ((*key)->GetAlgoType(), c.type);
      EXPECT_FALSE((*key)->HasSecretKey());
      // Equal pointers show that the second call returned the kept key and did not decode again.
      EXPECT_EQ(skb->GetPubKey()->get(), key->get()) << "decoded once";
    } else {
      EXPECT_EQ(key.error().Message(), c.error);
    }
  }
  // Type 0 counts as PGP: the NaCl key ID is no OpenPGP packet.
  auto pgp = NaclBundle(&t_.g(), kKIDNaclEddsa, 3);
  pgp->Type = 0;
  EXPECT_FALSE(pgp->GetPubKey().ok());
  // The error has to come from the OpenPGP reader; an unknown type error would mean that 0 had
  // fallen through to ReadKey's default case.
  EXPECT_FALSE(base::isType<UnknownKeyTypeError>(pgp->GetPubKey().error()));
}

TEST_F(SKBTest, PlainBundleUnlocksOnceAndStaysUnlocked) {
  auto skb = NaclBundle(&t_.g(), kKIDNaclEddsa, 4);
  // Copied before the unlock, to compare with the raw bytes the bundle keeps.
  const base::Bytes secret = skb->Priv.Data;
  EXPECT_TRUE(skb->RawUnlockedKey().empty());
  auto key = skb->UnlockSecretKey(nullptr, "anything", nullptr, nullptr, nullptr);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_TRUE((*key)->HasSecretKey());
  EXPECT_TRUE(std::equal(secret.begin(), secret.end(), skb->RawUnlockedKey().span().begin()));
  // Unlocked, every path answers at once, whatever the protection says now.
  skb->Priv.Encryption = 77;
  FixedSecret store(FullSecret(1));
  EXPECT_EQ(skb->UnlockSecretKey(nullptr, "", nullptr, nullptr, nullptr)->get(), key->get());
  EXPECT_EQ(skb->UnlockNoPrompt(nullptr, &store)->get(), key->get());
  EXPECT_EQ(skb->UnlockWithStoredSecret(nullptr, store)->get(), key->get());
  EXPECT_EQ(store.retrieved, 0);
}

// The three cases stop at different stages: 7 matches no protection, ten bytes are too short for a
// NaCl secret, and type 40 leaves parseUnlocked without a key. An empty expected error means that
// only the failure is checked, not its wording.
TEST_F(SKBTest, FailedUnlocksLeaveTheBundleLocked) {
  struct Case {
    const char* name;
    std::function<void(SecretKeyBundle&)> spoil;
    std::string error;
  };
  const Case cases[] = {
      {"unknown protection", [](SecretKeyBundle& s) { s.Priv.Encryption = 7; },
       "Bad key found: Can't unlock secret with protection type 7"},
      {"short secret", [](SecretKeyBundle& s) { s.Priv.Data = base::Bytes(10, 1); }, ""},
      {"unknown algorithm", [](SecretKeyBundle& s) { s.Type = 40; },
       "Bad key found: can't parse secret key after unlock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto skb = NaclBundle(&t_.g(), kKIDNaclDH, 5);
    c.spoil(*skb);
    auto key = skb->UnlockSecretKey(nullptr, "pw", nullptr, nullptr, nullptr);
    ASSERT_FALSE(key.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(key.error().Message(), c.error);
    }
    // The raw bytes are stored last, after the key has been checked, so none may be left here.
    EXPECT_TRUE(skb->RawUnlockedKey().empty());
  }
}

TEST_F(SKBTest, MorwickBundleNeedsItsPassphrase) {
  auto skb = NaclBundle(&t_.g(), kKIDNaclEddsa, 6);
  auto cipher = t_.g().NewMorwick(base::AsBytes("right"), {});
  ASSERT_TRUE(cipher.ok());
  auto sealed = (*cipher)->Encrypt(skb->Priv.Data.span());
  ASSERT_TRUE(sealed.ok());
  skb->Priv.Data = *sealed;
  skb->Priv.Encryption = kSKBEncryptionMorwick;

  // The wrong passphrase is tried first on the same bundle, to show that a failure does not spoil
  // the later unlock.
  auto wrong = skb->UnlockSecretKey(nullptr, "wrong", nullptr, nullptr, nullptr);
  ASSERT_TRUE(base::isType<PassphraseError>(wrong.error())) << wrong.error().Message();
  EXPECT_EQ(wrong.error().Message(), "Bad passphrase");
  EXPECT_TRUE(skb->RawUnlockedKey().empty());
  auto key = skb->UnlockSecretKey(nullptr, "right", nullptr, nullptr, nullptr);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_TRUE((*key)->CanSign());
}

// A key sealed by local key security comes back whole through the secret
// that sealed it.
TEST_F(SKBTest, LocalKeySecurityMakesABundleOfAKey) {
  // The source bundle is unprotected, so an empty passphrase is enough to get a key with its
  // secret part.
  std::shared_ptr<GenericKey> key = *NaclBundle(&t_.g(), kKIDNaclEddsa, 3)->UnlockSecretKey(nullptr, "", nullptr,
                                                                                             nullptr, nullptr);
  EXPECT_EQ(ToSKB(nullptr, *key).error().Message(), "nil lks");

  LKSec lks(nullptr, oxbeam1::UID("u"), &t_.g());
  lks.SetFullSecretValue(FullSecret(9));
  // Any value other than zero would do; 4 must turn up again in the bundle's PassphraseGeneration.
  lks.SetGeneration(4);
  base::Result<std::shared_ptr<SecretKeyBundle>> skb = ToSKB(&lks, *key);
  ASSERT_TRUE(skb.ok()) << skb.error().Message();
  EXPECT_EQ((*skb)->Priv.Encryption, kSKBEncryptionLKSec);
  EXPECT_EQ((*skb)->Priv.PassphraseGeneration, 4);
  EXPECT_EQ((*skb)->Type, key->GetAlgoType());
  EXPECT_EQ((*skb)->GetPubKey().value()->GetKID(), key->GetKID());
  EXPECT_NE((*skb)->Priv.Data, base::Bytes(std::span<const uint8_t>(key->ExportPublicAndPrivate()->RawPrivateKey))) << "sealed";

  (*skb)->SetUID(oxbeam1::UID("u"));
  // A separate store with equal bytes, so the unlock depends on the secret's value and not on the
  // LKSec object that sealed it.
  FixedSecret right(FullSecret(9));
  base::Result<std::shared_ptr<GenericKey>> back = (*skb)->UnlockWithStoredSecret(nullptr, right);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ((*back)->GetKID(), key->GetKID());
  EXPECT_TRUE((*back)->CanSign());
}

TEST_F(SKBTest, StoredSecretUnlocksLKSecBundles) {
  auto skb = NaclBundle(&t_.g(), kKIDNaclDH, 7);
  SealLKSec(*skb, FullSecret(9));
  FixedSecret wrong(FullSecret(8)), right(FullSecret(9));

  // Even the right secret is refused while the bundle has no owner UID.
  EXPECT_EQ(skb->UnlockWithStoredSecret(nullptr, right).error().Message(), "no uid set in skb");
  skb->SetUID(oxbeam1::UID("u"));
  // The wrong secret goes before the right one, as a success would keep the key and hide the
  // failure.
  EXPECT_FALSE(skb->UnlockWithStoredSecret(nullptr, wrong).ok());
  EXPECT_TRUE(skb->RawUnlockedKey().empty());
  auto key = skb->UnlockWithStoredSecret(nullptr, right);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_TRUE((*key)->CanDecrypt());

  auto morwick = NaclBundle(&t_.g(), kKIDNaclDH, 7);
  // Data is still plain here, which does not matter: the protection type is refused before Data is
  // read.
  morwick->Priv.Encryption = kSKBEncryptionMorwick;
  EXPECT_EQ(morwick->UnlockWithStoredSecret(nullptr, right).error().Message(),
            "Bad key found: Can't unlock secret from secret retriever with protection type 3");
}

TEST_F(SKBTest, NoPromptUnlockNeedsAStoreOrACachedStream) {
  // Nothing cached and no store: not possible even for a plain bundle.
  auto plain = NaclBundle(&t_.g(), kKIDNaclEddsa, 8);
  EXPECT_EQ(plain->UnlockNoPrompt(nullptr, nullptr).error(), ErrUnlockNotPossible());
  FixedSecret store(FullSecret(3));
  ASSERT_TRUE(plain->UnlockNoPrompt(nullptr, &store).ok());

  // A store with the wrong secret falls through to the (empty) cache.
  auto sealed = NaclBundle(&t_.g(), kKIDNaclEddsa, 8);
  SealLKSec(*sealed, FullSecret(4));
  sealed->SetUID(oxbeam1::UID("u"));
  // The store's secret is 3 and the seal's is 4. The decrypt error is only logged, and the caller
  // sees the result of the empty cache.
  EXPECT_EQ(sealed->UnlockNoPrompt(nullptr, &store).error(), ErrUnlockNotPossible());
  FixedSecret right(FullSecret(4));
  EXPECT_TRUE(sealed->UnlockNoPrompt(nullptr, &right).ok());
}

TEST_F(SKBTest, PromptAsksUntilTheRightPassphraseOrFourTries) {
  auto cipher = t_.g().NewMorwick(base::AsBytes("right"), {});
  ASSERT_TRUE(cipher.ok());
  auto owner = std::make_shared<testing::FakeUser>("alice", oxbeam1::UID("u"),
                                                   std::make_shared<testing::FakeKeyFamily>());
  // Each call gives a fresh locked bundle of the same key, so the device registered below for the
  // first one names the second one too.
  auto make = [&] {
    auto skb = NaclBundle(&t_.g(), kKIDNaclEddsa, 9);
    skb->Priv.Data = *(*cipher)->Encrypt(skb->Priv.Data.span());
    skb->Priv.Encryption = kSKBEncryptionMorwick;
    return skb;
  };
  auto skb = make();
  auto pub = skb->GetPubKey();
  ASSERT_TRUE(pub.ok());
  // The user hands out its family as const, and the test has to add a device to it.
  auto* family = const_cast<testing::FakeKeyFamily*>(
      static_cast<const testing::FakeKeyFamily*>(owner->GetComputedKeyFamily()));
  Device phone;
  phone.Description = "phone";
  family->devices[(*pub)->GetKID().String()] = phone;

  SecretKeyPromptArg arg;
  arg.Reason = "to test";
  // Two answers lead to exactly two prompts: the first fails and the second unlocks.
  testing::ScriptedUI ui({"wrong", "right"});
  arg.SecretUI = &ui;
  auto key = skb->PromptAndUnlock(arg, nullptr, owner.get());
  ASSERT_TRUE(key.ok()) << key.error().Message();
  ASSERT_EQ(ui.shown.size(), 2u);
  EXPECT_NE(ui.shown[0].Prompt.find("Device \"phone\""), std::string::npos) << ui.shown[0].Prompt;
  EXPECT_NE(ui.shown[0].Prompt.find("Reason: to test"), std::string::npos);
  // The second prompt carries the reason the first one failed.
  EXPECT_EQ(ui.shown[1].RetryLabel, "Failed to unlock key; bad passphrase");

  auto again = make();
  // Five answers are ready but four are used, so it is the limit on tries that ends the loop and
  // not the end of the script.
  testing::ScriptedUI bad({"a", "b", "c", "d", "e"});
  arg.SecretUI = &bad;
  EXPECT_EQ(again->PromptAndUnlock(arg, nullptr, owner.get()).error().Message(), "Too many failures; giving up");
  EXPECT_EQ(bad.shown.size(), 4u);

  // Without an owner, or a device without a name, the key has no description.
  EXPECT_EQ(again->PromptAndUnlock(arg, nullptr, nullptr).error().Message(), "no device description");
}

TEST_F(SKBTest, ACancelledPromptIsNotRepeatedWithTheCancelCache) {
  auto skb = NaclBundle(&t_.g(), kKIDNaclEddsa, 10);
  // Data was never encrypted, but the prompt is cancelled before a passphrase could be tried on
  // it.
  skb->Priv.Encryption = kSKBEncryptionMorwick;
  auto owner = std::make_shared<testing::FakeUser>("alice", oxbeam1::UID("u"),
                                                   std::make_shared<testing::FakeKeyFamily>());
  auto* family = const_cast<testing::FakeKeyFamily*>(
      static_cast<const testing::FakeKeyFamily*>(owner->GetComputedKeyFamily()));
  Device phone;
  phone.Description = "phone";
  family->devices[(*skb->GetPubKey())->GetKID().String()] = phone;

  CancelingUI ui;
  SecretKeyPromptArg arg;
  arg.SecretUI = &ui;
  arg.UseCancelCache = true;
  EXPECT_TRUE(base::isType<InputCanceledError>(skb->PromptAndUnlock(arg, nullptr, owner.get()).error()));
  // The cancel just recorded makes this call fail without a prompt, so asked stays at 1.
  EXPECT_TRUE(base::isType<SkipSecretPromptError>(skb->PromptAndUnlock(arg, nullptr, owner.get()).error()));
  EXPECT_EQ(ui.asked, 1);
  // After five minutes the recorded cancel no longer counts and the prompt is shown again.
  t_.clock().Advance(base::kMinute * 5);
  EXPECT_TRUE(base::isType<InputCanceledError>(skb->PromptAndUnlock(arg, nullptr, owner.get()).error()));
  EXPECT_EQ(ui.asked, 2);
  // With the cache off, the cancel recorded a moment ago is not looked at, so a third prompt
  // follows at once.
  arg.UseCancelCache = false;
  EXPECT_TRUE(base::isType<InputCanceledError>(skb->PromptAndUnlock(arg, nullptr, owner.get()).error()));
  EXPECT_EQ(ui.asked, 3);
}

TEST_F(SKBTest, DumpLeavesTheSecretOut) {
  auto skb = NaclBundle(&t_.g(), kKIDNaclEddsa, 11);
  skb->Dump();
  const std::string logged = t_.AllLogText();
  // The size is logged in place of the bytes: 64 for this signing key.
  EXPECT_NE(logged.find("Data:<64 bytes>"), std::string::npos) << logged;
  // Searches for the secret in the same hex form that Dump uses for the public key.
  EXPECT_EQ(logged.find(base::Format("%x", skb->Priv.Data)), std::string::npos);
}

}  // namespace
}  // namespace libob
