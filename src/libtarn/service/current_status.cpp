#include "libtarn/service/current_status.h"

namespace libtarn {

void tarnCurrentStatus::Init() {
  std::lock_guard guard(lock_);
  failingServices_.clear();
  invalidateChan_ = base::Event();
}

std::pair<std::map<std::string, base::Error>, base::Event> tarnCurrentStatus::CurrentStatus() {
  std::lock_guard guard(lock_);
  return {failingServices_, invalidateChan_};
}

void tarnCurrentStatus::PushConnectionStatusChange(const std::string& service, const base::Error& err) {
  std::lock_guard guard(lock_);
  if (err) {
    bool wasFailing = failingServices_.count(service) > 0;
    failingServices_[service] = err;
    if (wasFailing) return;
  } else if (failingServices_.erase(service) == 0) {
    return;
  }
  invalidateLocked();
}

void tarnCurrentStatus::PushStatusChange() {
  std::lock_guard guard(lock_);
  invalidateLocked();
}

void tarnCurrentStatus::invalidateLocked() {
  invalidateChan_.Set();
  invalidateChan_ = base::Event();
}

}  // namespace libtarn
