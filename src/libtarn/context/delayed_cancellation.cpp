#include "libtarn/context/delayed_cancellation.h"

#include <optional>
#include <utility>

#include "base/fatal.h"
#include "libtarn/context/replay.h"

namespace libtarn {
namespace {

// Ends the delayed context once, from whichever of the parent's end, the
// request's end and the clean-up comes first; the first removes the
// parent's callback. The contexts carry the delayer, which ends them, and
// that callback only points at it: once no context carries the delayer,
// nothing can see the delayed context end, and a background one that was
// never cleaned up goes with its last context.
struct ownedDelayer : cancellationDelayer, std::enable_shared_from_this<ownedDelayer> {
  base::CancelFunc cancel;
  base::Clock* clock = nullptr;
  std::optional<base::Event> parent_done;  // none for a parent that cannot end
  std::atomic<bool> fired{false};
  std::atomic<uint64_t> parent_callback{0};

  void CleanedUp() override { Fire(); }

  void Fire() {
    if (fired.exchange(true)) return;
    RemoveCallbacks();
    const base::Duration grace(delay.load());
    if (grace <= base::Duration(0)) return Cancel();
    (void)clock->AfterFunc(grace, [self = shared_from_this()] { self->Cancel(); });
  }

  void RemoveCallbacks() {
    if (uint64_t id = parent_callback.load(); id != 0 && parent_done) parent_done->RemoveCallback(id);
  }

  void Cancel() {
    canceled.store(1);
    cancel();
  }
};

const std::shared_ptr<cancellationDelayer>* DelayerOf(const base::Context& ctx) {
  return ctx.Value(CtxCancellationDelayerKey);
}

base::Result<std::pair<base::Context, std::shared_ptr<ownedDelayer>>> StartDelayer(const base::Context& ctx,
                                                                                   base::Clock& clock) {
  if (DelayerOf(ctx) != nullptr) return ContextAlreadyHasCancellationDelayerError();
  const CtxReplayList* changes = ctx.Value(CtxReplayKey);
  if (changes == nullptr) return base::Error(CtxNotReplayableError());
  auto owned = std::make_shared<ownedDelayer>();
  std::shared_ptr<cancellationDelayer> delayer = owned;
  // The replay with the delayer added, remembered as one more change.
  base::Context with_delayer =
      changes->ApplyTo(base::Context::Background())
          .WithValue(CtxCancellationDelayerKey, delayer)
          .WithValue(CtxReplayKey, changes->With([delayer](const base::Context& c) {
            return c.WithValue(CtxCancellationDelayerKey, delayer);
          }));
  auto [delayed, cancel] = with_delayer.WithCancel();

  owned->cancel = std::move(cancel);
  owned->clock = &clock;
  if (ctx.CanEnd()) owned->parent_done = ctx.Done();
  // A parent that has ended already fires at once, before its id is
  // stored; an end that fired before the id was stored finds none to remove.
  if (owned->parent_done) {
    owned->parent_callback = owned->parent_done->OnSet([weak = std::weak_ptr<ownedDelayer>(owned)] {
      if (auto d = weak.lock()) d->Fire();
    });
    if (owned->fired.load()) owned->RemoveCallbacks();
  }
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
  return EndableDelayedContext{std::move(started.first), [owned = std::move(started.second)] { owned->Fire(); }};
}

base::Error EnableDelayedCancellationWithGracePeriod(const base::Context& ctx, base::Duration grace) {
  const std::shared_ptr<cancellationDelayer>* delayer = DelayerOf(ctx);
  if (delayer == nullptr) return NoCancellationDelayerError();
  if ((*delayer)->canceled.load() > 0) return base::ContextCanceled();
  (*delayer)->delay.store(grace.Nanoseconds());
  return {};
}

base::Error CleanupCancellationDelayer(const base::Context& ctx) {
  const std::shared_ptr<cancellationDelayer>* delayer = DelayerOf(ctx);
  if (delayer == nullptr) return NoCancellationDelayerError();
  if ((*delayer)->done.Set()) (*delayer)->CleanedUp();
  return {};
}

base::Context BackgroundContextWithCancellationDelayer(base::Clock& clock) {
  base::Context replayable =
      NewContextReplayable(base::Context::Background(), [](const base::Context& c) { return c; });
  base::Result<base::Context> delayed = NewContextWithCancellationDelayer(replayable, clock);
  if (!delayed.ok()) base::Fatal("a background context cannot take a cancellation delayer: " + delayed.error().Message());
  return std::move(delayed).value();
}

}  // namespace libtarn
