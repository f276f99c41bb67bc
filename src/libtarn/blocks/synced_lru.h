// syncedLRU: cache::LRU behind a mutex of its own, for the block caches;
// Hash as cache::LRU takes it.
// Nothing runs under that mutex but the list's own steps: what leaves the
// list is handed back to the caller, who accounts for it with no lock held.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "cache/lru.h"

namespace libtarn {

template <typename K, typename V, typename Hash = void>
class syncedLRU {
 public:
  explicit syncedLRU(size_t maxEntries) : lru_(maxEntries, [this](const K& k, const V& v) { evicted_.emplace_back(k, v); }) {}
  syncedLRU(const syncedLRU&) = delete;
  syncedLRU& operator=(const syncedLRU&) = delete;

  // Adds or replaces the value as the most recent; what the bound evicted.
  std::vector<std::pair<K, V>> Add(const K& key, V value) {
    std::lock_guard lock(mu_);
    lru_.Add(key, std::move(value));
    return std::exchange(evicted_, {});
  }
  // A copy of the value, now the most recent.
  std::optional<V> Get(const K& key) {
    std::lock_guard lock(mu_);
    V* v = lru_.Get(key);
    return v ? std::optional<V>(*v) : std::nullopt;
  }
  // The removed value, if there was one.
  std::optional<V> Remove(const K& key) {
    std::lock_guard lock(mu_);
    const V* v = lru_.Peek(key);
    if (v == nullptr) return std::nullopt;
    std::optional<V> out(*v);
    lru_.Remove(key);
    return out;
  }
  // The least recent entry, removed.
  std::optional<std::pair<K, V>> RemoveOldest() {
    std::lock_guard lock(mu_);
    if (!lru_.RemoveOldest()) return std::nullopt;
    std::optional<std::pair<K, V>> out(std::move(evicted_.back()));
    evicted_.clear();
    return out;
  }
  size_t Len() {
    std::lock_guard lock(mu_);
    return lru_.Len();
  }

 private:
  std::mutex mu_;
  // Filled by the list's eviction callback, under mu_.
  std::vector<std::pair<K, V>> evicted_;
  cache::LRU<K, V, std::less<>, Hash> lru_;
};

}  // namespace libtarn
