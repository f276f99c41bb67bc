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
#include "libtarn/localservice/crypto_local.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "metricsutil/metrics.h"
#include "tlf/handle.h"

namespace libtarn {
namespace {

using testing::TestDevice;

constexpr int kGenerations = 3;

libob::NormalizedUsername Name(const char* n) { return libob::NewNormalizedUsername(n); }

// A private folder of alice's laptop and phone, read by bob, keyed three times.
struct KeyedFolder {
  std::shared_ptr<RootMetadata> md;
  std::vector<tarncrypto::TLFCryptKey> cryptKeys;
  std::vector<UserDeviceKeyServerHalves> serverHalves;
};

KeyedFolder MakeKeyedFolder(MetadataVer ver, const TestDevice& laptop, const TestDevice& phone,
                            const TestDevice& bob) {
  const CryptoCommon& crypto = testing::TestCrypto();
  tlf::Handle bare = *tlf::MakeHandle({laptop.uid.AsUserOrTeam()}, {bob.uid.AsUserOrTeam()}, {}, {}, {});
  std::shared_ptr<MutableBareRootMetadata> brmd =
      MakeInitialBareRootMetadata(ver, testing::TestTlfID(tlf::Type::Private), bare).value();
  KeyedFolder f;
  std::shared_ptr<ExtraMetadata> extra;
  tarncrypto::TLFCryptKey current;
  // Only the newer format keeps older keys, encrypted with the newest.
  const bool keepsHistory = ver >= MetadataVer::SegregatedKeyBundles;
  for (int g = 0; g < kGenerations; ++g) {
    TLFEphemeralKeys eph = *crypto.MakeRandomTLFEphemeralKeys();
    TLFKeys next = *crypto.MakeRandomTLFKeys();
    base::Result<KeyGenerationAdded> added = brmd->AddKeyGeneration(
        *testing::TestCodec(), crypto, extra.get(), testing::KeysOf({laptop, phone}), testing::KeysOf({bob}),
        eph.Public, eph.Private, next.Public, keepsHistory ? current : tarncrypto::TLFCryptKey(), next.CryptKey);
    if (!added.ok()) base::Fatal("adding a generation: " + added.error().Message());
    extra = added->extra;
    if (base::Error err = brmd->FinalizeRekey(crypto, extra.get())) base::Fatal(err.Message());
    f.cryptKeys.push_back(next.CryptKey);
    f.serverHalves.push_back(added->serverHalves);
    current = next.CryptKey;
  }
  TlfHandle h(tlf::Type::Private, {{laptop.uid.AsUserOrTeam(), Name("alice")}},
              {{bob.uid.AsUserOrTeam(), Name("bob")}}, {}, {}, std::nullopt, std::nullopt, "alice#bob");
  f.md = std::make_shared<RootMetadata>(makeRootMetadata(brmd, extra, std::make_shared<TlfHandle>(h)));
  return f;
}

class KeyManagerEndToEndTest : public ::testing::TestWithParam<MetadataVer> {
 protected:
  void SetUp() override {
    folder_ = MakeKeyedFolder(GetParam(), laptop_, phone_, bob_);
    base::Result<std::shared_ptr<KeyServerLocal>> server = NewKeyServerMemory(*reg_.config);
    ASSERT_TRUE(server.ok()) << server.error().Message();
    server_ = *server;
    reg_.config->SetKeyServer(NewKeyServerMeasured(server_, metrics_));
    reg_.config->SetKeyOps(std::make_shared<KeyOpsStandard>(*reg_.config));
    reg_.config->SetKeyCache(cache_);
    for (const UserDeviceKeyServerHalves& halves : folder_.serverHalves) {
      ASSERT_FALSE(reg_.config->KeyOps()->PutTLFCryptKeyServerHalves(ctx_, halves));
    }
    Use(laptop_);
  }
  void TearDown() override { server_->Shutdown(); }

  // Logs `d` in on its own crypto.
  void Use(const TestDevice& d) {
    reg_.LogIn(testing::KeyDevice{d.uid, d.pub()});
    reg_.config->SetCrypto(std::make_shared<CryptoLocal>(
        reg_.config->Codec(), tarncrypto::MakeFakeSigningKeyOrBust("signer"), d.key));
  }
  int64_t ServerGets() { return metrics_.GetOrRegisterTimer("KeyServer.GetTLFCryptKeyServerHalf")->Count(); }
  bool Cached(KeyGen gen) { return cache_->GetTLFCryptKey(folder_.md->TlfID(), gen).ok(); }

  const TestDevice laptop_ = testing::Device(1, "alice-laptop");
  const TestDevice phone_ = testing::Device(1, "alice-phone");
  const TestDevice bob_ = testing::Device(2, "bob-phone");
  testing::KeyRegistry reg_;
  metricsutil::Registry metrics_;
  std::shared_ptr<KeyServerLocal> server_;
  std::shared_ptr<KeyCacheStandard> cache_ = std::make_shared<KeyCacheStandard>(10);
  KeyManagerStandard km_{*reg_.config};
  KeyedFolder folder_;
  const base::Context ctx_ = base::Context::Background();
};

TEST_P(KeyManagerEndToEndTest, AnOldGenerationCostsOneServerHalfAndIsCachedAlone) {
  BlockPointer ptr;
  ptr.KeyGen = 1;
  base::Result<tarncrypto::TLFCryptKey> key = km_.GetTLFCryptKeyForBlockDecryption(ctx_, *folder_.md, ptr);
  ASSERT_TRUE(key.ok()) << key.error().Message();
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
    cache_ = std::make_shared<KeyCacheStandard>(10);
    reg_.config->SetKeyCache(cache_);
    Use(*d);
    base::Result<std::vector<tarncrypto::TLFCryptKey>> all = km_.GetTLFCryptKeyOfAllGenerations(ctx_, *folder_.md);
    ASSERT_TRUE(all.ok()) << all.error().Message();
    EXPECT_EQ(*all, folder_.cryptKeys);
    base::Result<tarncrypto::TLFCryptKey> latest = km_.GetTLFCryptKeyForEncryption(ctx_, *folder_.md);
    ASSERT_TRUE(latest.ok()) << latest.error().Message();
    EXPECT_EQ(*latest, folder_.cryptKeys.back());
  }
}

TEST_P(KeyManagerEndToEndTest, DevicesWithoutKeysGetRekeyReadErrors) {
  Use(testing::Device(1, "alice-new-tablet"));
  base::Result<tarncrypto::TLFCryptKey> self = km_.GetTLFCryptKeyForEncryption(ctx_, *folder_.md);
  EXPECT_TRUE(base::isType<NeedSelfRekeyError>(self.error())) << self.error().Message();

  // Any device of alice's that the service can open with: this process holds
  // only the new tablet's key, so the service reports a decryption error.
  reg_.vevuv->calls.Reply("GetCryptPublicKeys", std::vector<tarncrypto::CryptPublicKey>{laptop_.pub()});
  base::Result<tarncrypto::TLFCryptKey> any = km_.GetTLFCryptKeyForMDDecryption(ctx_, *folder_.md, *folder_.md);
  EXPECT_TRUE(base::isType<NeedSelfRekeyError>(any.error())) << any.error().Message();

  Use(testing::Device(3, "carol"));
  base::Result<tarncrypto::TLFCryptKey> stranger = km_.GetTLFCryptKeyForEncryption(ctx_, *folder_.md);
  EXPECT_TRUE(base::isType<ReadAccessError>(stranger.error())) << stranger.error().Message();
  EXPECT_EQ(ServerGets(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, KeyManagerEndToEndTest,
                         ::testing::Values(MetadataVer::InitialExtra, MetadataVer::SegregatedKeyBundles));

}  // namespace
}  // namespace libtarn
