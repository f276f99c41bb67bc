// forceSyncChan: how a folder's writers ask its background flusher for an
// immediate sync. A signal is taken only while the flusher is waiting for
// one; offered at any other time it is dropped, and the writer never waits.
#pragma once

#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/hand_off.h"

namespace libtarn {

class forceSyncChan {
 public:
  // The flusher: waits for one signal, or gives the context's error.
  base::Error Receive(const base::Context& ctx) {
    base::HandOff<bool> signal = Arm();
    base::Result<bool> got = signal.Take(ctx);
    Disarm();
    return got.ok() ? base::Error() : got.error();
  }

  // The flusher, waiting for this among other things: from Arm to Disarm a
  // writer's signal lands in the returned hand-off.
  base::HandOff<bool> Arm() {
    base::HandOff<bool> signal;
    std::lock_guard l(mu_);
    waiting_ = signal;
    return signal;
  }
  void Disarm() {
    std::lock_guard l(mu_);
    waiting_.reset();
  }

  // A writer: true when a waiting flusher took the signal.
  bool TryOffer() {
    std::lock_guard l(mu_);
    if (!waiting_) return false;
    const bool taken = waiting_->Put(true);
    waiting_.reset();
    return taken;
  }

 private:
  std::mutex mu_;
  std::optional<base::HandOff<bool>> waiting_;
};

}  // namespace libtarn
