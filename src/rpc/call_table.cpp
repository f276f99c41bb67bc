#include "rpc/call_table.h"

namespace rpc {

void PendingCall::Complete(base::Error app_error, bool failed) {
  {
    std::lock_guard lock(mu_);
    if (completed_) return;
    completed_ = true;
    app_error_ = std::move(app_error);
    failed_ = failed;
  }
  done_.Set();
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

}  // namespace rpc
