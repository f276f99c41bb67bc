/*
 * Checks when entries lapse and when the sweep removes them, on a fake clock moved by hand, so
 * hours pass without waiting.
 */
#include "libob/util/expiring_map.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

using base::kMinute;

// The second store comes at 40 minutes and the read at 70. Counted from the last store the entry
// is 30 minutes old and hits; counted from the first it is 70, past the 60 allowed.
TEST(ExpiringMapTest, AgeCountsFromTheStoreTheMapIsMadeFor) {
  struct Case {
    AgeFrom from;
    bool hit_after_restore;
  };
  for (const Case& c : {Case{AgeFrom::kLastStore, true}, Case{AgeFrom::kFirstStore, false}}) {
    base::FakeClock clock;
    ExpiringMap<int> map(clock, 60 * kMinute, 60 * kMinute, c.from);
    map.Set("k", 1);
    clock.Advance(40 * kMinute);
    map.Set("k", 2);
    clock.Advance(30 * kMinute);
    EXPECT_EQ(map.Get("k").has_value(), c.hit_after_restore);
  }
}

TEST(ExpiringMapTest, ReadsKeepAnEntryAliveOnlyUntilItsMaximumAge) {
  base::FakeClock clock;
  ExpiringMap<int> map(clock, 60 * kMinute, 10 * kMinute);
  map.Set("read", 1);
  map.Set("idle", 2);
  for (int i = 0; i < 5; ++i) {
    clock.Advance(9 * kMinute);
    ASSERT_EQ(map.Get("read"), 1);
  }
  // Not read since its store 45 minutes ago, past the 10-minute idle lifetime.
  EXPECT_EQ(map.Get("idle"), std::nullopt);
  clock.Advance(9 * kMinute);
  EXPECT_EQ(map.Get("read"), 1);  // 54 minutes old
  clock.Advance(7 * kMinute);
  EXPECT_EQ(map.Get("read"), std::nullopt);  // 61 minutes old
}

TEST(ExpiringMapTest, TheBoundsAreExclusive) {
  base::FakeClock clock;
  ExpiringMap<int> map(clock, 20 * kMinute, 20 * kMinute);
  map.Set("k", 1);
  clock.Advance(20 * kMinute);
  EXPECT_EQ(map.Get("k"), 1);
  // Lapsing needs strictly more than the bound, so one unit past 20 minutes misses.
  clock.Advance(base::Duration(1));
  EXPECT_EQ(map.Get("k"), std::nullopt);
}

TEST(ExpiringMapTest, TheSweepRemovesLapsedEntriesUntilShutdown) {
  base::FakeClock clock;
  ExpiringMap<int> map(clock, kMinute, kMinute);
  map.Set("a", 1);
  clock.Advance(30 * base::kSecond);
  map.Set("b", 2);
  clock.Advance(40 * base::kSecond);
  // At 70 seconds "a" is past its minute and swept; "b" is 40 seconds old.
  EXPECT_EQ(map.Len(), 1u);
  EXPECT_EQ(clock.ArmedTimers(), 1);
  map.Shutdown();
  EXPECT_EQ(clock.ArmedTimers(), 0);
  clock.Advance(10 * kMinute);
  // "b" has lapsed by now, yet with no sweep or read it stays counted.
  EXPECT_EQ(map.Len(), 1u);
}

TEST(ExpiringMapTest, DeleteTellsWhetherAnEntryWasLive) {
  base::FakeClock clock;
  ExpiringMap<int> map(clock, kMinute, kMinute);
  map.Set("k", 1);
  EXPECT_TRUE(map.Delete("k"));
  EXPECT_FALSE(map.Delete("k"));
  map.Set("old", 1);
  // With the sweep stopped the lapsed entry is still held, so Delete itself must judge its age.
  map.Shutdown();
  clock.Advance(2 * kMinute);
  EXPECT_FALSE(map.Delete("old"));
}

}  // namespace
}  // namespace libob
