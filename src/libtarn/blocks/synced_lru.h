// syncedLRU: cache::LRU behind a lock of its own, for the block caches;
// Hash as cache::LRU takes it.
// Nothing runs under that lock but the list's own steps: what leaves the
// list is handed back to the caller, who accounts for it with no lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/rw_mutex.h"
#include "cache/lru.h"

namespace libtarn {

template <typename K, typename V, typename Hash = void>
class syncedLRU {
 public:
  explicit syncedLRU(size_t maxEntries)
      : fresh_(maxEntries / kFreshShare),
        lru_(maxEntries, [this](const K& k, const Slot& s) { evicted_.emplace_back(k, s.value); }) {}
  syncedLRU(const syncedLRU&) = delete;
  syncedLRU& operator=(const syncedLRU&) = delete;

  // Adds or replaces the value as the most recent; what the bound evicted.
  std::vector<std::pair<K, V>> Add(const K& key, V value) {
    base::WriteGuard writing(mu_);
    lru_.Add(key, Slot{std::move(value), ++moves_});
    return std::exchange(evicted_, {});
  }
  // A copy of the value, now the most recent. An entry among the freshest
  // share of the list stays where it is: many readers of the same blocks
  // then only share the lock, and the list is out of order by no more than
  // that share, far from the entries a bound evicts.
  std::optional<V> Get(const K& key) {
    {
      base::ReadGuard reading(mu_);
      const Slot* s = lru_.Peek(key);
      if (s == nullptr) return std::nullopt;
      if (moves_ - s->moved < fresh_) return s->value;
    }
    base::WriteGuard writing(mu_);
    Slot* s = lru_.Get(key);
    if (s == nullptr) return std::nullopt;
    s->moved = ++moves_;
    return s->value;
  }
  // The removed value, if there was one.
  std::optional<V> Remove(const K& key) {
    base::WriteGuard writing(mu_);
    const Slot* s = lru_.Peek(key);
    if (s == nullptr) return std::nullopt;
    std::optional<V> out(s->value);
    lru_.Remove(key);
    return out;
  }
  // The least recent entry, removed.
  std::optional<std::pair<K, V>> RemoveOldest() {
    base::WriteGuard writing(mu_);
    if (!lru_.RemoveOldest()) return std::nullopt;
    std::optional<std::pair<K, V>> out(std::move(evicted_.back()));
    evicted_.clear();
    return out;
  }
  size_t Len() {
    base::ReadGuard reading(mu_);
    return lru_.Len();
  }

 private:
  // The freshest eighth of the bound is not reordered by a Get.
  static constexpr size_t kFreshShare = 8;

  struct Slot {
    V value;
    uint64_t moved;  // moves_ when it last went to the front
  };

  const size_t fresh_;
  base::RWMutex mu_;
  // Entries put at the front so far: one that went there less than fresh_
  // moves ago has at most that many before it.
  uint64_t moves_ = 0;
  // Filled by the list's eviction callback, under the write lock.
  std::vector<std::pair<K, V>> evicted_;
  cache::LRU<K, Slot, std::less<>, Hash> lru_;
};

}  // namespace libtarn
