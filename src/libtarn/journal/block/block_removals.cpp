/*
 * Tracks blocks under deletion: mark adds their IDs, finish takes them out and wakes the waiters,
 * and waitFor holds a caller until its ID is gone.
 */
#include "libtarn/journal/block/block_removals.h"

namespace libtarn {

void blockRemovals::mark(std::span<const tarnblock::ID> ids) {
  std::lock_guard lock(mu_);
  ids_.insert(ids.begin(), ids.end());
  count_.store(ids_.size(), std::memory_order_release);
}

void blockRemovals::finish(std::span<const tarnblock::ID> ids) {
  {
    std::lock_guard lock(mu_);
    for (const tarnblock::ID& id : ids) {
      // Erasing by iterator takes one mark only; erasing by ID would also end a second mark of the
      // same block.
      if (auto it = ids_.find(id); it != ids_.end()) ids_.erase(it);
    }
    count_.store(ids_.size(), std::memory_order_release);
  }
  finished_.notify_all();
}

void blockRemovals::waitFor(const tarnblock::ID& id) const {
  if (count_.load(std::memory_order_acquire) == 0) return;
  std::unique_lock lock(mu_);
  ++waiting_;
  finished_.wait(lock, [&] { return !ids_.contains(id); });
  --waiting_;
}

size_t blockRemovals::waitingForTest() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace libtarn
