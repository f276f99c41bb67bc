// Block puts that reach the journal while one of them is being written wait
// for that write and then go in together, one of them writing the batch for
// all: a sync puts up to a hundred blocks at once, and each write costs the
// journal's lock and its files' flush once per batch instead of once per
// block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "libtarn/journal/block/block_journal.h"

namespace libtarn {

class blockPutBatcher {
 public:
  // Writes a batch of puts, with one answer per put, in order.
  using writeFn = std::function<std::vector<base::Result<bool>>(std::span<const blockPut>)>;

  // Queues the put and returns its answer once a write carried it: this
  // call's `write`, over every put queued by then, when no write is under
  // way; else another caller's.
  base::Result<bool> put(const blockPut& put, const writeFn& write);

  // Waits at most `timeout` until `n` puts wait for a write; true when they
  // do.
  bool waitUntilQueuedForTest(size_t n, base::Duration timeout);

 private:
  struct queued {
    blockPut put;
    // Set once a write carried it.
    std::optional<base::Result<bool>> result;
  };
  // Writes the puts queued so far with mu_ released; with mu_ held on entry
  // and on return.
  void writeQueued(std::unique_lock<std::mutex>& lock, const writeFn& write);

  std::mutex mu_;
  std::condition_variable written_;
  std::condition_variable queued_;
  std::vector<queued*> queue_;
  bool writing_ = false;
};

}  // namespace libtarn
