// RepeatedWaitGroup: counts outstanding work and lets waiters block until the
// count falls to zero. Unlike a one-shot wait group it goes idle and busy any
// number of times, and a wait can be cut short by its context or by pausing.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"

namespace tarnsync {

class RepeatedWaitGroup {
 public:
  RepeatedWaitGroup() = default;
  RepeatedWaitGroup(const RepeatedWaitGroup&) = delete;
  RepeatedWaitGroup& operator=(const RepeatedWaitGroup&) = delete;

  // Adds delta (which may be negative) to the count. A count below zero is a
  // programming error and stops the process.
  void Add(int64_t delta);
  void Done() { Add(-1); }

  // Returns once the group is idle, or the context's error if it ends first.
  base::Error Wait(const base::Context& ctx);

  // Like Wait, but also returns (true, nothing) as soon as the group is paused.
  std::pair<bool, base::Error> WaitUnlessPaused(const base::Context& ctx);

  // Wakes current WaitUnlessPaused callers with true; plain Wait is unaffected.
  void Pause();
  // Follows a Pause.
  void Resume();

 private:
  // The event a wait of the busy group waits on, made for the first such
  // wait; none while idle.
  std::optional<base::Event> idleEventLocked();

  std::mutex lock_;
  int64_t num_ = 0;
  // Made by the first wait of a busy period, set and dropped when the group
  // turns idle: work that nobody waits for makes no event.
  std::optional<base::Event> is_idle_ch_;
  bool paused_ = false;
  // Made by the first pausable wait of an unpaused group; set by Pause.
  std::optional<base::Event> pause_ch_;
};

}  // namespace tarnsync
