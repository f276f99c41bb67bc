#include "base/rw_mutex.h"

namespace base {

void RWMutex::Lock() {
  std::unique_lock lock(mu_);
  ++waiting_writers_;
  writers_cv_.wait(lock, [this] { return !writer_ && readers_ == 0; });
  --waiting_writers_;
  writer_ = true;
}

bool RWMutex::TryLock() {
  std::lock_guard lock(mu_);
  if (writer_ || readers_ > 0) return false;
  writer_ = true;
  return true;
}

void RWMutex::Unlock() {
  std::lock_guard lock(mu_);
  writer_ = false;
  // Readers wait while writers do, so only a writer could proceed.
  if (waiting_writers_ > 0) {
    writers_cv_.notify_one();
  } else {
    readers_cv_.notify_all();
  }
}

void RWMutex::RLock() {
  std::unique_lock lock(mu_);
  readers_cv_.wait(lock, [this] { return !writer_ && waiting_writers_ == 0; });
  ++readers_;
}

bool RWMutex::TryRLock() {
  std::lock_guard lock(mu_);
  if (writer_ || waiting_writers_ > 0) return false;
  ++readers_;
  return true;
}

void RWMutex::RUnlock() {
  std::lock_guard lock(mu_);
  if (--readers_ == 0 && waiting_writers_ > 0) writers_cv_.notify_one();
}

int RWMutex::WaitingWriters() const {
  std::lock_guard lock(mu_);
  return waiting_writers_;
}

}  // namespace base
