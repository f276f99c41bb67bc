/*
 * Checks that the LRU key bundle cache returns the very object that was put in, stays within its
 * byte budget, and keeps its counts straight when wrapped for metrics. Bundle IDs are made from
 * the bundles themselves through the test crypto, and each test builds its own cache. The last
 * test also shares one metrics registry between two wrappers.
 */
#include "libtarn/md/key_bundle_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libtarn/md/testing/md_fixtures.h"

namespace libtarn {
namespace {

using testing::TestCrypto;

// One user with one device and a default entry. The device's key ID is fixed, so two such bundles
// differ only by user.
std::shared_ptr<TLFWriterKeyBundleV3> WriterBundle(uint8_t user) {
  auto wkb = std::make_shared<TLFWriterKeyBundleV3>();
  wkb->Keys[oxbeam1::MakeTestUID(user)][tarncrypto::CryptPublicKey(oxbeam1::KID("0120ab"))] = TLFCryptKeyInfo{};
  return wkb;
}

TEST(KeyBundleCacheTest, SharedBundlesByID) {
  std::unique_ptr<KeyBundleCache> c = NewKeyBundleCacheLRU(10 * 1024 * 1024);
  auto wkb = WriterBundle(1);
  const TLFWriterKeyBundleID wid = *MakeTLFWriterKeyBundleID(TestCrypto(), *wkb);
  auto miss = c->GetTLFWriterKeyBundle(wid);
  ASSERT_TRUE(miss.ok());
  EXPECT_EQ(*miss, nullptr) << "a miss is no bundle and no error";
  c->PutTLFWriterKeyBundle(wid, wkb);
  auto hit = c->GetTLFWriterKeyBundle(wid);
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit->get(), wkb.get()) << "the bundle is shared with the cache";

  auto rkb = std::make_shared<TLFReaderKeyBundleV3>();
  const TLFReaderKeyBundleID rid = *MakeTLFReaderKeyBundleID(TestCrypto(), *rkb);
  c->PutTLFReaderKeyBundle(rid, rkb);
  EXPECT_EQ(c->GetTLFReaderKeyBundle(rid)->get(), rkb.get());

  // The same ID text for both kinds.
  TLFReaderKeyBundleID sameText(wid.hash());
  // Writer and reader bundles share one key space, so this finds the writer bundle stored above.
  // The mismatch of kinds is an error, not a miss.
  EXPECT_EQ(c->GetTLFReaderKeyBundle(sameText).error().Message(), "Invalid key bundle type");
}

TEST(KeyBundleCacheTest, TheBudgetCountsIDTextAndEstimate) {
  auto rkb = std::make_shared<TLFReaderKeyBundleV3>();  // 48 bytes
  const TLFReaderKeyBundleID rid = *MakeTLFReaderKeyBundleID(TestCrypto(), *rkb);
  // An entry costs the length of its ID text plus the bundle's size estimate. One byte less than
  // that refuses the bundle; exactly that much holds it.
  const int64_t charge = static_cast<int64_t>(rid.String().size()) + 48;
  std::unique_ptr<KeyBundleCache> tight = NewKeyBundleCacheLRU(charge - 1);
  tight->PutTLFReaderKeyBundle(rid, rkb);
  EXPECT_EQ(*tight->GetTLFReaderKeyBundle(rid), nullptr) << "a bundle over the whole budget is not kept";
  std::unique_ptr<KeyBundleCache> exact = NewKeyBundleCacheLRU(charge);
  exact->PutTLFReaderKeyBundle(rid, rkb);
  EXPECT_NE(*exact->GetTLFReaderKeyBundle(rid), nullptr);
}

TEST(KeyBundleCacheTest, MeasuredCountsAttemptsAndHits) {
  metricsutil::Registry registry;
  auto measured = NewKeyBundleCacheMeasured(NewKeyBundleCacheLRU(1 << 20), registry);
  auto wkb = WriterBundle(1);
  const TLFWriterKeyBundleID wid = *MakeTLFWriterKeyBundleID(TestCrypto(), *wkb);
  ASSERT_TRUE(measured->GetTLFWriterKeyBundle(wid).ok());
  measured->PutTLFWriterKeyBundle(wid, wkb);
  auto hit = measured->GetTLFWriterKeyBundle(wid);
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit->get(), wkb.get());
  // Two lookups, a miss and then a hit, give 2 attempts and 1 hit. The timers count calls: two
  // gets and one put.
  EXPECT_EQ(registry.GetOrRegisterMeter("KeyBundleCache.TLFWriterKeyBundleAttemptCount")->Count(), 2);
  EXPECT_EQ(registry.GetOrRegisterMeter("KeyBundleCache.TLFWriterKeyBundleHitCount")->Count(), 1);
  EXPECT_EQ(registry.GetOrRegisterTimer("KeyBundleCache.GetTLFWriterKeyBundle")->Count(), 2);
  EXPECT_EQ(registry.GetOrRegisterTimer("KeyBundleCache.PutTLFWriterKeyBundle")->Count(), 1);
  EXPECT_EQ(registry.GetOrRegisterMeter("KeyBundleCache.TLFReaderKeyBundleAttemptCount")->Count(), 0);

  // Wrappers on one registry share their metrics.
  auto second = NewKeyBundleCacheMeasured(NewKeyBundleCacheLRU(1 << 20), registry);
  // The new cache is empty, so this is a miss: the reader attempt count goes from 0 to 1 and the
  // hit count stays 0.
  ASSERT_TRUE(second->GetTLFReaderKeyBundle(TLFReaderKeyBundleID()).ok());
  EXPECT_EQ(registry.GetOrRegisterMeter("KeyBundleCache.TLFReaderKeyBundleAttemptCount")->Count(), 1);
  EXPECT_EQ(registry.GetOrRegisterMeter("KeyBundleCache.TLFReaderKeyBundleHitCount")->Count(), 0);
}

}  // namespace
}  // namespace libtarn
