// signalBits: the one place a background loop of the engine waits for
// several things at once. Each source sets its own bit under one mutex and
// wakes the waiter; events (a context's end, a hand-off's result, shutdown)
// and timers on a clock set theirs through callbacks that hold the shared
// state weakly, so a late callback after the loop ended is harmless.
//
// One loop waits on a signalBits at a time; any thread may set bits.
#pragma once

#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "base/event.h"

namespace libtarn {

class signalBits {
 public:
  signalBits();
  signalBits(const signalBits&) = delete;
  signalBits& operator=(const signalBits&) = delete;

  // Sets `bits`; a bit already set stays set (a one-slot signal).
  void Set(uint32_t bits);
  // Clears `bits` (a timer's bit before the next timer).
  void Clear(uint32_t bits);
  // Waits until a bit of `mask` is set, then clears those of `mask` and
  // returns them. Bits outside `mask` stay as they are.
  uint32_t Wait(uint32_t mask);

  struct State;

  // Holds `bit` set from the moment `e` fires until the watch is dropped;
  // waits do not clear it, since the event never fires again. Dropping the
  // watch clears the bit.
  class Watch {
   public:
    Watch(base::Event e, std::shared_ptr<State> state, uint32_t bit);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    base::Event e_;
    std::shared_ptr<State> state_;
    uint32_t bit_;
    uint64_t id_ = 0;
  };
  std::unique_ptr<Watch> OnEvent(const base::Event& e, uint32_t bit);
  // Sets `bit` once `delay` has passed on `clock`.
  std::unique_ptr<base::Timer> After(base::Clock& clock, base::Duration delay, uint32_t bit);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace libtarn
