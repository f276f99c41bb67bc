// A one-shot timer with a random wait below a window, which can be fired
// early. Waiters follow it across restarts: a restart fires the old round and
// they wait on for the new one.
#pragma once

#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "base/event.h"

namespace rpc {

class CancellableRandomTimer {
 public:
  explicit CancellableRandomTimer(base::Clock& clock) : clock_(clock) {}
  ~CancellableRandomTimer();

  // Starts a new round that fires after a wait drawn from the secure random
  // source, below `window`; fires the previous round. Returns the wait.
  base::Duration Start(base::Duration window);
  // Fires the current round now.
  void FireNow();
  // Waits until the current round has fired and no new round replaced it, or
  // the context ends (its error).
  base::Error Wait(const base::Context& ctx);

 private:
  struct Round {
    base::Event fired;
    std::unique_ptr<base::Timer> timer;
  };
  std::shared_ptr<Round> Current();

  base::Clock& clock_;
  std::mutex mu_;
  std::shared_ptr<Round> round_;
};

// Bytes from the system's secure random source; a failure is fatal.
void SecureRandom(std::span<uint8_t> out);

}  // namespace rpc
