// Delayed cancellation: lets critical work outlive the cancellation of the
// request that started it by a grace period.
//
//   auto ctx = NewContextWithCancellationDelayer(request_ctx);
//   EnableDelayedCancellationWithGracePeriod(*ctx, base::kSecond * 2);
//   ... work that must not be cut short ...
//   (void)CleanupCancellationDelayer(*ctx);
//
// The delayed context ends once the request's context ends or the clean-up
// runs, whichever comes first, after the grace period armed at that moment.
// No thread waits for this: the parent's end and the clean-up arm a timer on
// the given clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"

namespace libtarn {

// Shared by the delayed context, everything derived or replayed from it, and
// the callbacks that end it.
struct cancellationDelayer {
  virtual ~cancellationDelayer() = default;
  // Runs once, on the clean-up's thread, after the clean-up set `cleanedUp`.
  virtual void CleanedUp() {}

  // The grace period; 0 for none. Read once, when the parent ends or the
  // clean-up runs.
  std::atomic<int64_t> delay{0};
  // 1 once the delayed context has been cancelled.
  std::atomic<int64_t> canceled{0};
  // Set by the clean-up.
  std::atomic<bool> cleanedUp{false};
};

inline constexpr base::ContextKey<std::shared_ptr<cancellationDelayer>> CtxCancellationDelayerKey{
    "CtxCancellationDelayerKey"};

class NoCancellationDelayerError : public base::ErrorBase {
 public:
  std::string Message() const override {
    return "Context doesn't have critical awareness or CtxCancellationDelayerKey already exists in ctx but is not "
           "of type *cancellationDelayer";
  }
};

class ContextAlreadyHasCancellationDelayerError : public base::ErrorBase {
 public:
  std::string Message() const override {
    return "Context already has critical awareness; only one layer is supported.";
  }
};

// A replay of ctx (so ctx must be replayable) carrying a new delayer, which
// also travels in its replay list. ContextAlreadyHasCancellationDelayerError
// when ctx already carries one; CtxNotReplayableError when ctx is not
// replayable. The grace period is measured on `clock`.
base::Result<base::Context> NewContextWithCancellationDelayer(const base::Context& ctx,
                                                              base::Clock& clock = base::SystemClock());

// As NewContextWithCancellationDelayer, with `end` standing for the end of
// ctx: the delayed context ends after the grace period armed when the first of
// `end`, ctx's end and the clean-up comes. A request ended by its handler
// needs no cancellable child of ctx made only to be ended.
struct EndableDelayedContext {
  base::Context ctx;
  base::CancelFunc end;
};
base::Result<EndableDelayedContext> NewEndableContextWithCancellationDelayer(const base::Context& ctx,
                                                                             base::Clock& clock = base::SystemClock());

// Arms (or re-arms) the grace period. NoCancellationDelayerError without a
// delayer; "context canceled" once the delayed context has been cancelled.
base::Error EnableDelayedCancellationWithGracePeriod(const base::Context& ctx, base::Duration grace);

// Says the work is finished: the delayed context ends after the armed grace
// period. NoCancellationDelayerError without a delayer. Once per delayed
// context; a second call changes nothing.
base::Error CleanupCancellationDelayer(const base::Context& ctx);

// A replayable background context with a delayer: it ends only after its
// clean-up.
base::Context BackgroundContextWithCancellationDelayer(base::Clock& clock = base::SystemClock());

}  // namespace libtarn
