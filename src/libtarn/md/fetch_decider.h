// fetchDecider: decides, from the age of a cached remote value and two
// tolerances, whether a caller uses the cache as it is, uses it while a
// refresh runs, or waits for a fresh fetch. At most one fetch runs at a
// time and every waiting caller shares its result.
//
// The fetch runs on the shared executor with a context of its own (never a
// caller's), limited to ten seconds by the configured clock. The decider's
// state lives behind a shared pointer that the fetch task holds too, so a
// running fetch may outlive the decider; the fetch function must then stay
// safe to call (capture shared state, not `this`).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/time.h"
#include "logger/logger.h"

namespace libtarn {

// Gives the configured clock; the registry serves as one.
class clockGetter {
 public:
  virtual ~clockGetter() = default;
  virtual std::shared_ptr<base::Clock> Clock() const = 0;
};

class fetchDecider {
 public:
  using Fetcher = std::function<base::Error(const base::Context&)>;

  // `tagKey` is both the log tag's key and the key of the fetch's request ID.
  fetchDecider(std::shared_ptr<const clockGetter> clocks, std::shared_ptr<logger::Logger> log, Fetcher fetcher,
               const base::ContextKey<std::string>& tagKey, std::string tagName);
  fetchDecider(const fetchDecider&) = delete;
  fetchDecider& operator=(const fetchDecider&) = delete;

  // `cachedTimestamp` is when the owner's value was fetched (zero if never).
  // Waits only when there is no value or it is older than blockTolerance;
  // the ages equal to a tolerance are still within it.
  base::Error Do(const base::Context& ctx, base::Duration bgTolerance, base::Duration blockTolerance,
                 base::Time cachedTimestamp);

  // The fetch's time limit.
  static constexpr base::Duration kFetchTimeout = base::kSecond * 10;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace libtarn
