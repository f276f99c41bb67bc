/*
 * Tests the byte-bounded cache and the map size estimate. An entry is charged its key length plus
 * the Size of its value, and the cases follow the running total through storing, replacing and
 * evicting. Keys are one to three characters long, so the sums can be checked by hand.
 */
#include "cache/lru_evicted_cache.h"

#include <gtest/gtest.h>

#include <memory>

namespace cache {
namespace {

class Sized : public Measurable {
 public:
  explicit Sized(int64_t size) : size_(size) {}
  int64_t Size() const override { return size_; }
  // Values must not change size while cached; tests break that on purpose.
  void set(int64_t size) { size_ = size; }

 private:
  int64_t size_;
};

std::shared_ptr<Sized> Of(int64_t size) { return std::make_shared<Sized>(size); }

TEST(LRUEvictedCacheTest, AValueOverTheWholeBudgetIsNotStoredAndEvictsNothing) {
  lruEvictedCache c(100);
  c.Add("k1", Of(10));
  c.Add("big", Of(98));  // 3 + 98 = 101
  EXPECT_EQ(c.Get("big"), nullptr);
  EXPECT_NE(c.Get("k1"), nullptr);
  // Only k1 is charged: 2 + 10.
  EXPECT_EQ(c.cachedBytes(), 12);
}

TEST(LRUEvictedCacheTest, ExactlyTheBudgetFits) {
  lruEvictedCache c(100);
  // The charge is 1 + 99 = 100, and only a charge above the budget is refused.
  c.Add("k", Of(99));
  EXPECT_NE(c.Get("k"), nullptr);
  EXPECT_EQ(c.cachedBytes(), 100);
}

TEST(LRUEvictedCacheTest, ReplacingRechargesWithoutCountingTwice) {
  lruEvictedCache c(100);
  auto first = Of(40);
  auto second = Of(20);
  c.Add("k", first);
  c.Add("k", second);
  EXPECT_EQ(c.cachedBytes(), 21);
  EXPECT_EQ(c.Get("k"), second);
  // The old charge of 21 comes off before 100 is added, so the total never passes the budget and
  // nothing needs to leave.
  c.Add("k", Of(99));
  EXPECT_EQ(c.cachedBytes(), 100) << "a replacement never evicts itself";
}

TEST(LRUEvictedCacheTest, EvictsLeastRecentlyUsedUntilItFits) {
  lruEvictedCache c(100);
  c.Add("a", Of(29));
  c.Add("b", Of(29));
  c.Add("c", Of(29));
  ASSERT_NE(c.Get("a"), nullptr);  // b is now the least recently used
  // Three charges of 30 plus this one make 120; dropping b brings the total back to 90.
  c.Add("d", Of(29));
  EXPECT_EQ(c.Get("b"), nullptr);
  EXPECT_NE(c.Get("a"), nullptr);
  EXPECT_NE(c.Get("c"), nullptr);
  EXPECT_NE(c.Get("d"), nullptr);
  EXPECT_EQ(c.cachedBytes(), 90);
  // The lookups above count as uses too and leave a as the oldest, then c. The total goes 90 + 70
  // = 160, then 130, then 100, which fits, so d stays.
  c.Add("e", Of(69));  // 70: a and c, the least recently used, must go
  EXPECT_EQ(c.Get("a"), nullptr);
  EXPECT_EQ(c.Get("c"), nullptr);
  EXPECT_NE(c.Get("d"), nullptr);
  EXPECT_EQ(c.cachedBytes(), 100);
}

TEST(LRUEvictedCacheTest, EvictionStopsWhenNothingIsLeft) {
  lruEvictedCache c(100);
  auto shrunk = Of(60);
  c.Add("x", shrunk);
  shrunk->set(0);  // eviction now gives back 1 of the 61 charged
  // The total reaches 61 + 61 = 122, and evicting x lowers it only to 121. The cache is then
  // empty, so the loop ends and the total is set to 61.
  c.Add("y", Of(60));
  EXPECT_EQ(c.Get("x"), nullptr);
  EXPECT_NE(c.Get("y"), nullptr);
  EXPECT_EQ(c.cachedBytes(), 61) << "with nothing else held the total is y's charge";
  // 61 + 31 = 92 fits only because the total was corrected.
  c.Add("z", Of(30));
  EXPECT_NE(c.Get("y"), nullptr);
  EXPECT_NE(c.Get("z"), nullptr);
}

TEST(MeasurableTest, StaticSizeOfMapWithSize) {
  struct Case {
    int64_t k, v, n, want;
  };
  // The counts sit on both sides of each bucket step: 13 / 6.5 is exactly 2 buckets, while 14
  // needs 4. The last row has a key of 128 held inline and a value of 129 that gains 4 for its
  // reference.
  const Case cases[] = {
      {8, 44, 0, 36},
      {8, 44, 3, 3 * 52 + 36},
      {8, 44, 4, 4 * 52 + 8 + 36},
      {8, 44, 6, 6 * 52 + 8 + 36},
      {8, 44, 7, 7 * 52 + 16 + 36},
      {8, 44, 13, 13 * 52 + 16 + 36},
      {8, 44, 14, 14 * 52 + 32 + 36},
      {8, 44, 26, 26 * 52 + 32 + 36},
      {8, 44, 27, 27 * 52 + 64 + 36},
      {4, 4, 1, 8 + 36},
      {128, 129, 1, 128 + 133 + 36},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StaticSizeOfMapWithSize(c.k, c.v, c.n), c.want) << c.k << " " << c.v << " " << c.n;
  }
}

}  // namespace
}  // namespace cache
