/*
 * Draws a random wait and lets any number of waiters follow the current round. Start and FireNow
 * swap the shared round under the lock and fire the old one afterwards, so a woken waiter that
 * looks again finds the replacement. Wait returns only once the round it saw fire is still the
 * current one.
 */
#include "rpc/random_timer.h"

#include <sys/random.h>

#include <cerrno>

#include "base/fatal.h"

namespace rpc {

void SecureRandom(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `got`.
    ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) base::Fatal("the secure random source failed");
    got += static_cast<size_t>(n);
  }
}

CancellableRandomTimer::~CancellableRandomTimer() {
  std::lock_guard lock(mu_);
  if (round_ && round_->timer) round_->timer->Stop();
}

std::shared_ptr<CancellableRandomTimer::Round> CancellableRandomTimer::Current() {
  std::lock_guard lock(mu_);
  return round_;
}

base::Duration CancellableRandomTimer::Start(base::Duration window) {
  auto round = std::make_shared<Round>();
  uint8_t bytes[8];
  SecureRandom(bytes);
  bytes[0] &= 0x7f;
  uint64_t value = 0;
  for (uint8_t b : bytes) value = value << 8 | b;
  // A window of 10 ns and a value of 23 give a wait of 3 ns. A zero or negative window gives 0 and
  // skips the modulo, which would divide by zero.
  const base::Duration wait(window > base::Duration(0) ? static_cast<int64_t>(value % window.Nanoseconds()) : 0);
  std::shared_ptr<Round> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(round_, round);
    // The round owns its timer, so a strong reference in the callback would form a cycle.
    round->timer = clock_.AfterFunc(wait, [weak = std::weak_ptr<Round>(round)] {
      if (auto r = weak.lock()) r->fired.Set();
    });
  }
  if (old) old->fired.Set();
  return wait;
}

void CancellableRandomTimer::FireNow() {
  std::shared_ptr<Round> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(round_, nullptr);
  }
  if (old) {
    if (old->timer) old->timer->Stop();
    old->fired.Set();
  }
}

base::Error CancellableRandomTimer::Wait(const base::Context& ctx) {
  std::shared_ptr<Round> round = Current();
  for (;;) {
    if (round && base::WaitAny({&round->fired, &ctx.Done()}) != 0) return ctx.Err();
    std::shared_ptr<Round> now = Current();
    // After FireNow the current round is null: the first pass moves from the fired round to null,
    // the second finds null again and returns success.
    if (now == round) return {};
    round = std::move(now);
  }
}

}  // namespace rpc
