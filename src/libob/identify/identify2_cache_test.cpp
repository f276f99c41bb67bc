/*
 * Drives the identify cache with a fake clock, so that ages are exact. The tests set the two time
 * limits against each other, the caller's accepted age and the cache's five-minute lifetime, then
 * cover refusals, copying and deletion.
 */
#include "libob/identify/identify2_cache.h"

#include <gtest/gtest.h>

#include "libob/errors/identify_errors.h"

namespace libob {
namespace {

using base::kMinute;

oxbeam1::Identify2Res Result(uint32_t n, bool breaks = false) {
  oxbeam1::Identify2Res res;
  res.Upk.Uid = oxbeam1::MakeTestUID(n);
  res.Upk.Username = "user";
  // An empty record is enough, because the cache asks only whether one is present.
  if (breaks) res.TrackBreaks = oxbeam1::IdentifyTrackBreaks{};
  return res;
}

class Identify2CacheTest : public ::testing::Test {
 protected:
  ~Identify2CacheTest() override { cache_.Shutdown(); }
  // Counts age from the moment the entry was stored.
  static oxbeam1::Time Stored(const oxbeam1::Identify2Res& r) { return r.Upk.Uvv.CachedAt; }

  // Declared before the cache, which holds a reference to it, so the clock is built first and
  // destroyed last.
  base::FakeClock clock_;
  Identify2Cache cache_{clock_, 5 * kMinute};
};

TEST_F(Identify2CacheTest, CallersAcceptEntriesUpToTheirOwnAge) {
  cache_.Insert(Result(1));
  clock_.Advance(2 * kMinute);
  struct Case {
    base::Duration accepted;
    bool served;
  };
  // The entry is two minutes old in each case: three minutes leaves room, two is the inclusive
  // edge, and one is too short.
  for (const Case& c : {Case{3 * kMinute, true}, Case{2 * kMinute, true}, Case{kMinute, false}}) {
    auto got = cache_.Get(oxbeam1::MakeTestUID(1), Stored, [&](const auto&) { return c.accepted; }, false);
    if (c.served) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      ASSERT_TRUE(got->has_value());
      // The stamp is still the moment of storing, before the clock moved on, so reading does not
      // renew an entry.
      EXPECT_EQ((*got)->Upk.Uvv.CachedAt, base::Time::FromUnix(1257894000).UnixMilli());
    } else {
      EXPECT_TRUE(base::isType<IdentifyTimeoutError>(got.error()));
    }
  }
  // A refused entry stays; without a check-time function it is served as is.
  auto plain = cache_.Get(oxbeam1::MakeTestUID(1), nullptr, nullptr, false);
  ASSERT_TRUE(plain.ok() && plain->has_value());
}

TEST_F(Identify2CacheTest, TheLifetimeBoundsEveryCaller) {
  cache_.Insert(Result(1));
  // Six minutes is past the lifetime of five, so the entry is gone even for a caller who accepts
  // sixty. That is an empty result, not an error.
  clock_.Advance(6 * kMinute);
  auto got = cache_.Get(oxbeam1::MakeTestUID(1), Stored, [](const auto&) { return 60 * kMinute; }, true);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
}

TEST_F(Identify2CacheTest, ZeroCheckTimesAndTrackBreaksAreRefused) {
  cache_.Insert(Result(1));
  cache_.Insert(Result(2, true));
  const auto anyAge = [](const auto&) { return 60 * kMinute; };
  // This entry has no breaks and breaks are allowed, so only the zero time can cause the refusal.
  auto zero = cache_.Get(oxbeam1::MakeTestUID(1), [](const auto&) { return oxbeam1::Time(0); }, anyAge, true);
  EXPECT_TRUE(base::isType<IdentifyTimeoutError>(zero.error()));
  auto broken = cache_.Get(oxbeam1::MakeTestUID(2), Stored, anyAge, false);
  EXPECT_TRUE(base::isType<TrackBrokenError>(broken.error()));
  // The same entry is served once breaks are allowed, so the refusal before did not remove it.
  auto accepted = cache_.Get(oxbeam1::MakeTestUID(2), Stored, anyAge, true);
  ASSERT_TRUE(accepted.ok() && accepted->has_value());
}

TEST_F(Identify2CacheTest, EntriesAreCopiesAndDeleteRemovesThem) {
  oxbeam1::Identify2Res res = Result(1);
  cache_.Insert(res);
  // Changing the source after storing must not reach the cached record.
  res.Upk.Username = "changed";
  auto got = cache_.Get(oxbeam1::MakeTestUID(1), nullptr, nullptr, false);
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((*got)->Upk.Username, "user");
  EXPECT_EQ(res.Upk.Uvv.CachedAt, 0);  // the caller's record is not stamped
  cache_.Delete(oxbeam1::MakeTestUID(1));
  // A deleted entry reads as absent, without an error.
  got = cache_.Get(oxbeam1::MakeTestUID(1), nullptr, nullptr, false);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(cache_.UseDiskCache());
}

}  // namespace
}  // namespace libob
