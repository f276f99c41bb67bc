/*
 * Keeps the bucket as a single time instead of a token count: each token taken moves refilled_ one
 * interval ahead, and Wait sleeps for as long as its lead over the clock exceeds the tolerance.
 */
#include "libtarn/rekey/token_bucket.h"

#include <algorithm>

#include "base/fatal.h"

namespace libtarn {

// The clamps keep the division valid, as the initialisers run before the check in the body.
tokenBucket::tokenBucket(std::shared_ptr<base::Clock> clock, int rate, int burst)
    : clock_(std::move(clock)),
      interval_(base::kSecond / std::max(rate, 1)),
      tolerance_(interval_ * (std::max(burst, 1) - 1)),
      refilled_(clock_->Now()) {
  if (rate < 1 || burst < 1) base::Fatal("a token bucket needs a positive rate and burst");
}

base::Error tokenBucket::Wait(const base::Context& ctx) {
  if (ctx.Done().IsSet()) return ctx.Err();
  base::Duration wait{};
  {
    std::lock_guard lock(mu_);
    const base::Time now = clock_->Now();
    refilled_ = std::max(refilled_, now);
    // With rate 16 and burst 64 the interval is 62.5 ms and the tolerance 63 intervals. Of takers
    // at one instant, the first 64 see a lead of 0 to 63 intervals and pass; the 65th sees 64 and
    // waits 62.5 ms.
    const base::Time allowed = refilled_ - tolerance_;
    if (allowed > now) wait = allowed - now;
    // The token is booked before the sleep, so a taker that comes meanwhile waits behind this one.
    refilled_ = refilled_ + interval_;
  }
  if (wait <= base::Duration{}) return {};
  if (base::Error err = clock_->Sleep(ctx, wait)) {
    std::lock_guard lock(mu_);
    refilled_ = refilled_ - interval_;  // give the token back
    return err;
  }
  return {};
}

}  // namespace libtarn
