// blockRemovals: the blocks of a block journal whose files a collection is
// deleting with the folder journal's lock released, so that a sync's puts
// do not wait behind file deletions. The collection marks them under the
// journal's writer lock; a put, a reference or a read of a marked block,
// which run under a share of that lock, waits here for its deletion to end.
// Its own lock, since the deletion ends without the journal's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <span>

#include "tarnblock/id.h"

namespace libtarn {

class blockRemovals {
 public:
  // Under the journal's writer lock, so that no put of one is under way.
  void mark(std::span<const tarnblock::ID> ids);
  // Their deletion ended, done or not: whoever waits for one goes on.
  void finish(std::span<const tarnblock::ID> ids);
  // Returns once `id` is not marked.
  void waitFor(const tarnblock::ID& id) const;
  // How many callers waitFor holds, for tests.
  size_t waitingForTest() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable finished_;
  // A block listed twice is marked twice.
  std::multiset<tarnblock::ID> ids_;
  mutable size_t waiting_ = 0;
  // ids_.size(): a caller under a share of the journal's lock, which no mark
  // comes during, finds none marked without taking mu_.
  std::atomic<size_t> count_{0};
};

}  // namespace libtarn
