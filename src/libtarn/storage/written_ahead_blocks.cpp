/*
 * A mutex guards a set of block IDs; take tests and erases in one step, so each add yields true at
 * most once.
 */
#include "libtarn/storage/written_ahead_blocks.h"

namespace libtarn {

void writtenAheadBlocks::add(const tarnblock::ID& id) {
  std::lock_guard lock(mu_);
  ids_.insert(id);
}

bool writtenAheadBlocks::take(const tarnblock::ID& id) {
  std::lock_guard lock(mu_);
  return ids_.erase(id) > 0;
}

void writtenAheadBlocks::forgetAll() {
  std::lock_guard lock(mu_);
  ids_.clear();
}

}  // namespace libtarn
