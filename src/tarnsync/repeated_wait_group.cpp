/*
 * Keeps the count, the pause flag and two optional events under one lock, while waiters block on
 * copies of the events after unlocking. Add takes the idle event out when the count reaches zero
 * and then sets it; Pause does the same with the pause event. Later waits therefore get a fresh
 * event, not one already set.
 */
#include "tarnsync/repeated_wait_group.h"

#include "base/fatal.h"

namespace tarnsync {

void RepeatedWaitGroup::Add(int64_t delta) {
  std::optional<base::Event> idle;
  {
    std::lock_guard guard(lock_);
    // The count is never negative, so only a positive delta can overflow it.
    int64_t sum;
    if (__builtin_add_overflow(num_, delta, &sum)) base::Fatal("RepeatedWaitGroup count would overflow");
    if (sum < 0) base::Fatal("RepeatedWaitGroup count would be negative");
    num_ = sum;
    if (num_ == 0) idle = std::exchange(is_idle_ch_, std::nullopt);
  }
  // Set outside the lock: the event runs its waiters' callbacks.
  if (idle) idle->Set();
}

std::optional<base::Event> RepeatedWaitGroup::idleEventLocked() {
  if (num_ == 0) return std::nullopt;
  if (!is_idle_ch_) is_idle_ch_.emplace();
  return is_idle_ch_;
}

base::Error RepeatedWaitGroup::Wait(const base::Context& ctx) {
  std::optional<base::Event> idle;
  {
    // The count is read and the event fetched in one locked step, so an Add that reaches zero
    // afterwards sets this very event.
    std::lock_guard guard(lock_);
    idle = idleEventLocked();
  }
  if (!idle) return {};
  return idle->Wait(ctx);
}

std::pair<bool, base::Error> RepeatedWaitGroup::WaitUnlessPaused(const base::Context& ctx) {
  std::optional<base::Event> idle;
  std::optional<base::Event> pause;
  bool paused;
  {
    std::lock_guard guard(lock_);
    // A paused group never holds a pause event, which Resume relies on.
    if (!paused_ && !pause_ch_) pause_ch_.emplace();
    paused = paused_;
    idle = idleEventLocked();
    pause = pause_ch_;
  }
  // Idle wins over paused. The paused check must also precede WaitAny, since pause is empty then.
  if (!idle) return {false, {}};
  if (paused) return {true, {}};
  switch (base::WaitAny({&*idle, &*pause, &ctx.Done()})) {
    case 0:
      return {false, {}};
    case 1:
      return {true, {}};
    default:
      return {false, ctx.Err()};
  }
}

void RepeatedWaitGroup::Pause() {
  std::optional<base::Event> pause;
  {
    std::lock_guard guard(lock_);
    paused_ = true;
    pause = std::exchange(pause_ch_, std::nullopt);
  }
  if (pause) pause->Set();
}

void RepeatedWaitGroup::Resume() {
  std::lock_guard guard(lock_);
  // Pause takes the event out, so one still here means the group was not paused.
  if (pause_ch_) base::Fatal("Non-nil pauseCh on resume!");
  paused_ = false;
}

}  // namespace tarnsync
