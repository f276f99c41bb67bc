/*
 * Stores links in a list ordered by use and finds them through a map from fixed-size keys to list
 * positions, with mu_ held for both. Put and Mutate replace a link's node at the back, while Get
 * moves the node and returns a copy. Put does not trim, so the cache can exceed its size until
 * Clean runs. The timer fires Clean and is then armed again, until Shutdown sets done_.
 */
#include "libob/sigchain/link_cache.h"

#include <algorithm>

namespace libob {

linkIDFixed ToLinkIDFixed(const LinkID& id) {
  linkIDFixed out{};
  const base::Bytes& bytes = id.bytes();
  // The bound covers both sides, so IDs that differ only past byte 32, or only by trailing zeros
  // before it, share a key.
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

LinkCacheStandard::~LinkCacheStandard() { Shutdown(); }

std::shared_ptr<ChainLink> LinkCacheStandard::Get(const LinkID& id) {
  std::lock_guard lock(mu_);
  if (done_) return nullptr;
  auto it = cache_.find(ToLinkIDFixed(id));
  if (it == cache_.end()) return nullptr;
  // Splicing moves the node without invalidating its iterator, so the map entry needs no update.
  accessOrder_.splice(accessOrder_.end(), accessOrder_, it->second);
  return std::make_shared<ChainLink>(it->second->Copy());
}

void LinkCacheStandard::PushBackLocked(const linkIDFixed& key, ChainLink link) {
  // The old node must go before its iterator is overwritten, or it would stay in the list with no
  // map entry leading to it.
  if (auto it = cache_.find(key); it != cache_.end()) accessOrder_.erase(it->second);
  accessOrder_.push_back(std::move(link));
  cache_[key] = std::prev(accessOrder_.end());
}

void LinkCacheStandard::Put(const LinkID& id, const ChainLink& link) {
  std::lock_guard lock(mu_);
  if (done_) return;
  PushBackLocked(ToLinkIDFixed(id), link.Copy());
}

void LinkCacheStandard::Mutate(const LinkID& id, const std::function<void(ChainLink&)>& f) {
  std::lock_guard lock(mu_);
  if (done_) return;
  linkIDFixed key = ToLinkIDFixed(id);
  auto it = cache_.find(key);
  if (it == cache_.end()) return;
  // The old node is replaced after f returns, so an exception from f leaves the order and the
  // index as they were.
  ChainLink changed = *it->second;
  f(changed);
  PushBackLocked(key, std::move(changed));
}

void LinkCacheStandard::Remove(const LinkID& id) {
  std::lock_guard lock(mu_);
  if (done_) return;
  auto it = cache_.find(ToLinkIDFixed(id));
  if (it == cache_.end()) return;
  accessOrder_.erase(it->second);
  cache_.erase(it);
}

int LinkCacheStandard::Len() {
  std::lock_guard lock(mu_);
  return done_ ? 0 : static_cast<int>(cache_.size());
}

void LinkCacheStandard::Clean() {
  std::lock_guard lock(mu_);
  // With three links and a size of two, n starts at 1 and one link leaves from the front.
  for (int n = static_cast<int>(cache_.size()) - maxSize_; n > 0 && !accessOrder_.empty(); --n) {
    cache_.erase(ToLinkIDFixed(accessOrder_.front().id));
    accessOrder_.pop_front();
  }
}

void LinkCacheStandard::ArmLocked() {
  // A zero or negative interval arms no timer, which leaves trimming to direct calls of Clean.
  if (cleanWait_ <= base::Duration(0)) return;
  // A weak pointer keeps a pending timer from extending the cache's life.
  std::weak_ptr<LinkCacheStandard> weak = weak_from_this();
  timer_ = clock_.AfterFunc(cleanWait_, [weak] {
    std::shared_ptr<LinkCacheStandard> self = weak.lock();
    if (self == nullptr) return;
    // Clean locks mu_ itself and the mutex is not recursive, so the lock for arming again comes
    // after it.
    self->Clean();
    std::lock_guard lock(self->mu_);
    if (!self->done_) self->ArmLocked();
  });
}

void LinkCacheStandard::Shutdown() {
  // The timer is stopped after mu_ is released because its callback takes mu_; a Stop that waited
  // for a running callback would otherwise deadlock.
  std::unique_ptr<base::Timer> timer;
  {
    std::lock_guard lock(mu_);
    done_ = true;
    timer = std::move(timer_);
    cache_.clear();
    accessOrder_.clear();
  }
  if (timer != nullptr) timer->Stop();
}

std::shared_ptr<LinkCacheStandard> NewLinkCache(base::Clock& clock, int max_size, base::Duration clean_wait) {
  auto cache = std::make_shared<LinkCacheStandard>(clock, max_size, clean_wait);
  std::lock_guard lock(cache->mu_);
  cache->ArmLocked();
  return cache;
}

std::shared_ptr<LinkCache> NewContextLinkCache(GlobalContext& g, int max_size, base::Duration clean_wait) {
  return NewLinkCache(g.Clock(), max_size, clean_wait);
}

}  // namespace libob
