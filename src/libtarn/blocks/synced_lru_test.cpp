#include "libtarn/blocks/synced_lru.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace libtarn {
namespace {

// Keys 0 .. n-1 added in order: n-1 is the freshest.
void Fill(syncedLRU<int, std::string>& lru, int n) {
  for (int k = 0; k < n; ++k) EXPECT_TRUE(lru.Add(k, std::to_string(k)).empty());
}

std::vector<int> EvictedKeys(const std::vector<std::pair<int, std::string>>& evicted) {
  std::vector<int> keys;
  for (const auto& [k, v] : evicted) keys.push_back(k);
  return keys;
}

// Which key the next Add evicts after a Get of `read`, in a full list of 64
// (its freshest eighth is 8 entries): a read of an entry that may be evicted
// soon must save it, while one of the freshest share leaves the oldest next.
TEST(SyncedLRUTest, GetSavesAllButTheFreshestFromEviction) {
  struct Case {
    int read;
    int evicted;
  };
  for (const Case& c : {Case{0, 1}, Case{5, 0}, Case{55, 0}, Case{56, 0}, Case{63, 0}}) {
    syncedLRU<int, std::string> lru(64);
    Fill(lru, 64);
    EXPECT_EQ(lru.Get(c.read), std::to_string(c.read));
    EXPECT_EQ(EvictedKeys(lru.Add(100, "new")), std::vector<int>{c.evicted}) << "read " << c.read;
  }
}

// A small list is kept in exact order: every read entry goes to the front.
TEST(SyncedLRUTest, SmallListKeepsExactOrder) {
  syncedLRU<int, std::string> lru(4);
  Fill(lru, 4);
  EXPECT_EQ(lru.Get(2), "2");
  EXPECT_EQ(lru.Get(0), "0");
  std::vector<int> order;
  while (auto oldest = lru.RemoveOldest()) order.push_back(oldest->first);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0}));
}

// Readers that share the lock and writers that add, replace and remove at
// once: every value read is one written for its key, and the bound holds.
TEST(SyncedLRUTest, ConcurrentReadsAndWritesStayConsistent) {
  constexpr int kKeys = 256, kRounds = 20000;
  syncedLRU<int, std::string> lru(128);
  std::atomic<int> faults = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const int k = (i * 7 + t * 13) % kKeys;
        if (t < 2 && i % 3 == 0) {
          (void)lru.Add(k, std::to_string(k));
        } else if (t < 2 && i % 11 == 0) {
          (void)lru.Remove(k);
        } else if (std::optional<std::string> v = lru.Get(k); v && *v != std::to_string(k)) {
          ++faults;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults, 0);
  EXPECT_LE(lru.Len(), 128u);
}

}  // namespace
}  // namespace libtarn
