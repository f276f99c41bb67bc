// The delayer that the delayed contexts of this area make and end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/event.h"
#include "libtarn/context/delayed_cancellation.h"

namespace libtarn {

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

  // Takes the delayed context's cancel and fires when `parent` ends.
  void Start(const base::Context& parent, base::CancelFunc cancelDelayed, base::Clock& on) {
    cancel = std::move(cancelDelayed);
    clock = &on;
    if (!parent.CanEnd()) return;
    parent_done = parent.Done();
    // A parent that has ended already fires at once, before its id is
    // stored; an end that fired before the id was stored finds none to remove.
    parent_callback = parent_done->OnSet([weak = weak_from_this()] {
      if (auto d = weak.lock()) d->Fire();
    });
    if (fired.load()) RemoveCallbacks();
  }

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

}  // namespace libtarn
