// updatePauseQueue: how outside callers pause the engine's update task. It
// hands a request over without a buffer: the sender waits until the task,
// waiting for its next update, takes the request; so a request is never taken
// while an update is being processed. Each request is the event that resumes
// the task.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "libtarn/folder/signal_bits.h"

namespace libtarn {

class updatePauseQueue {
 public:
  // Where the task waits, and the bit that tells it a request is pending.
  void SetTaker(signalBits* taker, uint32_t bit) {
    std::lock_guard lock(mu_);
    taker_ = taker;
    bit_ = bit;
    if (!pending_.empty() && taker_ != nullptr) taker_->Set(bit_);
  }

  // Waits until the task took the request, or gives the context's error
  // (then the request is withdrawn unless it was taken meanwhile).
  base::Error Send(const base::Context& ctx, base::Event resume) {
    request r{std::move(resume), base::Event()};
    {
      std::lock_guard lock(mu_);
      pending_.push_back(r);
      if (taker_ != nullptr) taker_->Set(bit_);
    }
    if (base::WaitAny({r.taken, ctx.Done()}) == 0) return {};
    std::lock_guard lock(mu_);
    if (r.taken.IsSet()) return {};
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->taken == r.taken) {
        pending_.erase(it);
        break;
      }
    }
    return ctx.Err();
  }

  // The task: the oldest pending request's resume event, if any.
  std::optional<base::Event> TryTake() {
    std::lock_guard lock(mu_);
    if (pending_.empty()) return std::nullopt;
    request r = pending_.front();
    pending_.pop_front();
    if (!pending_.empty() && taker_ != nullptr) taker_->Set(bit_);
    r.taken.Set();
    return r.resume;
  }

 private:
  struct request {
    base::Event resume;
    base::Event taken;
  };
  std::mutex mu_;
  std::deque<request> pending_;
  signalBits* taker_ = nullptr;
  uint32_t bit_ = 0;
};

}  // namespace libtarn
