/*
 * Counts the live requesters of a shared context and cancels it when the count reaches zero or
 * Cancel is called. Whichever comes first sets ended_ under mu_, so cancel_ and release run once,
 * outside the lock. After that AddContext refuses newcomers.
 */
#include "libtarn/blocks/coalescing_context.h"

namespace libtarn {

std::shared_ptr<CoalescingContext> CoalescingContext::NewCoalescingContext(const base::Context& ctx) {
  std::shared_ptr<CoalescingContext> c(new CoalescingContext(ctx.WithoutCancel().WithCancel()));
  (void)c->AddContext(ctx);  // Cannot fail: nothing has ended it yet.
  return c;
}

CoalescingContext::CoalescingContext(std::pair<base::Context, base::CancelFunc> scope)
    : ctx_(std::move(scope.first)), cancel_(std::move(scope.second)) {}

CoalescingContext::~CoalescingContext() {
  Cancel();
}

base::Error CoalescingContext::AddContext(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return base::ContextCanceled();
    ++live_;
  }
  std::weak_ptr<CoalescingContext> weak = weak_from_this();
  const base::Event& done = ctx.Done();
  // The weak pointer keeps a requester's context from prolonging this object's life. mu_ is free
  // here, so a callback that runs at once can take it.
  uint64_t id = done.OnSet([weak] {
    if (auto self = weak.lock()) self->requesterDone();
  });
  bool endedMeanwhile = false;
  {
    std::lock_guard lock(mu_);
    // The context may have ended between the two locked sections, with release already past the
    // list; an id added now would stay registered, so it is removed below.
    if (ended_) {
      endedMeanwhile = true;
    } else {
      callbacks_.emplace_back(done, id);
    }
  }
  if (endedMeanwhile) done.RemoveCallback(id);
  return {};
}

void CoalescingContext::requesterDone() {
  {
    std::lock_guard lock(mu_);
    if (ended_ || --live_ > 0) return;
    ended_ = true;
  }
  cancel_();
  release();
}

void CoalescingContext::Cancel() {
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
  }
  cancel_();
  release();
}

void CoalescingContext::release() {
  std::vector<std::pair<base::Event, uint64_t>> callbacks;
  {
    std::lock_guard lock(mu_);
    callbacks.swap(callbacks_);
  }
  for (auto& [event, id] : callbacks) event.RemoveCallback(id);
}

}  // namespace libtarn
