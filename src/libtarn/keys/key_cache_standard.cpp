/*
 * Checks the capacity before the LRU is built, then holds the lock for each whole lookup or
 * insert.
 */
#include "libtarn/keys/key_cache_standard.h"

#include "base/fatal.h"
#include "libtarn/errors/errors.h"

namespace libtarn {

namespace {

// Runs before the cast because a negative int would turn into a huge size_t.
size_t CheckedCapacity(int capacity) {
  if (capacity < 1) base::Fatal("key cache capacity below 1");
  return static_cast<size_t>(capacity);
}

}  // namespace

KeyCacheStandard::KeyCacheStandard(int capacity) : lru_(CheckedCapacity(capacity)) {}

base::Result<tarncrypto::TLFCryptKey> KeyCacheStandard::GetTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen) {
  std::lock_guard lock(mu_);
  // The pointer leads into the LRU, so the key is copied out before the lock is released.
  if (const tarncrypto::TLFCryptKey* key = lru_.Get(keyCacheKey{tlf, keyGen})) return *key;
  return base::Error(KeyCacheMissError(tlf, keyGen));
}

base::Error KeyCacheStandard::PutTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen, const tarncrypto::TLFCryptKey& key) {
  std::lock_guard lock(mu_);
  (void)lru_.Add(keyCacheKey{tlf, keyGen}, key);  // true only when it evicted the oldest
  return {};
}

}  // namespace libtarn
