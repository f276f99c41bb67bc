// Block puts that reach the journal while one of them is being written wait
// for that write and then go in together, one of them writing the batch for
// all: a sync puts up to a hundred blocks at once, and each write costs the
// journal's lock and its files' flush once per batch instead of once per
// block. A put that finds no write under way still waits for the puts on
// their way (announced, writing their data), so that a sync's few blocks go
// in one batch rather than the first alone and the rest after it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "libtarn/journal/block/block_journal.h"

namespace libtarn {

class blockPutBatcher {
 public:
  // Writes a batch of puts, with one answer per put, in order.
  using writeFn = std::function<std::vector<base::Result<bool>>(std::span<const blockPut>)>;

  // A put on its way to `put`, counted from `announce` until `put` takes it
  // or the token goes (the put failed before it got there).
  class onItsWay {
   public:
    onItsWay(onItsWay&& other) noexcept : batcher_(std::exchange(other.batcher_, nullptr)) {}
    onItsWay(const onItsWay&) = delete;
    onItsWay& operator=(const onItsWay&) = delete;
    onItsWay& operator=(onItsWay&&) = delete;
    ~onItsWay();

   private:
    friend class blockPutBatcher;
    explicit onItsWay(blockPutBatcher* batcher) : batcher_(batcher) {}
    blockPutBatcher* batcher_;
  };
  // Only for a put that goes on to `put` at once, without waiting on
  // anything but its own local work.
  onItsWay announce();

  // Queues the put and returns its answer once a write carried it: this
  // call's `write`, over every put queued by then, when no write is under
  // way and no announced put is still on its way; else another caller's.
  base::Result<bool> put(const blockPut& put, const writeFn& write, onItsWay* announced = nullptr);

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
  // Counts the put out of those on their way, with mu_ held.
  void arrivedLocked(onItsWay& token);

  std::mutex mu_;
  // A write ended, or a put on its way arrived or withdrew.
  std::condition_variable written_;
  std::condition_variable queued_;
  std::vector<queued*> queue_;
  bool writing_ = false;
  size_t onTheirWay_ = 0;
};

}  // namespace libtarn
