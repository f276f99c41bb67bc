/*
 * Runs the keyring's sync against a fake API server for a logged-in user with two per-user key
 * generations. The fixture builds the device key, the user's announced keys and a matching server
 * reply, and a test then alters one of these and looks at the keyring afterwards. Between them the
 * tests cover a full import, an empty reply, a chain that does not match, bad arguments, and a
 * user obtained through the loader. Sync errors are true on failure, so success is asserted with
 * ASSERT_FALSE.
 */
#include <gtest/gtest.h>

#include "base/testing/background.h"
#include "libob/device/active_device.h"
#include "libob/login/account.h"
#include "libob/peruserkey/per_user_keyring.h"
#include "libob/skb/testing/logged_in.h"
#include "libob/upak/cached_upak_loader.h"

namespace libob {
namespace {

using testing::FakeAPIServer;

constexpr char kUID[] = "2bd806c97f0e00af1a1fc3328fa76319";
constexpr char kDevice[] = "0123456789abcdef0123456789abcd18";
using base::testing::kCtx;

// The fixture uses the generation number as the byte, so seed 1 and seed 2 can be rebuilt anywhere
// in the tests; the device key uses 0x70 to stay apart from them.
PerUserKeySeed SyncSeed(uint8_t v) {
  std::array<uint8_t, 32> b;
  b.fill(v);
  return PerUserKeySeed(b);
}

// Alice logged in on a device whose encryption key is cached, with a chain
// that announces per-user keys 1 and 2.
class PerUserKeySyncTest : public ::testing::Test {
 protected:
  PerUserKeySyncTest() : t_(testing::KeyringTestMakers(device_)) {
    testing::LogIn(t_, "alice", kUID, kDevice);
    Account a(&t_.g());
    EXPECT_FALSE(device_->setEncryptionKey(&a, oxbeam1::UID(kUID), oxbeam1::DeviceID(kDevice),
                                           std::make_shared<NaclDHKeyPair>(deviceKey_)));
    oxbeam1::PublicKey key;
    key.KID = deviceKey_.GetKID();
    // Listed as a device key that is neither a sibkey nor a PGP key, so newPerUserKeyChecker
    // accepts it as a sender.
    upak_.Base.DeviceKeys.push_back(key);
    for (int gen = 1; gen <= 2; ++gen) {
      auto full = expandPerUserKey(SyncSeed(gen));
      oxbeam1::PerUserKey puk;
      puk.Gen = gen;
      // Generation 1 is announced at seqno 10 and generation 2 at 20, so a seqno cannot be
      // mistaken for a generation.
      puk.Seqno = 10 * gen;
      puk.SigKID = full->sigKey.GetKID();
      puk.EncKID = full->encKey.GetKID();
      upak_.Base.PerUserKeys.push_back(puk);
    }
  }

  // A reply that passes the checks: seed 2 boxed from the device key to itself, and seed 1 sealed
  // under the key derived from seed 2.
  std::string Reply() {
    auto box = NewPerUserKeyBox(SyncSeed(2), deviceKey_, deviceKey_, 2);
    auto prev = newPerUserKeyPrev(SyncSeed(1), *SyncSeed(2).derivePrevKey());
    return FakeAPIServer::OK(base::Format(
        R"("box":{"generation":2,"box":"%s","receiver_kid":"%s"},"prevs":[{"ctext":"%s","generation":1}])", box->Box,
        deviceKey_.GetKID().String(), *prev));
  }

  // Must stay declared before t_, whose initialiser uses it; members are initialised in
  // declaration order. The device key comes later but is still ready when the constructor's body
  // runs.
  std::shared_ptr<StandardActiveDevice> device_ = std::make_shared<StandardActiveDevice>();
  testing::APITestContext t_;
  NaclDHKeyPair deviceKey_ = MakeNaclDHKeyPairFromSecret(SyncSeed(0x70).span());
  oxbeam1::UserPlusAllKeys upak_;
};

TEST_F(PerUserKeySyncTest, SyncImportsEveryGenerationForThisDevice) {
  StandardPerUserKeyring k(t_.g(), oxbeam1::UID(kUID));
  t_.server().Reply("key/fetch_per_user_key_secrets", Reply());
  base::Error synced = k.SyncWithExtras(kCtx, nullptr, &upak_);
  ASSERT_FALSE(synced) << synced.Message();
  const testing::APICall call = t_.server().Calls("key/fetch_per_user_key_secrets").at(0);
  // The keyring is still empty, so it reports generation 0.
  EXPECT_EQ(call.args.at("generation"), "0");
  EXPECT_EQ(call.args.at("device_id"), kDevice);
  EXPECT_EQ(k.CurrentGeneration(), 2);
  // Seqno 10 leads to generation 1, whose key came from the prev box and not from the main one.
  EXPECT_EQ(k.GetEncryptionKeyBySeqno(kCtx, 10)->GetKID(), expandPerUserKey(SyncSeed(1))->encKey.GetKID());
  EXPECT_EQ(k.GetLatestSigningKey(kCtx)->GetKID(), expandPerUserKey(SyncSeed(2))->sigKey.GetKID());

  // Nothing new: the generations stay and the seqno map is the chain's.
  upak_.Base.PerUserKeys[0].Seqno = 11;
  t_.server().Reply("key/fetch_per_user_key_secrets", FakeAPIServer::OK(R"("box":null,"prevs":[])"));
  ASSERT_FALSE(k.SyncWithExtras(kCtx, nullptr, &upak_));
  EXPECT_EQ(k.CurrentGeneration(), 2);
  // Seqno 11 is found and 10 is gone: the seqno map is replaced by the chain's, not added to, even
  // though the reply brought no keys.
  EXPECT_TRUE(k.GetEncryptionKeyBySeqno(kCtx, 11).ok());
  EXPECT_FALSE(k.GetEncryptionKeyBySeqno(kCtx, 10).ok());
}

TEST_F(PerUserKeySyncTest, AFailedImportMergesNothing) {
  StandardPerUserKeyring k(t_.g(), oxbeam1::UID(kUID));
  // Generation 1 now announces generation 2's encryption KID. The box for generation 2 still
  // passes, and the failure comes afterwards at the prev.
  upak_.Base.PerUserKeys[0].EncKID = upak_.Base.PerUserKeys[1].EncKID;
  t_.server().Reply("key/fetch_per_user_key_secrets", Reply());
  EXPECT_TRUE(k.SyncWithExtras(kCtx, nullptr, &upak_));
  // Generation 2 had been opened successfully, yet it is not kept either.
  EXPECT_EQ(k.CurrentGeneration(), 0);
}

TEST_F(PerUserKeySyncTest, AnotherUsersKeyringDoesNotAskTheServer) {
  // Differs from the logged-in user, so the UID check fails.
  StandardPerUserKeyring other(t_.g(), oxbeam1::UID("0123456789abcdef0123456789abcd19"));
  EXPECT_EQ(other.SyncWithExtras(kCtx, nullptr, &upak_).Message(), "UID changed on PerUserKeyring");
  StandardPerUserKeyring k(t_.g(), oxbeam1::UID(kUID));
  EXPECT_EQ(k.SyncAsPaperKey(kCtx, nullptr, &upak_, oxbeam1::DeviceID(), &deviceKey_).Message(), "missing deviceID");
  EXPECT_EQ(k.SyncAsPaperKey(kCtx, nullptr, &upak_, oxbeam1::DeviceID(kDevice), nullptr).Message(),
            "missing decryption key");
  // All three calls above fail on their arguments, before a request is sent.
  EXPECT_EQ(t_.server().Count("key/fetch_per_user_key_secrets"), 0u);
}

// Without a user given, the keys are checked against the user that the
// context's user-plus-keys loader gives.
TEST_F(PerUserKeySyncTest, SyncLoadsTheUserWhenNoneIsGiven) {
  oxbeam1::UserPlusKeysV2AllIncarnations v2;
  v2.Current.Uid = oxbeam1::UID(kUID);
  v2.Current.Username = "alice";
  oxbeam1::PublicKeyV2NaCl key;
  key.Base.Kid = deviceKey_.GetKID();
  v2.Current.DeviceKeys[key.Base.Kid] = key;
  v2.Current.PerUserKeys = upak_.Base.PerUserKeys;
  std::vector<LoadUserRequest> requests;
  base::Error load_err;
  UPAKSources sources = UPAKSources::Standard();
  // Captures load_err and requests by reference, so the test can switch the failure on and off
  // after the loader has been built.
  sources.loadUser = [&](GlobalContext& g, LoadUserRequest req) -> std::pair<std::shared_ptr<UserStandard>, base::Error> {
    requests.push_back(req);
    if (load_err) return {nullptr, load_err};
    base::Result<jsonw::Wrapper> json = jsonw::Wrapper::Unmarshal(
        std::string(R"({"id":")") + kUID + R"(","basics":{"username":"alice"},"public_keys":{"all_bundles":[]}})");
    base::Result<std::shared_ptr<UserStandard>> user = UserStandard::NewUser(&g, *json);
    EXPECT_TRUE(user.ok());
    return {*user, {}};
  };
  // The keys being checked come from here; the user built above carries no key bundles.
  sources.exportUser = [&](const UserStandard&) -> base::Result<oxbeam1::UserPlusKeysV2AllIncarnations> { return v2; };
  // Uncached, so a second Sync asks for the user again and is counted in requests.
  t_.g().OverrideUPAKLoader(CachedUPAKLoader::NewUncached(&t_.g(), sources));
  t_.server().Reply("key/fetch_per_user_key_secrets", Reply());

  StandardPerUserKeyring k(t_.g(), oxbeam1::UID(kUID));
  // The boxes are fetched before the user is loaded, so this failure comes with a good reply
  // already in hand, and still nothing is merged.
  load_err = base::NewError("offline");
  EXPECT_EQ(k.Sync(kCtx).Message(), "offline");
  EXPECT_EQ(k.CurrentGeneration(), 0);
  load_err = {};
  base::Error synced = k.Sync(kCtx);
  ASSERT_FALSE(synced) << synced.Message();
  EXPECT_EQ(k.CurrentGeneration(), 2);
  // One load for the failed sync and one for the successful one.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].uid, oxbeam1::UID(kUID));

  // With the loader removed, the sync gets as far as needing the user and returns an error instead
  // of going on unchecked.
  t_.g().OverrideUPAKLoader(nullptr);
  EXPECT_EQ(k.Sync(kCtx).Message(), "no user-plus-keys loader in this program");
}

}  // namespace
}  // namespace libob
