// HeldCalls: the bookkeeping of a fake that stands in for a long engine call
// in a background-task test. It counts the calls, can hold them until
// released, and lets a test wait for them. A call counts as finished only
// once its context ended too, so that the caller's time-out timer is gone
// when a test looks at the armed timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/event.h"

namespace libtarn::testing {

class HeldCalls {
 public:
  // At a call's start: notes it and its context, then waits while held.
  void Begin(const base::Context& ctx) {
    std::optional<base::Event> hold;
    {
      std::lock_guard lock(mu_);
      hold = hold_;
      ctxDone_.push_back(ctx.Done());
    }
    cv_.notify_all();
    if (hold) (void)hold->Wait(base::Context::Background());
  }
  // At its end: `atEnd`, given the call's number from 1, runs before the
  // call counts as finished.
  void End(const std::function<void(int)>& atEnd = {}) {
    int n;
    {
      std::lock_guard lock(mu_);
      n = finished_ + 1;
    }
    if (atEnd) atEnd(n);
    {
      std::lock_guard lock(mu_);
      finished_ = n;
    }
    cv_.notify_all();
  }
  // Calls from now on wait for `release`.
  void Hold(base::Event release) {
    std::lock_guard lock(mu_);
    hold_ = std::move(release);
  }
  bool WaitForStarted(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return ctxDone_.size() >= n; });
  }
  bool WaitForFinished(int n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kPatience, [&] { return finished_ >= n; })) return false;
    const std::vector<base::Event> done(ctxDone_.begin(), ctxDone_.begin() + n);
    lock.unlock();
    for (const base::Event& d : done) {
      if (!d.WaitFor(base::kSecond * 30)) return false;
    }
    return true;
  }
  // Waits until the context of the i-th call (from 0) ended.
  bool WaitForCtxDone(size_t i) {
    if (!WaitForStarted(i + 1)) return false;
    std::unique_lock lock(mu_);
    const base::Event done = ctxDone_[i];
    lock.unlock();
    return done.WaitFor(base::kSecond * 30);
  }
  int Finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  static constexpr auto kPatience = std::chrono::seconds(30);

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<base::Event> hold_;
  std::vector<base::Event> ctxDone_;
  int finished_ = 0;
};

}  // namespace libtarn::testing
