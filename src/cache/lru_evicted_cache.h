// Cache: values by text key, bounded by the estimated bytes they take; and
// lruEvictedCache, which evicts the least recently used values until the
// total fits. Any task may call it: one mutex covers every add, lookup and
// eviction.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cache/lru.h"
#include "cache/measurable.h"

namespace cache {

class Cache {
 public:
  virtual ~Cache() = default;
  // A value whose charge (the key's length plus its Size) exceeds the whole
  // budget is not stored, and nothing is evicted for it.
  virtual void Add(const std::string& key, std::shared_ptr<const Measurable> value) = 0;
  // Null on a miss; a hit becomes the most recently used.
  virtual std::shared_ptr<const Measurable> Get(std::string_view key) = 0;
};

class lruEvictedCache : public Cache {
 public:
  explicit lruEvictedCache(int64_t maxBytes);

  void Add(const std::string& key, std::shared_ptr<const Measurable> value) override;
  std::shared_ptr<const Measurable> Get(std::string_view key) override;

  // The sum of the charges held.
  int64_t cachedBytes() const;

 private:
  using Value = std::shared_ptr<const Measurable>;
  static int64_t chargeOf(std::string_view key, const Value& value);

  const int64_t maxBytes_;
  mutable std::mutex mu_;
  int64_t cachedBytes_ = 0;
  LRU<std::string, Value> data_;
};

std::unique_ptr<Cache> NewLRUEvictedCache(int64_t maxBytes);

}  // namespace cache
