// MDCacheStandard: the registry's cache of verified, decrypted revisions, an
// LRU of 5000 entries keyed by folder, revision and branch. Any task may call
// it; a read-write lock guards the map, and the map's own mutex serialises
// the reordering that lookups under the shared lock do.
#pragma once

#include <cstddef>
#include <mutex>

#include "base/rw_mutex.h"
#include "cache/lru.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_cache.h"

namespace libtarn {

struct mdCacheKey {
  tlf::ID tlf;
  tarnmd::Revision rev{};
  BranchID bid;

  friend bool operator==(const mdCacheKey&, const mdCacheKey&) = default;
  friend auto operator<=>(const mdCacheKey&, const mdCacheKey&) = default;
};

class MDCacheStandard : public MDCache {
 public:
  static constexpr size_t kDefaultCapacity = 5000;

  explicit MDCacheStandard(size_t capacity = kDefaultCapacity) : lru_(capacity) {}

  base::Result<ImmutableRootMetadataPtr> Get(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) override;
  base::Error Put(ImmutableRootMetadataPtr md) override;
  void Delete(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) override;
  base::Error Replace(ImmutableRootMetadataPtr newMD, const BranchID& oldBID) override;
  base::Error MarkPutToServer(const tlf::ID& tlf, tarnmd::Revision rev, const BranchID& bid) override;

 private:
  static mdCacheKey KeyOf(const ImmutableRootMetadata& md) { return {md.TlfID(), md->Revision(), md->BID()}; }

  base::RWMutex lock_;
  std::mutex lruMu_;  // the LRU reorders on lookups, which run under the shared lock
  cache::LRU<mdCacheKey, ImmutableRootMetadataPtr> lru_;
};

}  // namespace libtarn
