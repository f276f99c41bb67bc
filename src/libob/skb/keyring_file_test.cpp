/*
 * Tests the keyring file through real files in a temporary directory, with the path template set
 * through an environment variable. The fixture makes keyrings for named users; the tests push
 * generated bundles, save, load them back and compare. Bundles are compared by pointer where
 * identity matters, as in the indexes, and by body after a trip through the file. Errors convert
 * to true, so ASSERT_FALSE around a call means that it succeeded.
 */
#include "libob/skb/keyring_file.h"

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/write_file.h"
#include "libob/errors/login_errors.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/lksec/lksec.h"
#include "libob/skb/testing/bundles.h"
#include "libob/skb/testing/pgp_bundle.h"
#include "libob/util/testing/recording_logger.h"
#include "libob/util/testing/temp_dir.h"

namespace libob {
namespace {

using testing::NaclBundle;
using testing::PGPBundle;

// Dereferences the result unchecked, so it is meant for bundles whose public key decodes.
oxbeam1::KID KidOf(SKB& skb) { return (*skb.GetPubKey())->GetKID(); }

// The members are ordered by need: g_ is built from log_, and the directory, declared first, is
// destroyed last.
class KeyringFileTest : public ::testing::Test {
 protected:
  KeyringFileTest() {
    g_.Init();
    SetTemplate(dir_.path() + "/secretkeys.%u.mpack");
  }

  void SetTemplate(const std::string& t) {
    // The old setting must be gone before the new one is made. A plain assignment would build the
    // new object first and destroy the old one afterwards, so the old one's cleanup would run on
    // top of the new value.
    env_.reset();
    env_ = std::make_unique<testing::ScopedEnv>("OXBEAM_SECRET_KEYRING_TEMPLATE", t.c_str());
  }

  // Gives an empty keyring without reading the file, even when one exists at its path.
  std::shared_ptr<SecretKeyringFile> Keyring(const std::string& user = "alice") {
    return NewSKBKeyringFile(g_, NewNormalizedUsername(user));
  }
  // Repeats the template set in the constructor, so it no longer matches after a test calls
  // SetTemplate.
  std::string Path(const std::string& user = "alice") { return dir_.path() + "/secretkeys." + user + ".mpack"; }

  testing::TempDir dir_;
  std::unique_ptr<testing::ScopedEnv> env_;
  std::shared_ptr<testing::RecordingLogger> log_ = std::make_shared<testing::RecordingLogger>();
  GlobalContext g_{log_};
};

TEST_F(KeyringFileTest, FileNameComesFromTheTemplate) {
  struct Case {
    std::string templ, user, want;
  };
  const Case cases[] = {
      {"/k/secretkeys.%u.mpack", "alice", "/k/secretkeys.alice.mpack"},
      {"/k/%u/%u.keys", "bob", "/k/bob/bob.keys"},
      {"/k/shared.mpack", "alice", "/k/shared.mpack"},
      {"/k/shared.mpack", "bob", "/k/shared.mpack"},
  };
  for (const Case& c : cases) {
    // The path is fixed when a keyring is constructed, so the template has to be set before
    // Keyring is called.
    SetTemplate(c.templ);
    EXPECT_EQ(SKBFilenameForUser(g_, NewNormalizedUsername(c.user)), c.want);
    EXPECT_EQ(Keyring(c.user)->GetFilename(), c.want);
  }
}

TEST_F(KeyringFileTest, SavedBundlesLoadBackInOrder) {
  auto k = Keyring();
  auto sig = NaclBundle(&g_, kKIDNaclEddsa, 1);
  auto dh = NaclBundle(&g_, kKIDNaclDH, 2);
  // Push leaves the first bundle in memory alone; the PushAndSave after it writes both.
  ASSERT_FALSE(k->Push(sig));
  ASSERT_FALSE(k->PushAndSave(dh));
  EXPECT_FALSE(k->IsDirty());

  auto text = ioutil::ReadFile(Path());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->view().find('\n'), std::string_view::npos);
  base::Bytes decoded;
  // Decoded as read, with no line breaks removed, to show that the saved text is plain base 64 by
  // itself.
  ASSERT_FALSE(codec::Base64Decode(text->view(), decoded));

  auto back = LoadLocalSKBKeyring(NewNormalizedUsername("alice"), g_);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  std::vector<std::shared_ptr<SecretKeyBundle>> blocks = (*back)->Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->Body(), sig->Body());
  EXPECT_EQ(blocks[1]->Body(), dh->Body());
  EXPECT_EQ((*back)->LookupByKid(KidOf(*dh)).get(), blocks[1].get());
  // The unknown KID comes first and must be passed over rather than end the search.
  EXPECT_EQ((*back)->FindSecretKey({oxbeam1::KID("0120ff"), KidOf(*sig)}).get(), blocks[0].get());
  EXPECT_EQ((*back)->LookupByKid(oxbeam1::KID("0120ff")), nullptr);
  EXPECT_FALSE((*back)->HasPGPKeys());

  // Line breaks anywhere in the file are skipped.
  std::string broken(text->view());
  // Position 10 falls inside the third group of four base 64 characters (8 to 11), so the break
  // splits a group and must be removed before decoding.
  broken.insert(10, "\r\n");
  broken += "\n";
  ASSERT_FALSE(ioutil::WriteFile(Path(), base::AsBytes(broken), 0600));
  back = LoadLocalSKBKeyring(NewNormalizedUsername("alice"), g_);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ((*back)->Blocks().size(), 2u);
}

TEST_F(KeyringFileTest, MissingFileIsAnEmptyKeyringAndACleanOneIsNeverWritten) {
  auto k = LoadLocalSKBKeyring(NewNormalizedUsername("alice"), g_);
  ASSERT_TRUE(k.ok());
  EXPECT_TRUE((*k)->Blocks().empty());
  // The same missing file gives an error from Load itself, which LoadLocalSKBKeyring above turned
  // into an empty keyring.
  EXPECT_TRUE(ioutil::IsNotExist((*k)->Load()));
  // The save succeeds without writing, because nothing has made the keyring dirty; the Stat after
  // it shows that no file appeared.
  ASSERT_FALSE((*k)->Save());
  EXPECT_FALSE(ioutil::Stat(Path()).ok());
  EXPECT_TRUE(ioutil::IsNotExist(StatSKBKeyringMTime(NewNormalizedUsername("alice"), g_).error()));

  EXPECT_TRUE(base::isType<NoUsernameError>(LoadLocalSKBKeyring(NormalizedUsername(), g_).error()));
  EXPECT_TRUE(base::isType<NoUsernameError>(StatSKBKeyringMTime(NormalizedUsername(), g_).error()));
}

TEST_F(KeyringFileTest, BadFilesFailTheLoad) {
  auto sig = ToPacket(NaclSigInfo{});
  auto skb = NaclBundle(&g_, kKIDNaclEddsa, 3)->ToPacket();
  ASSERT_TRUE(sig.ok() && skb.ok());
  // A good bundle comes before the signature, so the case shows that one wrong packet rejects the
  // whole list and not just itself.
  auto list = Encode(OxbeamPackets{*skb, *sig});
  ASSERT_TRUE(list.ok());
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: any error
  };
  // The cases fail at successive steps. "hello" is valid base 64 once encoded, but its first byte,
  // 0x68, is the MessagePack integer 104 and not an array.
  const Case cases[] = {
      {"empty", "", ""},
      {"not base64", "!!!!", ""},
      {"not a packet list", codec::Base64Encode(base::AsBytes("hello")), ""},
      {"a signature among the bundles", codec::Base64Encode(list->span()),
       "Bad SKB sequence; got packet of wrong type libob::NaclSigInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(ioutil::WriteFile(Path(), base::AsBytes(c.content), 0600));
    auto k = LoadLocalSKBKeyring(NewNormalizedUsername("alice"), g_);
    ASSERT_FALSE(k.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(k.error().Message(), c.error);
    }
    // The failed call above returned no keyring to inspect, so a new one is loaded directly to see
    // that its list stays empty.
    auto fresh = Keyring();
    EXPECT_TRUE(fresh->Load());
    EXPECT_TRUE(fresh->Blocks().empty());
  }
}

TEST_F(KeyringFileTest, PushRefusesABundleWithoutAPublicKey) {
  auto k = Keyring();
  auto bad = NaclBundle(&g_, kKIDNaclEddsa, 4);
  // A type that GetPubKey does not know makes Push fail before it touches the flag or the list,
  // which the last two checks confirm.
  bad->Type = 20;
  EXPECT_EQ(k->Push(bad).Message(), "Failed to get pubkey: Unknown key type: 20");
  EXPECT_FALSE(k->IsDirty());
  EXPECT_TRUE(k->Blocks().empty());
}

TEST_F(KeyringFileTest, LaterBundlesWinTheIndexesAndTheSearch) {
  auto k = Keyring();
  auto device = NaclBundle(&g_, kKIDNaclEddsa, 5);
  auto first = PGPBundle(&g_, 0x42);
  // The same seed as for first gives two separate bundles with one KID and one fingerprint, so
  // they compete for the same index entries.
  auto second = PGPBundle(&g_, 0x42);
  auto other = PGPBundle(&g_, 0x43);
  // The list is now device, first, second, other at 0 to 3, and the search visits it from 3 down
  // to 0. That is why second is expected before first.
  for (auto& b : {device, first, second, other}) ASSERT_FALSE(k->Push(b));
  EXPECT_TRUE(k->HasPGPKeys());
  const oxbeam1::KID pgp = KidOf(*first);
  EXPECT_EQ(k->LookupByKid(pgp).get(), second.get());
  auto fp = (*first->GetPubKey())->GetFingerprintP();
  ASSERT_TRUE(fp);
  EXPECT_EQ(k->LookupByFingerprint(*fp).get(), second.get());

  testing::FakeKeyFamily family;
  family.roles[pgp.String()] = KeyRole::kSibkey;
  family.roles[KidOf(*other).String()] = KeyRole::kSubkey;
  family.roles[KidOf(*device).String()] = KeyRole::kSibkey;
  SecretKeyArg arg;
  arg.KeyType = SecretKeyType::kPGPKey;
  std::vector<std::shared_ptr<SKB>> found = k->SearchWithComputedKeyFamily(family, arg);
  ASSERT_EQ(found.size(), 2u) << "the subkey and the device key are skipped";
  EXPECT_EQ(found[0].get(), second.get());
  EXPECT_EQ(found[1].get(), first.get());

  // The query fits the bundle other, but its role is subkey, so the result is empty because of the
  // role and not the query.
  arg.KeyQuery = KidOf(*other).String();
  EXPECT_TRUE(k->SearchWithComputedKeyFamily(family, arg).empty());
  // Ten characters of the KID are enough for a loose match and find both bundles; with ExactMatch
  // the same query finds none.
  arg.KeyQuery = pgp.String().substr(0, 10);
  EXPECT_EQ(k->SearchWithComputedKeyFamily(family, arg).size(), 2u);
  arg.ExactMatch = true;
  EXPECT_TRUE(k->SearchWithComputedKeyFamily(family, arg).empty());
  // A fresh argument drops the query and ExactMatch, so the key type alone is tested. The device
  // key is a sibkey and still isn't returned, since this search yields PGP keys.
  arg = SecretKeyArg();
  arg.KeyType = SecretKeyType::kDeviceSigningKey;
  EXPECT_TRUE(k->SearchWithComputedKeyFamily(family, arg).empty());
}

TEST_F(KeyringFileTest, RemovingPGPBlocksKeepsDeviceKeysAndMarksDirty) {
  auto k = Keyring();
  auto device = NaclBundle(&g_, kKIDNaclEddsa, 6);
  auto pgp = PGPBundle(&g_, 0x44);
  ASSERT_FALSE(k->Push(device));
  ASSERT_FALSE(k->Push(pgp));
  auto all = k->AllPGPBlocks();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].get(), pgp.get());
  // Saving clears the flag, so the dirty state checked next can come only from the removal.
  ASSERT_FALSE(k->Save());

  ASSERT_FALSE(k->RemoveAllPGPBlocks());
  EXPECT_TRUE(k->IsDirty());
  ASSERT_EQ(k->Blocks().size(), 1u);
  EXPECT_FALSE(k->HasPGPKeys());
  EXPECT_EQ(k->LookupByKid(KidOf(*pgp)), nullptr);
  EXPECT_NE(k->LookupByKid(KidOf(*device)), nullptr);
  ASSERT_FALSE(k->Save());
  ASSERT_FALSE(k->RemoveAllPGPBlocks());
  EXPECT_TRUE(k->IsDirty()) << "dirty even with nothing to drop";
  // The second removal was not saved; the file read here is the one written after the first
  // removal, with the device key alone.
  auto back = LoadLocalSKBKeyring(NewNormalizedUsername("alice"), g_);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)->Blocks().size(), 1u);
}

TEST_F(KeyringFileTest, PGPBundleUnlocksToItsKey) {
  auto pgp = PGPBundle(&g_, 0x45);
  // No passphrase, store or stream is given, so the test bundle has to open without them.
  auto key = pgp->UnlockSecretKey(nullptr, "", nullptr, nullptr, nullptr);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_TRUE((*key)->HasSecretKey());
  EXPECT_EQ((*key)->GetKID(), KidOf(*pgp));
}

std::array<uint8_t, 32> Fill(uint8_t v) {
  std::array<uint8_t, 32> a;
  a.fill(v);
  return a;
}

TEST_F(KeyringFileTest, RepairReSealsOnlyBundlesOpenedByAnotherDevicesHalf) {
  LKSec lks(nullptr, oxbeam1::UID("u"), &g_);
  // Two secrets are in play: this device's own, of bytes 9, and the server half of device "b", of
  // bytes 0x5b. The repair has to tell which of them a bundle was sealed with.
  lks.SetFullSecretValue(LKSecFullSecret(Fill(9)));
  LKSecServerHalf other(Fill(0x5b));
  DeviceKeyMap devices;
  devices[oxbeam1::DeviceID("b")].Description = "phone";
  devices[oxbeam1::DeviceID("b")].LksServerHalf = SecretText(other.EncodeToHex());

  // Encrypts the private data in place under a secret of the caller's choice, with an LKSec of its
  // own so that lks stays unchanged. Generation 3 is a marker, checked at the end to show that the
  // repair carries it over.
  auto seal = [&](SecretKeyBundle& skb, const LKSecFullSecret& secret) {
    LKSec with(nullptr, oxbeam1::UID("u"), &g_);
    with.SetFullSecretValue(secret);
    skb.Priv.Data = *with.Encrypt(skb.Priv.Data.span());
    skb.Priv.Encryption = kSKBEncryptionLKSec;
    skb.Priv.PassphraseGeneration = 3;
  };
  auto good = NaclBundle(&g_, kKIDNaclEddsa, 7);
  seal(*good, lks.FullSecret());
  auto plain = NaclBundle(&g_, kKIDNaclDH, 8);
  auto k = Keyring();
  ASSERT_FALSE(k->Push(good));
  ASSERT_FALSE(k->Push(plain));

  // One bundle opens under the device's own secret and the other is not encrypted, so nothing
  // needs a repair.
  auto none = k->Bug3964Repair(nullptr, lks, devices);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_EQ(none->keyring, nullptr);
  EXPECT_FALSE(none->badMasks);

  auto hit = NaclBundle(&g_, kKIDNaclDH, 9);
  // Copied before sealing overwrites it, for comparison with the plaintext of the repaired bundle.
  const base::Bytes secret = hit->Priv.Data;
  seal(*hit, lks.CorruptedFullSecretForBug3964Testing(other));
  ASSERT_FALSE(k->Push(hit));
  auto fixed = k->Bug3964Repair(nullptr, lks, devices);
  ASSERT_TRUE(fixed.ok()) << fixed.error().Message();
  ASSERT_NE(fixed->keyring, nullptr);
  ASSERT_TRUE(fixed->badMasks);
  EXPECT_EQ(fixed->badMasks->EncodeToHexList(), other.EncodeToHex());
  EXPECT_TRUE(fixed->keyring->IsDirty());
  std::vector<std::shared_ptr<SecretKeyBundle>> blocks = fixed->keyring->Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  // Bundles that needed no repair are shared with the new keyring, so the pointers are equal; the
  // repaired one is a new object.
  EXPECT_EQ(blocks[0].get(), good.get());
  EXPECT_EQ(blocks[1].get(), plain.get());
  EXPECT_NE(blocks[2].get(), hit.get());
  EXPECT_EQ(blocks[2]->Pub, hit->Pub);
  EXPECT_EQ(blocks[2]->Priv.PassphraseGeneration, 3);
  auto opened = lks.Decrypt(nullptr, blocks[2]->Priv.Data.span());
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  // A nil mask shows that the device's own secret opened the bundle, without the help of another
  // device's half.
  EXPECT_TRUE(opened->erroneousMask.IsNil());
  EXPECT_TRUE(std::equal(secret.begin(), secret.end(), opened->plaintext.span().begin()));
  EXPECT_EQ(k->Blocks()[2].get(), hit.get()) << "the keyring repaired is left alone";
}

}  // namespace
}  // namespace libob
