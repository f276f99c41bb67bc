// A token bucket on a clock: `rate` tokens a second, at most `burst` saved.
// A full bucket lets `burst` takers through at once, then one every
// 1/`rate` seconds. Any task may call it.
#pragma once

#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace libtarn {

class tokenBucket {
 public:
  tokenBucket(std::shared_ptr<base::Clock> clock, int rate, int burst);

  // Takes one token, waiting for it; the context's error when it ends first,
  // and then no token is taken.
  base::Error Wait(const base::Context& ctx);

 private:
  const std::shared_ptr<base::Clock> clock_;
  const base::Duration interval_;
  const base::Duration tolerance_;
  std::mutex mu_;
  // When the bucket would next be full; each token taken moves it one interval on.
  base::Time refilled_;
};

}  // namespace libtarn
