/*
 * Changes the count under a lock and wakes waiters through an event that each release replaces.
 * Acquire copies the current event in the same locked step that finds too few units, so a later
 * release sets the copy it waits on.
 */
#include "tarnsync/semaphore.h"

#include <limits>

#include "base/fatal.h"
#include "base/format.h"

namespace tarnsync {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A positive n also keeps the limit checks, kMin + n and kMax - n, from overflowing themselves.
void CheckPositive(int64_t n) {
  if (n <= 0) base::Fatal(base::Format("n=%d must be positive", n));
}

}  // namespace

int64_t Semaphore::Count() const {
  base::ReadGuard guard(lock_);
  return count_;
}

std::pair<int64_t, base::Error> Semaphore::Acquire(const base::Context& ctx, int64_t n) {
  CheckPositive(n);
  // Being woken promises nothing: another taker may have been faster, so the count is checked
  // again.
  while (true) {
    base::Event released;
    int64_t seen;
    {
      base::WriteGuard guard(lock_);
      if (n <= count_) {
        count_ -= n;
        return {count_, {}};
      }
      released = on_release_;
      seen = count_;
    }
    if (base::Error err = released.Wait(ctx)) return {seen, base::Wrap(err)};
  }
}

int64_t Semaphore::TryAcquire(int64_t n) {
  CheckPositive(n);
  base::WriteGuard guard(lock_);
  if (n <= count_) {
    count_ -= n;
    return count_;
  }
  // Nothing is taken here, but the shortfall must fit too: at kMin + 1, n = 2 stops the process.
  if (count_ < kMin + n) base::Fatal(base::Format("s.count=%d - n=%d would overflow", count_, n));
  return count_ - n;
}

int64_t Semaphore::ForceAcquire(int64_t n) {
  CheckPositive(n);
  base::WriteGuard guard(lock_);
  if (count_ < kMin + n) base::Fatal(base::Format("s.count=%d - n=%d would underflow", count_, n));
  count_ -= n;
  return count_;
}

int64_t Semaphore::Release(int64_t n) {
  CheckPositive(n);
  base::Event released;
  int64_t count;
  {
    base::WriteGuard guard(lock_);
    if (count_ > kMax - n) base::Fatal(base::Format("s.count=%d + n=%d would overflow", count_, n));
    count_ += n;
    count = count_;
    released = std::exchange(on_release_, base::Event());
  }
  // Set after unlocking, since woken waiters need the lock.
  released.Set();
  return count;
}

}  // namespace tarnsync
