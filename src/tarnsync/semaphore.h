// Semaphore: a weighted counting semaphore over a signed 64-bit count whose
// waiters can give up when their context ends. The count may be forced below
// zero. A new semaphore holds nothing; its owner raises it with Release.
#pragma once

#include <cstdint>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/rw_mutex.h"

namespace tarnsync {

class Semaphore {
 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  int64_t Count() const;

  // Takes n units, waiting for releases while there are too few. Gives the count
  // afterwards, or the count last seen and the context's error (with a stack)
  // when the context ends first. Waiters are not queued: after each release all
  // of them try again. n must be positive.
  std::pair<int64_t, base::Error> Acquire(const base::Context& ctx, int64_t n);

  // Takes n units when there are enough and gives the new count; otherwise takes
  // nothing and gives count - n, the (negative) shortfall.
  int64_t TryAcquire(int64_t n);

  // Takes n units whatever the count, which may go negative; gives the new count.
  int64_t ForceAcquire(int64_t n);

  // Gives back n units, wakes every waiter and gives the new count.
  int64_t Release(int64_t n);

 private:
  mutable base::RWMutex lock_;
  int64_t count_ = 0;
  // Set, and replaced by a fresh one, on every release.
  base::Event on_release_;
};

}  // namespace tarnsync
