// The blocks whose data a store wrote ahead of their put into a directory it
// made, with no record of theirs written and nothing of theirs removed since:
// such a put knows that the block has no record and that its data lies there
// whole, without a look at either file. Its own lock, as the writes ahead
// run side by side.
#pragma once

#include <mutex>
#include <unordered_set>

#include "tarnblock/id.h"

namespace libtarn {

class writtenAheadBlocks {
 public:
  void add(const tarnblock::ID& id);
  // Whether the block was written ahead and untouched since; it is not any
  // more once asked.
  bool take(const tarnblock::ID& id);
  void forget(const tarnblock::ID& id) { (void)take(id); }
  void forgetAll();

 private:
  std::mutex mu_;
  std::unordered_set<tarnblock::ID> ids_;
};

}  // namespace libtarn
