// Back-off policies: how long to wait before the next attempt of an operation
// that failed. A policy holds mutable state, so each retry loop makes its own.
#pragma once

#include "base/clock.h"
#include "base/duration.h"
#include "base/time.h"

namespace backoff {

// What NextBackOff returns to say: give up.
inline constexpr base::Duration kStop(-1);

class BackOff {
 public:
  virtual ~BackOff() = default;
  // The next wait, or kStop.
  virtual base::Duration NextBackOff() = 0;
  // Starts over.
  virtual void Reset() = 0;
};

// The same wait every time; never gives up.
class ConstantBackOff : public BackOff {
 public:
  explicit ConstantBackOff(base::Duration interval) : Interval(interval) {}
  base::Duration NextBackOff() override { return Interval; }
  void Reset() override {}

  base::Duration Interval;
};

// Waits that grow by `Multiplier` up to `MaxInterval`, each randomised by
// plus or minus `RandomizationFactor`, until `MaxElapsedTime` has passed since
// the last Reset (0: never give up).
class ExponentialBackOff : public BackOff {
 public:
  static constexpr base::Duration kDefaultInitialInterval = base::kMillisecond * 500;
  static constexpr double kDefaultRandomizationFactor = 0.5;
  static constexpr double kDefaultMultiplier = 1.5;
  static constexpr base::Duration kDefaultMaxInterval = base::kSecond * 60;
  static constexpr base::Duration kDefaultMaxElapsedTime = base::kMinute * 15;

  base::Duration NextBackOff() override;
  void Reset() override;
  // Now minus the time of the last Reset, on the policy's clock.
  base::Duration GetElapsedTime() const;

  base::Duration InitialInterval = kDefaultInitialInterval;
  double RandomizationFactor = kDefaultRandomizationFactor;
  double Multiplier = kDefaultMultiplier;
  base::Duration MaxInterval = kDefaultMaxInterval;
  base::Duration MaxElapsedTime = kDefaultMaxElapsedTime;
  base::Clock* Clock = &base::SystemClock();

 private:
  base::Duration current_interval_;
  base::Time start_time_;
};

// A policy with the defaults on `clock`, already reset. The randomisation
// factor is clamped into [0, 1] here only; callers adjust fields afterwards.
ExponentialBackOff NewExponentialBackOff(base::Clock& clock = base::SystemClock());

// A uniform draw from [0, 1) from the process-wide pseudo-random source.
double RandomFloat64();

}  // namespace backoff
