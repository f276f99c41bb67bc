#include "cache/lru_evicted_cache.h"

#include <utility>

namespace cache {

lruEvictedCache::lruEvictedCache(int64_t maxBytes)
    : maxBytes_(maxBytes),
      data_(0, [this](const std::string& key, const Value& value) { cachedBytes_ -= chargeOf(key, value); }) {}

int64_t lruEvictedCache::chargeOf(std::string_view key, const Value& value) {
  return static_cast<int64_t>(key.size()) + value->Size();
}

void lruEvictedCache::Add(const std::string& key, Value value) {
  if (value == nullptr) return;
  const int64_t charge = chargeOf(key, value);
  if (charge > maxBytes_) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (const Value* old = data_.Get(key)) cachedBytes_ -= chargeOf(key, *old);
  cachedBytes_ += charge;
  // An entry being replaced is now the most recently used, and its charge is
  // already taken off: it is the last one that could be evicted, and is left
  // alone. Eviction stops when nothing else is left, even if the values
  // misreported their sizes.
  const size_t keep = data_.Contains(key) ? 1 : 0;
  while (cachedBytes_ > maxBytes_ && data_.Len() > keep) data_.RemoveOldest();
  // With nothing else held, the total is this entry's charge alone.
  if (data_.Len() == keep) cachedBytes_ = charge;
  data_.Add(key, std::move(value));
}

std::shared_ptr<const Measurable> lruEvictedCache::Get(std::string_view key) {
  std::lock_guard<std::mutex> lock(mu_);
  const Value* value = data_.Get(std::string(key));
  return value == nullptr ? nullptr : *value;
}

int64_t lruEvictedCache::cachedBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cachedBytes_;
}

std::unique_ptr<Cache> NewLRUEvictedCache(int64_t maxBytes) { return std::make_unique<lruEvictedCache>(maxBytes); }

}  // namespace cache
