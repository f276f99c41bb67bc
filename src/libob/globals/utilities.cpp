#include "libob/globals/utilities.h"

#include "libob/globals/global_context.h"

namespace libob {

bool RateLimits::GetPermission(const RateLimitCategory& category, base::Duration interval) {
  std::lock_guard lock(mu_);
  const base::Time now = g_->Clock().Now();
  auto it = last_action_times_.find(category);
  if (it == last_action_times_.end()) {
    g_->GetLog()->Debug("Rate limit %s checked for the first time.", category);
    last_action_times_[category] = now;
    return true;
  }
  if (now - it->second < interval) {
    g_->GetLog()->Debug("Rate limit %s too recent.", category);
    return false;
  }
  g_->GetLog()->Debug("Rate limit %s passed.", category);
  it->second = now;
  return true;
}

ReportingTimerReal::ReportingTimerReal(const GlobalContext* g) : timer_(g->Clock()), g_(g) { timer_.Start(); }

void ReportingTimerReal::Report(std::string_view what) {
  const base::Duration total = timer_.Stop();
  timer_.Reset();
  g_->GetLog()->Info("timer: %s [%d ms]", what, total.Milliseconds());
}

std::unique_ptr<ReportingTimer> TimerSet::Start(TimerSelector selector) const {
  if ((sel_ & selector) == selector) return std::make_unique<ReportingTimerReal>(g_);
  return std::make_unique<ReportingTimerDummy>();
}

TimerSet NewTimerSet(const GlobalContext* g) {
  TimerSelector sel = 0;
  for (char c : g->GetEnv().GetTimers()) {
    if (c == 'a') sel |= TimerAPI;
    if (c == 'x') sel |= TimerXAPI;
    if (c == 'r') sel |= TimerRPC;
  }
  return TimerSet(sel, g);
}

std::shared_ptr<AppState::Waiter> AppState::NextUpdate() {
  std::lock_guard lock(mu_);
  update_chs_.push_back(std::make_shared<Waiter>());
  return update_chs_.back();
}

void AppState::Update(oxbeam1::AppState state) {
  std::lock_guard lock(mu_);
  state_ = state;
  for (const auto& waiter : update_chs_) {
    waiter->state = state;
    waiter->changed.Set();
  }
  update_chs_.clear();
}

oxbeam1::AppState AppState::State() {
  std::lock_guard lock(mu_);
  return state_;
}

void StringWarning::Warn(const GlobalContext& g) const { g.GetLog()->Warning("%s", text_); }

std::shared_ptr<Warning> ErrorToWarning(const base::Error& err) {
  if (!err) return nullptr;
  return std::make_shared<StringWarning>(err.Message());
}

void Warnings::Warn(const GlobalContext& g) const {
  for (const auto& w : w_) w->Warn(g);
}

void LocalSigchainGuard::Set(const base::Context& ctx, std::string_view reason) {
  g_->GetLog()->CDebugf(ctx, "LocalSigchainGuard#Set(%v)", reason);
  std::lock_guard lock(mu_);
  acquired_ = true;
}

void LocalSigchainGuard::Clear(const base::Context& ctx, std::string_view reason) {
  g_->GetLog()->CDebugf(ctx, "LocalSigchainGuard#Clear(%v)", reason);
  std::lock_guard lock(mu_);
  acquired_ = false;
}

bool LocalSigchainGuard::IsAvailable(const base::Context& ctx, std::string_view reason) {
  const bool available = !acquired();
  g_->GetLog()->CDebugf(ctx, "LocalSigchainGuard#IsAvailable(%v) -> %v", reason, available);
  return available;
}

int64_t CITimeMultiplier(const GlobalContext& g) { return g.GetEnv().RunningInCI() ? 3 : 1; }

}  // namespace libob
