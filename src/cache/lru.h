// LRU: entries by key, most recently used first, with an optional bound on
// their number and a callback for each entry that is evicted. Not locked: its
// owner serialises every call (Get reorders the list). The keys are found
// through an ordered index, or a hash table when a Hash is given: a large
// cache of long keys walked a tree of compares that each missed the cache.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace cache {

template <typename K, typename V, typename Less = std::less<>, typename Hash = void>
class LRU {
 public:
  // Runs for an entry that leaves because it is the least recently used (by a
  // bound or by RemoveOldest), never for a replaced or removed one.
  using OnEvicted = std::function<void(const K& key, const V& value)>;

  // maxEntries 0: no bound on the number of entries.
  explicit LRU(size_t maxEntries = 0, OnEvicted onEvicted = nullptr)
      : max_entries_(maxEntries), on_evicted_(std::move(onEvicted)) {}
  LRU(const LRU&) = delete;
  LRU& operator=(const LRU&) = delete;

  // Stores the value as the most recently used, replacing any old one. True
  // when the bound made an entry leave.
  bool Add(const K& key, V value) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      entries_.splice(entries_.begin(), entries_, it->second);
      return false;
    }
    entries_.emplace_front(key, std::move(value));
    index_.emplace(key, entries_.begin());
    if (max_entries_ != 0 && entries_.size() > max_entries_) return RemoveOldest();
    return false;
  }

  // The value, now the most recently used; null on a miss. Valid until the
  // next change.
  V* Get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->second;
  }

  // The value without reordering.
  const V* Peek(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  bool Contains(const K& key) const { return index_.find(key) != index_.end(); }

  // Drops the entry without the callback; false when there was none.
  bool Remove(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    entries_.erase(it->second);
    index_.erase(it);
    return true;
  }

  // Evicts the least recently used entry; false when empty.
  bool RemoveOldest() {
    if (entries_.empty()) return false;
    auto last = std::prev(entries_.end());
    std::pair<K, V> evicted = std::move(*last);
    index_.erase(evicted.first);
    entries_.erase(last);
    if (on_evicted_) on_evicted_(evicted.first, evicted.second);
    return true;
  }

  size_t Len() const { return entries_.size(); }

  // Keys from the most to the least recently used.
  template <typename F>
  void EachKey(F&& fn) const {
    for (const auto& [key, value] : entries_) fn(key);
  }

 private:
  using Entries = std::list<std::pair<K, V>>;
  using Index = std::conditional_t<std::is_void_v<Hash>, std::map<K, typename Entries::iterator, Less>,
                                   std::unordered_map<K, typename Entries::iterator, Hash>>;

  size_t max_entries_;
  OnEvicted on_evicted_;
  Entries entries_;
  Index index_;
};

}  // namespace cache
