/*
 * Computes randomised waits from an interval that grows with each call until it reaches the
 * maximum. NextBackOff() draws the wait from the current interval first and enlarges the interval
 * afterwards, so the first wait after Reset() is based on InitialInterval. The time limit counts
 * from that same Reset().
 */
#include "backoff/backoff.h"

#include <algorithm>
#include <mutex>
#include <random>

namespace backoff {
namespace {

// Whole nanoseconds of a non-negative double, saturating instead of overflowing.
base::Duration TruncatedNanoseconds(double ns) {
  constexpr double kLimit = 9.2e18;
  // The negated test also catches NaN, which compares false with everything.
  if (!(ns < kLimit)) return base::Duration::Max();
  return base::Duration(static_cast<int64_t>(ns));
}

}  // namespace

double RandomFloat64() {
  static std::mutex mu;
  static std::mt19937_64 engine{std::random_device{}()};
  static std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // A draw changes the engine's state, so concurrent callers must take turns.
  std::lock_guard lock(mu);
  return uniform(engine);
}

base::Duration ExponentialBackOff::NextBackOff() {
  if (MaxElapsedTime != base::Duration(0) && GetElapsedTime() > MaxElapsedTime) return kStop;

  const double current = static_cast<double>(current_interval_.Nanoseconds());
  const double delta = RandomizationFactor * current;
  const double low = current - delta;
  const double high = current + delta;
  // The + 1 offsets the truncation, so `high` itself can be drawn: 500 ms with factor 0.5 gives
  // 250 to 750 ms.
  const base::Duration wait = TruncatedNanoseconds(low + RandomFloat64() * (high - low + 1));

  // Compared before multiplying, so the interval cannot overflow.
  if (current >= static_cast<double>(MaxInterval.Nanoseconds()) / Multiplier) {
    current_interval_ = MaxInterval;
  } else {
    current_interval_ = TruncatedNanoseconds(current * Multiplier);
  }
  return wait;
}

void ExponentialBackOff::Reset() {
  current_interval_ = InitialInterval;
  start_time_ = Clock->Now();
}

base::Duration ExponentialBackOff::GetElapsedTime() const { return Clock->Now() - start_time_; }

ExponentialBackOff NewExponentialBackOff(base::Clock& clock) {
  ExponentialBackOff policy;
  policy.RandomizationFactor = std::clamp(policy.RandomizationFactor, 0.0, 1.0);
  policy.Clock = &clock;
  policy.Reset();
  return policy;
}

}  // namespace backoff
