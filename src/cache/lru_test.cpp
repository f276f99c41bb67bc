/*
 * Tests the LRU list with both of its indexes, the ordered map and the hash table. The cases watch
 * three things: the order of the keys, what Add and the removing calls return, and when the
 * eviction callback runs. Keys reads the order without changing it, so it can be called between
 * steps.
 */
#include "cache/lru.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cache {
namespace {

// Both indexes keep the same order and bound.
template <typename T>
class LRUTest : public ::testing::Test {};
using Indexes = ::testing::Types<LRU<std::string, int>, LRU<std::string, int, std::less<>, std::hash<std::string>>>;
// Runs every TYPED_TEST below once per listed type, with TypeParam standing for that type.
TYPED_TEST_SUITE(LRUTest, Indexes);

template <typename L>
std::vector<std::string> Keys(const L& lru) {
  std::vector<std::string> keys;
  lru.EachKey([&](const std::string& k) { keys.push_back(k); });
  return keys;
}

TYPED_TEST(LRUTest, BoundEvictsLeastRecentlyUsedThroughTheCallback) {
  std::vector<std::string> evicted;
  TypeParam lru(2, [&](const std::string& k, const int& v) { evicted.push_back(k + "=" + std::to_string(v)); });
  EXPECT_FALSE(lru.Add("a", 1));
  EXPECT_FALSE(lru.Add("b", 2));
  ASSERT_NE(lru.Get("a"), nullptr) << "a becomes the most recently used";
  // The third entry exceeds the bound of 2. The order is then c, a, b, so b leaves.
  EXPECT_TRUE(lru.Add("c", 3));
  EXPECT_EQ(evicted, (std::vector<std::string>{"b=2"}));
  EXPECT_EQ(Keys(lru), (std::vector<std::string>{"c", "a"}));
}

TYPED_TEST(LRUTest, ReplacingAndRemovingRunNoCallback) {
  int callbacks = 0;
  // With no bound, only RemoveOldest can run the callback.
  TypeParam lru(0, [&](const std::string&, const int&) { ++callbacks; });
  lru.Add("a", 1);
  lru.Add("b", 2);
  lru.Add("a", 10);
  EXPECT_EQ(*lru.Peek("a"), 10);
  EXPECT_EQ(Keys(lru), (std::vector<std::string>{"a", "b"})) << "a replacement is the most recently used";
  EXPECT_TRUE(lru.Remove("b"));
  EXPECT_FALSE(lru.Remove("b"));
  EXPECT_EQ(callbacks, 0);
  // Only a is left, so this eviction empties the cache.
  EXPECT_TRUE(lru.RemoveOldest());
  EXPECT_EQ(callbacks, 1);
  EXPECT_FALSE(lru.RemoveOldest()) << "empty";
  EXPECT_EQ(lru.Get("a"), nullptr);
}

TYPED_TEST(LRUTest, PeekLeavesTheOrder) {
  TypeParam lru;
  lru.Add("a", 1);
  lru.Add("b", 2);
  ASSERT_NE(lru.Peek("a"), nullptr);
  // Had Peek counted as a use, a would come first.
  EXPECT_EQ(Keys(lru), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(lru.Len(), 2u);
}

}  // namespace
}  // namespace cache
