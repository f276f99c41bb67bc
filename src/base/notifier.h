// Notifier: wakes waiters again and again, with one one-shot Event per round so
// that a waiter can take part in WaitAny. The owner guards it with its own lock:
// a waiter takes Next() under that lock and waits after unlocking; a change takes
// Take() under the lock and sets what it gives once unlocked, so that callbacks
// never run under the owner's lock.
#pragma once

#include <optional>
#include <utility>

#include "base/event.h"

namespace base {

class Notifier {
 public:
  // The event that the next Take() hands out; every waiter of a round shares it.
  Event Next() {
    if (!round_) round_.emplace();
    return *round_;
  }

  // Ends the round: the event to set, or nothing when no one waits.
  std::optional<Event> Take() { return std::exchange(round_, std::nullopt); }

  // Sets what Take() gave.
  static void Wake(const std::optional<Event>& event) {
    if (event) event->Set();
  }

 private:
  std::optional<Event> round_;
};

// An event that is already set, for a source that is ready at once.
inline Event ReadyEvent() {
  Event event;
  event.Set();
  return event;
}

}  // namespace base
