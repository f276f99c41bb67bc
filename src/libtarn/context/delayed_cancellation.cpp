#include "libtarn/context/delayed_cancellation.h"

#include <optional>
#include <utility>

#include "base/fatal.h"
#include "libtarn/context/replay.h"

namespace libtarn {
namespace {

// Ends the delayed context once, from whichever of the parent's end, the
// request's end and the clean-up comes first. Each of the callbacks removes
// the others. The delayer the contexts carry owns its ender and the callbacks
// only point at it: once no context carries the delayer, nothing can see the
// delayed context end, and a background one that was never cleaned up goes
// with its last context instead of being kept by its own callback.
struct Ender : std::enable_shared_from_this<Ender> {
  std::weak_ptr<cancellationDelayer> delayer;
  base::CancelFunc cancel;
  base::Clock* clock = nullptr;
  std::optional<base::Event> parent_done;  // none for a parent that cannot end
  std::atomic<bool> fired{false};
  std::atomic<uint64_t> parent_callback{0};
  std::atomic<uint64_t> done_callback{0};

  void Fire() {
    if (fired.exchange(true)) return;
    const std::shared_ptr<cancellationDelayer> owner = delayer.lock();
    RemoveCallbacks(owner.get());
    const base::Duration delay(owner ? owner->delay.load() : 0);
    auto self = shared_from_this();
    if (delay <= base::Duration(0)) return self->Cancel();
    (void)clock->AfterFunc(delay, [self] { self->Cancel(); });
  }

  void RemoveCallbacks(cancellationDelayer* owner) {
    if (uint64_t id = parent_callback.load(); id != 0 && parent_done) parent_done->RemoveCallback(id);
    if (uint64_t id = done_callback.load(); id != 0 && owner != nullptr) owner->done.RemoveCallback(id);
  }

  void Cancel() {
    if (auto owner = delayer.lock()) owner->canceled.store(1);
    cancel();
  }
};

struct ownedDelayer : cancellationDelayer {
  std::shared_ptr<Ender> ender;
};

const std::shared_ptr<cancellationDelayer>* DelayerOf(const base::Context& ctx) {
  return ctx.Value(CtxCancellationDelayerKey);
}

base::Result<std::pair<base::Context, std::shared_ptr<Ender>>> StartDelayer(const base::Context& ctx,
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

  auto ender = std::make_shared<Ender>();
  owned->ender = ender;
  ender->delayer = delayer;
  ender->cancel = std::move(cancel);
  ender->clock = &clock;
  if (ctx.CanEnd()) ender->parent_done = ctx.Done();
  // The ids are stored before a callback can look for them only if neither
  // fires at once; one that fires at once finds the other not yet registered
  // and the second registration then finds `fired` set and does nothing.
  auto fire = [weak = std::weak_ptr<Ender>(ender)] {
    if (auto e = weak.lock()) e->Fire();
  };
  if (ender->parent_done) ender->parent_callback = ender->parent_done->OnSet(fire);
  ender->done_callback = delayer->done.OnSet(fire);
  if (ender->fired.load()) ender->RemoveCallbacks(delayer.get());
  return std::pair{std::move(delayed), std::move(ender)};
}

}  // namespace

base::Result<base::Context> NewContextWithCancellationDelayer(const base::Context& ctx, base::Clock& clock) {
  TARN_ASSIGN_OR_RETURN(auto started, StartDelayer(ctx, clock));
  return std::move(started.first);
}

base::Result<EndableDelayedContext> NewEndableContextWithCancellationDelayer(const base::Context& ctx,
                                                                             base::Clock& clock) {
  TARN_ASSIGN_OR_RETURN(auto started, StartDelayer(ctx, clock));
  return EndableDelayedContext{std::move(started.first), [ender = std::move(started.second)] { ender->Fire(); }};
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
  (*delayer)->done.Set();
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
