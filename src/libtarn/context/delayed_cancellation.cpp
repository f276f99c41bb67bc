/*
 * Builds contexts that outlive the end of the context they came from by a grace period.
 * StartDelayer replays the caller's remembered changes onto the background context, puts a delayer
 * into the result and gives that delayer the cancel function. The later calls find the delayer
 * again through the context's value, so they also work on contexts derived or replayed from the
 * delayed one. A grace period must be armed before the first end arrives, because the delay is
 * read at that moment.
 */
#include "libtarn/context/delayed_cancellation.h"

#include <utility>

#include "base/fatal.h"
#include "libtarn/context/owned_delayer.h"
#include "libtarn/context/replay.h"

namespace libtarn {
namespace {

const std::shared_ptr<cancellationDelayer>* DelayerOf(const base::Context& ctx) {
  return ctx.Value(CtxCancellationDelayerKey);
}

base::Result<std::pair<base::Context, std::shared_ptr<ownedDelayer>>> StartDelayer(const base::Context& ctx,
                                                                                   base::Clock& clock) {
  if (DelayerOf(ctx) != nullptr) return ContextAlreadyHasCancellationDelayerError();
  const CtxReplayList* changes = ctx.Value(CtxReplayKey);
  if (changes == nullptr) return base::Error(CtxNotReplayableError());
  auto owned = std::make_shared<ownedDelayer>();
  // The context key is typed for the base struct, so the context gets this pointer, while `owned`
  // keeps Start and Fire within reach.
  std::shared_ptr<cancellationDelayer> delayer = owned;
  // The replay with the delayer added, remembered as one more change.
  base::Context with_delayer =
      changes->ApplyTo(base::Context::Background())
          .WithValue(CtxCancellationDelayerKey, delayer)
          .WithValue(CtxReplayKey, changes->With([delayer](const base::Context& c) {
            // A replay carries this same delayer, not a new one, so work on a replayed context can
            // still arm the grace period or clean up.
            return c.WithValue(CtxCancellationDelayerKey, delayer);
          }));
  auto [delayed, cancel] = with_delayer.WithCancel();
  // If ctx has already ended, this fires at once; with no delay armed yet, the returned context is
  // then already cancelled.
  owned->Start(ctx, std::move(cancel), clock);
  return std::pair{std::move(delayed), std::move(owned)};
}

}  // namespace

base::Result<base::Context> NewContextWithCancellationDelayer(const base::Context& ctx, base::Clock& clock) {
  TARN_ASSIGN_OR_RETURN(auto started, StartDelayer(ctx, clock));
  return std::move(started.first);
}

base::Result<EndableDelayedContext> NewEndableContextWithCancellationDelayer(const base::Context& ctx,
                                                                             base::Clock& clock) {
  TARN_ASSIGN_OR_RETURN(auto started, StartDelayer(ctx, clock));
  // `end` holds its own reference to the delayer, so it may be called after the contexts are gone.
  // Further calls find the delayer already fired and do nothing.
  return EndableDelayedContext{std::move(started.first), [owned = std::move(started.second)] { owned->Fire(); }};
}

base::Error EnableDelayedCancellationWithGracePeriod(const base::Context& ctx, base::Duration grace) {
  const std::shared_ptr<cancellationDelayer>* delayer = DelayerOf(ctx);
  if (delayer == nullptr) return NoCancellationDelayerError();
  // While a grace period is running this is still 0: the call then succeeds, but the running timer
  // keeps the delay it started with.
  if ((*delayer)->canceled.load() > 0) return base::ContextCanceled();
  (*delayer)->delay.store(grace.Nanoseconds());
  return {};
}

base::Error CleanupCancellationDelayer(const base::Context& ctx) {
  const std::shared_ptr<cancellationDelayer>* delayer = DelayerOf(ctx);
  if (delayer == nullptr) return NoCancellationDelayerError();
  // The exchange lets one caller through when several clean up at once.
  if (!(*delayer)->cleanedUp.exchange(true)) (*delayer)->CleanedUp();
  return {};
}

base::Context BackgroundContextWithCancellationDelayer(base::Clock& clock) {
  // The change does nothing, but it gives the background context a replay list of one entry;
  // without a list StartDelayer returns CtxNotReplayableError.
  base::Context replayable =
      NewContextReplayable(base::Context::Background(), [](const base::Context& c) { return c; });
  base::Result<base::Context> delayed = NewContextWithCancellationDelayer(replayable, clock);
  if (!delayed.ok()) base::Fatal("a background context cannot take a cancellation delayer: " + delayed.error().Message());
  return std::move(delayed).value();
}

}  // namespace libtarn
