/*
 * Each method takes the read-write lock first and the LRU's mutex second, so the two are always
 * acquired in the same order. Put keeps an entry that exists, while Replace and MarkPutToServer
 * change what later lookups return.
 */
#include "libtarn/md/md_cache_standard.h"

#include <utility>

#include "libtarn/errors/errors.h"

namespace libtarn {

base::Result<ImmutableRootMetadataPtr> MDCacheStandard::Get(const tlf::ID& tlf, tarnmd::Revision rev,
                                                            const BranchID& bid) {
  base::ReadGuard guard(lock_);
  std::lock_guard lru(lruMu_);
  if (ImmutableRootMetadataPtr* md = lru_.Get(mdCacheKey{tlf, rev, bid})) return *md;
  return base::Error(NoSuchMDError(tlf, rev, bid));
}

base::Error MDCacheStandard::Put(ImmutableRootMetadataPtr md) {
  base::WriteGuard guard(lock_);
  std::lock_guard lru(lruMu_);
  // The key is read from the record, so `md` must not be null, and this must come before the
  // pointer is moved away.
  const mdCacheKey key = KeyOf(*md);
  // A cached copy stays; the lookup only refreshes its recency.
  if (lru_.Get(key) != nullptr) return {};
  (void)lru_.Add(key, std::move(md));  // true only when it evicted the oldest
  return {};
}

void MDCacheStandard::Delete(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) {
  base::WriteGuard guard(lock_);
  std::lock_guard lru(lruMu_);
  (void)lru_.Remove(mdCacheKey{tlf, rev, bid});  // absent is fine
}

base::Error MDCacheStandard::Replace(ImmutableRootMetadataPtr newMD, const BranchID& oldBID) {
  base::WriteGuard guard(lock_);
  std::lock_guard lru(lruMu_);
  mdCacheKey key = KeyOf(*newMD);
  (void)lru_.Remove(mdCacheKey{key.tlf, key.rev, oldBID});  // absent is fine
  (void)lru_.Add(key, std::move(newMD));
  return {};
}

base::Error MDCacheStandard::MarkPutToServer(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) {
  base::WriteGuard guard(lock_);
  std::lock_guard lru(lruMu_);
  // Swaps the cached pointer for a marked copy, so holders of the old pointer see no change. A
  // miss is not an error.
  if (ImmutableRootMetadataPtr* md = lru_.Get(mdCacheKey{tlf, rev, bid})) *md = (*md)->MarkedPutToServer();
  return {};
}

}  // namespace libtarn
