#include "libtarn/context/delayed_cancellation.h"

#include "base/fatal.h"
#include "libtarn/context/replay.h"

namespace libtarn {
namespace {

// Ends the delayed context once, from whichever of the parent's end and the
// clean-up comes first. Each of the two callbacks removes the other, so a
// parent that never ends (the background context) keeps nothing alive.
struct Ender : std::enable_shared_from_this<Ender> {
  std::shared_ptr<cancellationDelayer> delayer;
  base::CancelFunc cancel;
  base::Clock* clock = nullptr;
  base::Event parent_done;
  std::atomic<bool> fired{false};
  std::atomic<uint64_t> parent_callback{0};
  std::atomic<uint64_t> done_callback{0};

  void Fire() {
    if (fired.exchange(true)) return;
    if (uint64_t id = parent_callback.load()) parent_done.RemoveCallback(id);
    if (uint64_t id = done_callback.load()) delayer->done.RemoveCallback(id);
    base::Duration delay(delayer->delay.load());
    auto self = shared_from_this();
    if (delay <= base::Duration(0)) return self->Cancel();
    (void)clock->AfterFunc(delay, [self] { self->Cancel(); });
  }

  void Cancel() {
    delayer->canceled.store(1);
    cancel();
  }
};

const std::shared_ptr<cancellationDelayer>* DelayerOf(const base::Context& ctx) {
  return ctx.Value(CtxCancellationDelayerKey);
}

}  // namespace

base::Result<base::Context> NewContextWithCancellationDelayer(const base::Context& ctx, base::Clock& clock) {
  if (DelayerOf(ctx) != nullptr) return ContextAlreadyHasCancellationDelayerError();
  TARN_ASSIGN_OR_RETURN(base::Context replayed, NewContextWithReplayFrom(ctx));
  auto delayer = std::make_shared<cancellationDelayer>();
  base::Context with_delayer = NewContextReplayable(
      replayed, [delayer](const base::Context& c) { return c.WithValue(CtxCancellationDelayerKey, delayer); });
  auto [delayed, cancel] = with_delayer.WithCancel();

  auto ender = std::make_shared<Ender>();
  ender->delayer = delayer;
  ender->cancel = cancel;
  ender->clock = &clock;
  ender->parent_done = ctx.Done();
  // The ids are stored before a callback can look for them only if neither
  // fires at once; one that fires at once finds the other not yet registered
  // and the second registration then finds `fired` set and does nothing.
  ender->parent_callback = ender->parent_done.OnSet([ender] { ender->Fire(); });
  ender->done_callback = delayer->done.OnSet([ender] { ender->Fire(); });
  if (ender->fired.load()) {
    ender->parent_done.RemoveCallback(ender->parent_callback.load());
    delayer->done.RemoveCallback(ender->done_callback.load());
  }
  return delayed;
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
