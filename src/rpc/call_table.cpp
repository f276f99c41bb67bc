#include "rpc/call_table.h"

#include "base/event.h"

namespace rpc {

// Both wake the caller after unlocking, so that it does not wake only to wait
// for the lock; whoever wakes it holds the call.
void PendingCall::Complete(base::Error app_error, bool failed) {
  {
    std::lock_guard lock(mu_);
    if (completed_) return;
    completed_ = true;
    app_error_ = std::move(app_error);
    failed_ = failed;
  }
  woken_.notify_all();
}

void PendingCall::Interrupt() {
  {
    std::lock_guard lock(mu_);
    interrupted_ = true;
  }
  woken_.notify_all();
}

bool PendingCall::Wait(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  if (completed_ || !ctx.CanEnd()) {
    woken_.wait(lock, [this] { return completed_; });
    return true;
  }
  lock.unlock();
  // The callback may run after this wait has ended, so it holds the call.
  const uint64_t callback = ctx.Done().OnSet([self = shared_from_this()] { self->Interrupt(); });
  lock.lock();
  woken_.wait(lock, [this] { return completed_ || interrupted_; });
  const bool completed = completed_;
  lock.unlock();
  ctx.Done().RemoveCallback(callback);
  return completed;
}

std::shared_ptr<PendingCall> CallTable::NewCall(std::string method, codec::TargetRef result,
                                                std::shared_ptr<ErrorUnwrapper> unwrapper) {
  for (;;) {
    int32_t seqno;
    {
      std::lock_guard lock(counter_mu_);
      seqno = static_cast<int32_t>(next_seqno_++);
    }
    // After wrapping around, a number still pending is skipped.
    std::lock_guard lock(table_mu_);
    if (closed_) return nullptr;
    if (calls_.contains(seqno)) continue;
    auto call = std::make_shared<PendingCall>(seqno, std::move(method), result, std::move(unwrapper));
    calls_.emplace(seqno, call);
    return call;
  }
}

std::shared_ptr<PendingCall> CallTable::Claim(int32_t seqno) {
  std::lock_guard lock(table_mu_);
  auto it = calls_.find(seqno);
  if (it == calls_.end()) return nullptr;
  std::shared_ptr<PendingCall> call = std::move(it->second);
  calls_.erase(it);
  return call;
}

bool CallTable::Remove(const PendingCall& call) {
  std::lock_guard lock(table_mu_);
  auto it = calls_.find(call.seqno());
  if (it == calls_.end() || it->second.get() != &call) return false;
  calls_.erase(it);
  return true;
}

void CallTable::Close() {
  std::map<int32_t, std::shared_ptr<PendingCall>> calls;
  {
    std::lock_guard lock(table_mu_);
    closed_ = true;
    calls.swap(calls_);
  }
  for (auto& [seqno, call] : calls) call->Complete(base::EndOfStream(), true);
}

}  // namespace rpc
