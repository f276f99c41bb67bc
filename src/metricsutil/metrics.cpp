#include "metricsutil/metrics.h"

namespace metricsutil {

void Meter::Mark(int64_t n) {
  std::lock_guard lock(mu_);
  count_ += n;
}

int64_t Meter::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

void Timer::Update(base::Duration d) {
  std::lock_guard lock(mu_);
  if (count_ == 0 || d < min_) min_ = d;
  if (count_ == 0 || d > max_) max_ = d;
  ++count_;
  total_ += d;
}

int64_t Timer::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

base::Duration Timer::Total() const {
  std::lock_guard lock(mu_);
  return total_;
}

base::Duration Timer::Min() const {
  std::lock_guard lock(mu_);
  return min_;
}

base::Duration Timer::Max() const {
  std::lock_guard lock(mu_);
  return max_;
}

base::Duration Timer::Mean() const {
  std::lock_guard lock(mu_);
  return count_ == 0 ? base::Duration() : total_ / count_;
}

namespace {

template <typename M>
std::shared_ptr<M> GetOrMake(std::map<std::string, std::shared_ptr<M>>& metrics, const std::string& name) {
  std::shared_ptr<M>& slot = metrics[name];
  if (!slot) slot = std::make_shared<M>();
  return slot;
}

}  // namespace

std::shared_ptr<Meter> Registry::GetOrRegisterMeter(const std::string& name) {
  std::lock_guard lock(mu_);
  return GetOrMake(meters_, name);
}

std::shared_ptr<Timer> Registry::GetOrRegisterTimer(const std::string& name) {
  std::lock_guard lock(mu_);
  return GetOrMake(timers_, name);
}

void Registry::EachMeter(const std::function<void(const std::string&, const Meter&)>& fn) const {
  std::map<std::string, std::shared_ptr<Meter>> copy;
  {
    std::lock_guard lock(mu_);
    copy = meters_;
  }
  for (const auto& [name, meter] : copy) fn(name, *meter);
}

void Registry::EachTimer(const std::function<void(const std::string&, const Timer&)>& fn) const {
  std::map<std::string, std::shared_ptr<Timer>> copy;
  {
    std::lock_guard lock(mu_);
    copy = timers_;
  }
  for (const auto& [name, timer] : copy) fn(name, *timer);
}

}  // namespace metricsutil
