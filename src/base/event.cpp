/*
 * A one-shot event whose state moves from unset to set once and never back. Set() runs the
 * registered callbacks, and every blocking wait is built on them: WaitAnyOf() registers one
 * callback per event, sleeps on a private Waiter, then unregisters. No callback is run under the
 * event's mutex, so a callback may call back into the same event.
 */
#include "base/event.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "base/context.h"

namespace base {

struct Event::State {
  std::mutex mu;
  bool set = false;
  // Starts at 1 because OnSet() returns 0 for "ran at once, nothing registered", which
  // RemoveCallback() ignores.
  uint64_t next_id = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
};

Event::Event() : state_(std::make_shared<State>()) {}

bool Event::Set() const {
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->set) return false;
    state_->set = true;
    // Taking the list under the lock means each callback runs once, and that RemoveCallback() can
    // no longer stop those already taken.
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, fn] : callbacks) fn();
  return true;
}

bool Event::IsSet() const {
  std::lock_guard lock(state_->mu);
  return state_->set;
}

uint64_t Event::OnSet(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->set) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Event::RemoveCallback(uint64_t id) const {
  if (id == 0) return;
  std::lock_guard lock(state_->mu);
  auto& cbs = state_->callbacks;
  for (auto it = cbs.begin(); it != cbs.end(); ++it) {
    if (it->first == id) {
      cbs.erase(it);
      return;
    }
  }
}

namespace {

// What a waiter blocks on; shared so that a late callback never touches a
// finished wait.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  // Lowest index seen so far, or -1 while no event has fired.
  int fired = -1;
};

int WaitAnyOf(std::span<const Event* const> events, std::optional<Duration> timeout) {
  auto waiter = std::make_shared<Waiter>();
  // The usual few registrations stay on the waiting task's stack: a task that
  // waits for the life of the process then holds no memory of its own.
  using Registration = std::pair<const Event*, uint64_t>;
  constexpr size_t kOnStack = 4;
  std::array<Registration, kOnStack> onStack{};
  std::vector<Registration> onHeap(events.size() > kOnStack ? events.size() : 0);
  const std::span<Registration> registrations =
      onHeap.empty() ? std::span(onStack).first(events.size()) : std::span(onHeap);
  int index = 0;
  for (const Event* event : events) {
    int mine = index++;
    // An event already set runs this right here, before the wait starts; the predicate below then
    // sees fired and does not sleep. With events 0 and 2 both set, 0 wins.
    uint64_t id = event->OnSet([waiter, mine] {
      {
        std::lock_guard lock(waiter->mu);
        if (waiter->fired < 0 || mine < waiter->fired) waiter->fired = mine;
      }
      // Unlocked, so that the waiter does not wake only to wait for the lock.
      waiter->cv.notify_all();
    });
    registrations[mine] = {event, id};
  }
  int result;
  {
    std::unique_lock lock(waiter->mu);
    auto done = [&] { return waiter->fired >= 0; };
    // A negative timeout counts as zero, so the wait only polls; -1 is returned if nothing fired.
    if (timeout) {
      waiter->cv.wait_for(lock, std::max(timeout->chrono(), std::chrono::nanoseconds(0)), done);
    } else {
      waiter->cv.wait(lock, done);
    }
    result = waiter->fired;
  }
  // Without this, a long-lived unset event would gather one dead callback per finished wait.
  for (auto& [event, id] : registrations) event->RemoveCallback(id);
  return result;
}

}  // namespace

int WaitAny(std::initializer_list<const Event*> events, std::optional<Duration> timeout) {
  return WaitAnyOf(std::span(events.begin(), events.size()), timeout);
}

int WaitAny(std::initializer_list<Event> events, std::optional<Duration> timeout) {
  std::vector<const Event*> pointers;
  pointers.reserve(events.size());
  // The pointers refer to the caller's list elements, which live until the call returns.
  for (const Event& event : events) pointers.push_back(&event);
  return WaitAnyOf(pointers, timeout);
}

Error Event::Wait(const Context& ctx) const {
  // The event comes first, so it wins over a context that is done as well.
  if (WaitAny({this, &ctx.Done()}) == 0) return {};
  return ctx.Err();
}

bool Event::WaitFor(Duration timeout) const { return WaitAny({this}, timeout) == 0; }

}  // namespace base
