// The key manager over real key bundles of both formats, the local key server,
// the standard key operations and in-process crypto for each device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libtarn/errors/errors.h"
#include "libtarn/keys/key_cache_standard.h"
#include "libtarn/keys/key_manager_standard.h"
#include "libtarn/keys/key_ops_standard.h"
#include "libtarn/keys/key_server_local.h"
#include "libtarn/keys/keys_measured.h"
#include "libtarn/keys/testing/key_fixtures.h"
#include "libtarn/keys/testing/keyed_folder.h"
#include "libtarn/localservice/crypto_local.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "metricsutil/metrics.h"

namespace libtarn {
namespace {

using testing::TestDevice;

// Generations 1 and 2 are therefore old and 3 is the latest.
constexpr int kGenerations = 3;

// Every test starts with a folder keyed for alice's laptop and phone and bob's phone, and runs
// once per metadata format.
class KeyManagerEndToEndTest : public ::testing::TestWithParam<MetadataVer> {
 protected:
  void SetUp() override {
    folder_ = testing::MakeKeyedFolder(GetParam(), kGenerations, laptop_, phone_, bob_);
    base::Result<std::shared_ptr<KeyServerLocal>> server = NewKeyServerMemory(*reg_.config);
    ASSERT_TRUE(server.ok()) << server.error().Message();
    server_ = *server;
    // The measuring wrapper goes into the config so that ServerGets can count fetches; server_
    // keeps the inner server for Shutdown.
    reg_.config->SetKeyServer(NewKeyServerMeasured(server_, metrics_));
    reg_.config->SetKeyOps(std::make_shared<KeyOpsStandard>(*reg_.config));
    reg_.config->SetKeyCache(cache_);
    // One set of halves per generation. They must be on the server before any read, since a client
    // half alone does not give the folder key.
    for (const UserDeviceKeyServerHalves& halves : folder_.serverHalves) {
      ASSERT_FALSE(reg_.config->KeyOps()->PutTLFCryptKeyServerHalves(ctx_, halves));
    }
    Use(laptop_);
  }
  void TearDown() override { server_->Shutdown(); }

  // Logs `d` in on its own crypto.
  void Use(const TestDevice& d) {
    // Session and crypto have to change together: the session's public key selects the entry in
    // the bundle, and the crypto's private key opens it.
    reg_.LogIn(testing::KeyDevice{d.uid, d.pub()});
    reg_.config->SetCrypto(std::make_shared<CryptoLocal>(
        reg_.config->Codec(), tarncrypto::MakeFakeSigningKeyOrBust("signer"), d.key));
  }
  // Reads the wrapper's timer by name, so the string has to match the one the wrapper registers.
  int64_t ServerGets() { return metrics_.GetOrRegisterTimer("KeyServer.GetTLFCryptKeyServerHalf")->Count(); }
  // Asks the cache directly, not the key manager, so the check itself cannot cause a fetch.
  bool Cached(KeyGen gen) { return cache_->GetTLFCryptKey(folder_.md->TlfID(), gen).ok(); }

  const TestDevice laptop_ = testing::Device(1, "alice-laptop");
  const TestDevice phone_ = testing::Device(1, "alice-phone");
  const TestDevice bob_ = testing::Device(2, "bob-phone");
  testing::KeyRegistry reg_;
  metricsutil::Registry metrics_;
  std::shared_ptr<KeyServerLocal> server_;
  // A test that swaps this must also call SetKeyCache, or Cached would look at a cache the manager
  // no longer uses.
  std::shared_ptr<KeyCacheStandard> cache_ = std::make_shared<KeyCacheStandard>(10);
  // Built before SetUp installs the services. That works because the manager asks the config for
  // its cache, key operations and crypto at each use.
  KeyManagerStandard km_{*reg_.config};
  testing::KeyedFolder folder_;
  const base::Context ctx_ = base::Context::Background();
};

// One fetch is enough in both formats: either generation 1 has its own client half for the device,
// or the latest key is opened and generation 1 is decrypted with it.
TEST_P(KeyManagerEndToEndTest, AnOldGenerationCostsOneServerHalfAndIsCachedAlone) {
  BlockPointer ptr;
  ptr.KeyGen = 1;
  base::Result<tarncrypto::TLFCryptKey> key = km_.GetTLFCryptKeyForBlockDecryption(ctx_, *folder_.md, ptr);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  // Generation 1 is at index 0.
  EXPECT_EQ(*key, folder_.cryptKeys[0]);
  EXPECT_EQ(ServerGets(), 1);
  EXPECT_TRUE(Cached(1));
  EXPECT_FALSE(Cached(kGenerations)) << "the latest key, found on the way, is not cached";

  // Cached now: no second fetch.
  ASSERT_TRUE(km_.GetTLFCryptKeyForBlockDecryption(ctx_, *folder_.md, ptr).ok());
  EXPECT_EQ(ServerGets(), 1);
}

TEST_P(KeyManagerEndToEndTest, EveryGenerationInOrderForEveryMemberDevice) {
  for (const TestDevice* d : {&laptop_, &phone_, &bob_}) {
    // A fresh cache for each device. Otherwise the phone and bob would be served the keys the
    // laptop left behind, and their own entries would go untested.
    cache_ = std::make_shared<KeyCacheStandard>(10);
    reg_.config->SetKeyCache(cache_);
    Use(*d);
    base::Result<std::vector<tarncrypto::TLFCryptKey>> all = km_.GetTLFCryptKeyOfAllGenerations(ctx_, *folder_.md);
    ASSERT_TRUE(all.ok()) << all.error().Message();
    // Oldest first, so the whole vector can be compared with the fixture's.
    EXPECT_EQ(*all, folder_.cryptKeys);
    base::Result<tarncrypto::TLFCryptKey> latest = km_.GetTLFCryptKeyForEncryption(ctx_, *folder_.md);
    ASSERT_TRUE(latest.ok()) << latest.error().Message();
    EXPECT_EQ(*latest, folder_.cryptKeys.back());
  }
}

TEST_P(KeyManagerEndToEndTest, DevicesWithoutKeysGetRekeyReadErrors) {
  // Same user as the laptop, but a device key the folder has no entry for.
  Use(testing::Device(1, "alice-new-tablet"));
  base::Result<tarncrypto::TLFCryptKey> self = km_.GetTLFCryptKeyForEncryption(ctx_, *folder_.md);
  EXPECT_TRUE(base::isType<NeedSelfRekeyError>(self.error())) << self.error().Message();

  // Any device of alice's that the service can open with: this process holds
  // only the new tablet's key, so the service reports a decryption error.
  reg_.vevuv->calls.Reply("GetCryptPublicKeys", std::vector<tarncrypto::CryptPublicKey>{laptop_.pub()});
  base::Result<tarncrypto::TLFCryptKey> any = km_.GetTLFCryptKeyForMDDecryption(ctx_, *folder_.md, *folder_.md);
  EXPECT_TRUE(base::isType<NeedSelfRekeyError>(any.error())) << any.error().Message();

  // carol is no member of the folder, so the error is about access and not about a rekey.
  Use(testing::Device(3, "carol"));
  base::Result<tarncrypto::TLFCryptKey> stranger = km_.GetTLFCryptKeyForEncryption(ctx_, *folder_.md);
  EXPECT_TRUE(base::isType<ReadAccessError>(stranger.error())) << stranger.error().Message();
  // Each attempt stops before a client half is opened, so none gets as far as asking for a server
  // half.
  EXPECT_EQ(ServerGets(), 0);
}

// The users' devices and names as the service knows them once alice has a
// new tablet.
class DevicesVEVUV : public testing::FakeVEVUV {
 public:
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context&,
                                                                const oxbeam1::UserOrTeamID& id) override {
    return libob::NewNormalizedUsername(NameOf(id));
  }
  // Searches the listed devices, so a user with no device there cannot be identified. Several
  // devices of one user all lead to the same uid, and the first match will do.
  base::Result<ResolvedAssertion> Identify(const base::Context&, const std::string& assertion,
                                           const std::string&) override {
    for (const TestDevice& d : devices) {
      if (NameOf(d.uid.AsUserOrTeam()) == assertion) {
        return ResolvedAssertion{libob::NewNormalizedUsername(assertion), d.uid.AsUserOrTeam()};
      }
    }
    return base::Errorf("no user %s", assertion);
  }
  base::Result<std::vector<tarncrypto::CryptPublicKey>> GetCryptPublicKeys(const base::Context&,
                                                                           const oxbeam1::UID& uid) override {
    std::vector<tarncrypto::CryptPublicKey> keys;
    for (const TestDevice& d : devices) {
      if (d.uid == uid) keys.push_back(d.pub());
    }
    return keys;
  }
  // Any id other than user 1 comes out as "bob", so this fake suits only folders of these two
  // users.
  static std::string NameOf(const oxbeam1::UserOrTeamID& id) {
    return id == oxbeam1::MakeTestUID(1).AsUserOrTeam() ? "alice" : "bob";
  }

  std::vector<TestDevice> devices;
};

// The tablet fails first, then reads every generation after the laptop's rekey, which shows that
// the rekey made the difference.
TEST_P(KeyManagerEndToEndTest, ANewDeviceReadsAfterAWritersRekey) {
  const TestDevice tablet = testing::Device(1, "alice-tablet");
  auto vevuv = std::make_shared<DevicesVEVUV>();
  vevuv->devices = {laptop_, phone_, tablet, bob_};
  // The registry's pointer and the config's are replaced together so that both refer to the same
  // fake.
  reg_.vevuv = vevuv;
  reg_.config->SetVEVUV(vevuv);

  Use(tablet);
  EXPECT_TRUE(base::isType<NeedSelfRekeyError>(km_.GetTLFCryptKeyForEncryption(ctx_, *folder_.md).error()));

  // The laptop keys every generation for the tablet; no generation is added.
  Use(laptop_);
  base::Result<RekeyOutcome> out = km_.Rekey(ctx_, *folder_.md, false);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_TRUE(out->mdChanged);
  // No device was removed, so the tablet is added to the existing generations and no new key is
  // made.
  EXPECT_FALSE(out->cryptKey.has_value());
  EXPECT_EQ(folder_.md->LatestKeyGeneration(), kGenerations);

  Use(tablet);
  // Starts the tablet with an empty cache, so that it has to open its own new entries.
  cache_ = std::make_shared<KeyCacheStandard>(10);
  reg_.config->SetKeyCache(cache_);
  base::Result<std::vector<tarncrypto::TLFCryptKey>> all = km_.GetTLFCryptKeyOfAllGenerations(ctx_, *folder_.md);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  EXPECT_EQ(*all, folder_.cryptKeys);

  // Nothing is left to do afterwards.
  Use(laptop_);
  // A second rekey with the same devices finds no difference and must leave the metadata
  // unchanged.
  out = km_.Rekey(ctx_, *folder_.md, false);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_FALSE(out->mdChanged);
}

INSTANTIATE_TEST_SUITE_P(Formats, KeyManagerEndToEndTest,
                         ::testing::Values(MetadataVer::InitialExtra, MetadataVer::SegregatedKeyBundles));

}  // namespace
}  // namespace libtarn
