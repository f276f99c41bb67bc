#include "libtarn/keys/keys_measured.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "libtarn/errors/errors.h"
#include "libtarn/keys/key_cache_standard.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/keys/testing/key_fixtures.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "metricsutil/metrics.h"

namespace libtarn {
namespace {

std::map<std::string, int64_t> TimerCounts(const metricsutil::Registry& r) {
  std::map<std::string, int64_t> counts;
  r.EachTimer([&](const std::string& name, const metricsutil::Timer& t) { counts[name] = t.Count(); });
  return counts;
}

int64_t Hits(metricsutil::Registry& r) { return r.GetOrRegisterMeter("KeyCache.HitCount")->Count(); }

TEST(KeyCacheMeasuredTest, TimesEveryCallAndCountsOnlyHits) {
  metricsutil::Registry registry;
  std::shared_ptr<KeyCache> inner = std::make_shared<KeyCacheStandard>(2);
  std::shared_ptr<KeyCache> a = NewKeyCacheMeasured(inner, registry);
  std::shared_ptr<KeyCache> b = NewKeyCacheMeasured(inner, registry);  // shares the metrics
  tlf::ID folder = testing::TestTlfID(tlf::Type::Private);
  tarncrypto::TLFCryptKey key = testing::CryptKeyOf(7);

  base::Result<tarncrypto::TLFCryptKey> miss = a->GetTLFCryptKey(folder, 1);
  EXPECT_TRUE(base::isType<KeyCacheMissError>(miss.error())) << miss.error().Message();
  EXPECT_EQ(Hits(registry), 0);
  ASSERT_FALSE(b->PutTLFCryptKey(folder, 1, key));
  base::Result<tarncrypto::TLFCryptKey> hit = b->GetTLFCryptKey(folder, 1);
  ASSERT_TRUE(hit.ok()) << hit.error().Message();
  EXPECT_EQ(*hit, key);
  EXPECT_EQ(Hits(registry), 1);
  std::map<std::string, int64_t> want = {{"KeyCache.GetTLFCryptKey", 2}, {"KeyCache.PutTLFCryptKey", 1}};
  EXPECT_EQ(TimerCounts(registry), want);
}

TEST(KeyServerMeasuredTest, TimesEachCallFailedOrNotAndForwardsShutdown) {
  metricsutil::Registry registry;
  auto fake = std::make_shared<testing::FakeKeyServer>();
  std::shared_ptr<KeyServer> server = NewKeyServerMeasured(fake, registry);
  base::Context ctx = base::Context::Background();
  testing::KeyDevice d = testing::MakeKeyDevice(1, "device");
  TLFCryptKeyServerHalfID id;
  fake->Store(id, testing::HalfOf(3));
  base::Result<tarncrypto::TLFCryptKeyServerHalf> got = server->GetTLFCryptKeyServerHalf(ctx, id, d.key);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, testing::HalfOf(3));
  base::Error down = base::NewError("down");
  fake->calls.FailWith("PutTLFCryptKeyServerHalves", down);
  EXPECT_EQ(server->PutTLFCryptKeyServerHalves(ctx, {}), down);
  EXPECT_FALSE(server->DeleteTLFCryptKeyServerHalf(ctx, d.uid, d.key, id));
  EXPECT_FALSE(server->DeleteTLFCryptKeyServerHalf(ctx, d.uid, d.key, id));
  server->Shutdown();

  std::map<std::string, int64_t> want = {{"KeyServer.DeleteTLFCryptKeyServerHalf", 2},
                                         {"KeyServer.GetTLFCryptKeyServerHalf", 1},
                                         {"KeyServer.PutTLFCryptKeyServerHalves", 1}};
  EXPECT_EQ(TimerCounts(registry), want);
  EXPECT_EQ(fake->calls.Count("Shutdown"), 1u);
}

}  // namespace
}  // namespace libtarn
