// Event: a one-shot signal that any number of tasks can wait for. Copies share
// the same event, so it can be handed out like a closed-once channel.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "base/duration.h"

namespace base {

class Context;
class Error;

class Event {
 public:
  Event();

  // Signals the event; later calls do nothing. Returns true for the first call.
  bool Set() const;
  bool IsSet() const;

  // Waits until the event is set or the context ends; gives the context's error
  // in the second case.
  Error Wait(const Context& ctx) const;
  // Waits at most `timeout`; true when the event was set.
  bool WaitFor(Duration timeout) const;

  // Runs `fn` once when the event is set (at once, on this thread, if it is).
  // The returned id removes the callback with RemoveCallback.
  uint64_t OnSet(std::function<void()> fn) const;
  void RemoveCallback(uint64_t id) const;

  friend bool operator==(const Event& a, const Event& b) { return a.state_ == b.state_; }

 private:
  struct State;
  friend int WaitAny(std::initializer_list<const Event*> events, std::optional<Duration> timeout);
  std::shared_ptr<State> state_;
};

// Waits until one of the events is set; returns the position of the first set
// one, or -1 when `timeout` passes first. No timeout waits without bound, which
// is only right when one of the events is a context's Done().
int WaitAny(std::initializer_list<const Event*> events,
            std::optional<Duration> timeout = std::nullopt);
// The same over event values, for events made on the spot such as a queue's
// Readable(): `WaitAny({queue.Readable(), ctx.Done()}, kSecond)`.
int WaitAny(std::initializer_list<Event> events, std::optional<Duration> timeout = std::nullopt);

}  // namespace base
