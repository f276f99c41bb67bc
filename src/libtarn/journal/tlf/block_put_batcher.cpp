#include "libtarn/journal/tlf/block_put_batcher.h"

#include <chrono>
#include <utility>

#include "base/fatal.h"

namespace libtarn {

blockPutBatcher::onItsWay::~onItsWay() {
  blockPutBatcher* batcher = batcher_;
  if (batcher == nullptr) return;
  std::lock_guard lock(batcher->mu_);
  batcher->arrivedLocked(*this);
  // A withdrawn put may have been the last one the queue waited for; one
  // writer takes the whole queue, so one waiter is enough.
  if (batcher->onTheirWay_ == 0 && !batcher->writing_) batcher->written_.notify_one();
}

blockPutBatcher::onItsWay blockPutBatcher::announce() {
  std::lock_guard lock(mu_);
  ++onTheirWay_;
  return onItsWay(this);
}

void blockPutBatcher::arrivedLocked(onItsWay& token) {
  if (token.batcher_ != this) base::Fatal("a put announced to another batcher");
  token.batcher_ = nullptr;
  --onTheirWay_;
}

base::Result<bool> blockPutBatcher::put(const blockPut& put, const writeFn& write, onItsWay* announced) {
  queued mine{put};
  std::unique_lock lock(mu_);
  // An arriving put wakes no one: it writes the queue itself below if it
  // was the last on its way, and waking every waiter on each arrival costs
  // a sync of n blocks about n² wake-ups that all go back to sleep.
  if (announced != nullptr) arrivedLocked(*announced);
  queue_.push_back(&mine);
  queued_.notify_all();
  while (!mine.result) {
    // Those on their way only write their data first: they come soon.
    if (writing_ || onTheirWay_ > 0) {
      written_.wait(lock);
    } else {
      writeQueued(lock, write);
    }
  }
  return std::move(*mine.result);
}

bool blockPutBatcher::waitUntilQueuedForTest(size_t n, base::Duration timeout) {
  std::unique_lock lock(mu_);
  return queued_.wait_for(lock, std::chrono::nanoseconds(timeout.Nanoseconds()), [&] { return queue_.size() >= n; });
}

void blockPutBatcher::writeQueued(std::unique_lock<std::mutex>& lock, const writeFn& write) {
  writing_ = true;
  std::vector<queued*> taken = std::move(queue_);
  queue_.clear();
  lock.unlock();
  std::vector<blockPut> puts;
  puts.reserve(taken.size());
  for (const queued* q : taken) puts.push_back(q->put);
  std::vector<base::Result<bool>> results = write(puts);
  if (results.size() != taken.size()) base::Fatal("a batch of block puts got the wrong number of answers");
  lock.lock();
  for (size_t i = 0; i < taken.size(); ++i) {
    taken[i]->result.emplace(std::move(results[i]));
  }
  writing_ = false;
  written_.notify_all();
}

}  // namespace libtarn
