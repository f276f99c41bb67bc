// LinkCacheStandard: recently read chain links by link ID in memory, least
// recently used first out. Get, Put and Mutate make a link the most recently
// used; every clean interval (a timer on the context's clock) trims the cache
// back to its size. One mutex guards the index and the order, and callbacks
// given to Mutate run under it on a private copy, so they must not call back
// into the cache. After Shutdown, Get misses and the other calls do nothing.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/duration.h"
#include "libob/globals/components.h"
#include "libob/sigchain/chain_link.h"

namespace libob {

// The first 32 bytes of an ID, zero-filled.
using linkIDFixed = std::array<uint8_t, kLinkIDLen>;
linkIDFixed ToLinkIDFixed(const LinkID& id);

class LinkCacheStandard : public LinkCache, public std::enable_shared_from_this<LinkCacheStandard> {
 public:
  LinkCacheStandard(base::Clock& clock, int max_size, base::Duration clean_wait)
      : clock_(clock), maxSize_(max_size), cleanWait_(clean_wait) {}
  ~LinkCacheStandard() override;
  LinkCacheStandard(const LinkCacheStandard&) = delete;
  LinkCacheStandard& operator=(const LinkCacheStandard&) = delete;

  std::shared_ptr<ChainLink> Get(const LinkID& id) override;
  void Put(const LinkID& id, const ChainLink& link) override;
  void Mutate(const LinkID& id, const std::function<void(ChainLink&)>& f) override;
  void Remove(const LinkID& id) override;
  int Len() override;
  void Shutdown() override;

  // Drops the least recently used links beyond the size.
  void Clean();

 private:
  friend std::shared_ptr<LinkCacheStandard> NewLinkCache(base::Clock& clock, int max_size,
                                                         base::Duration clean_wait);
  void ArmLocked();
  void PushBackLocked(const linkIDFixed& key, ChainLink link);

  base::Clock& clock_;
  const int maxSize_;
  const base::Duration cleanWait_;

  std::mutex mu_;
  std::list<ChainLink> accessOrder_;  // least recently used at the front
  std::map<linkIDFixed, std::list<ChainLink>::iterator> cache_;
  std::unique_ptr<base::Timer> timer_;
  bool done_ = false;
};

// Starts the clean timer.
std::shared_ptr<LinkCacheStandard> NewLinkCache(base::Clock& clock, int max_size, base::Duration clean_wait);

// The context's link cache: this one, over the context's clock.
std::shared_ptr<LinkCache> NewContextLinkCache(GlobalContext& g, int max_size, base::Duration clean_wait);

}  // namespace libob
