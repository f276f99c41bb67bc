// KeyCacheStandard: whole folder keys by folder and generation, an LRU of a
// fixed number of entries. Any task may call it; one mutex guards the map.
#pragma once

#include <cstddef>
#include <mutex>

#include "cache/lru.h"
#include "libtarn/keys/key_cache.h"

namespace libtarn {

struct keyCacheKey {
  tlf::ID tlf;
  KeyGen keyGen{};

  friend bool operator==(const keyCacheKey&, const keyCacheKey&) = default;
  friend auto operator<=>(const keyCacheKey&, const keyCacheKey&) = default;
};

class KeyCacheStandard : public KeyCache {
 public:
  // A capacity below 1 is a programming error.
  explicit KeyCacheStandard(int capacity);

  // A miss gives KeyCacheMissError.
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen) override;
  // Adds or replaces; never fails.
  base::Error PutTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen, const tarncrypto::TLFCryptKey& key) override;

 private:
  std::mutex mu_;
  cache::LRU<keyCacheKey, tarncrypto::TLFCryptKey> lru_;
};

}  // namespace libtarn
