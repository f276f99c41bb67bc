// Clock: the time source and timers of a component, so that tests can run
// time-dependent behaviour on a FakeClock instead of sleeping.
#pragma once

#include <functional>
#include <memory>

#include "base/duration.h"
#include "base/event.h"
#include "base/time.h"

namespace base {

class Context;
class Error;

class Timer {
 public:
  virtual ~Timer() = default;
  // Prevents the timer from firing; true when it had not fired or been stopped.
  // Dropping a Timer does not stop it.
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() = 0;
  // Runs `fn` once after `delay`. On the system clock it runs on the timer
  // service's thread; on a fake clock, on the thread that advances it.
  virtual std::unique_ptr<Timer> AfterFunc(Duration delay, std::function<void()> fn) = 0;
  // True for a clock that outlives every context measured on it. A deadline
  // on such a clock arms its timer only once something waits for it.
  virtual bool OutlivesContexts() const { return false; }

  Duration Since(Time t) { return Now() - t; }
  // Waits for `delay` or until the context ends (then gives its error).
  Error Sleep(const Context& ctx, Duration delay);
  // An event set once `delay` has passed.
  Event After(Duration delay);
  // An event set at `t`; at once when `t` is not in the future.
  Event AfterTime(Time t);
};

// The system's wall clock with timers on the process-wide timer service.
Clock& SystemClock();

// A clock that moves only when told to. Timers fire during Advance, in order of
// due time, each seeing Now() equal to its due time.
class FakeClock : public Clock {
 public:
  // Starts at a fixed instant (2009-11-10 23:00:00 UTC) unless told otherwise.
  FakeClock();
  explicit FakeClock(Time start);
  ~FakeClock() override;

  Time Now() override;
  std::unique_ptr<Timer> AfterFunc(Duration delay, std::function<void()> fn) override;

  void Advance(Duration d);
  // The number of timers armed and not yet fired or stopped.
  int ArmedTimers();
  // Waits until at least `n` timers are armed, so a test can advance past a
  // sleep that another thread is about to start. False when `timeout` passes.
  bool WaitForTimers(int n, Duration timeout = kSecond * 30);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace base
