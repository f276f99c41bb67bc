#include "base/rw_mutex.h"

namespace base {
namespace {

constexpr uint64_t kReaderMask = (uint64_t{1} << 32) - 1;
constexpr uint64_t kOneWriter = uint64_t{1} << 32;

uint64_t Readers(uint64_t state) { return state & kReaderMask; }
bool WithWriters(uint64_t state) { return state >= kOneWriter; }

}  // namespace

// A writer counts itself in state_ before it waits: from then on no reader
// gets in by the atomic path, and the readers inside only leave.
void RWMutex::Lock() {
  std::unique_lock lock(mu_);
  ++waiting_writers_;
  state_.fetch_add(kOneWriter, std::memory_order_relaxed);
  writers_cv_.wait(lock, [this] { return !writer_ && Readers(state_.load(std::memory_order_acquire)) == 0; });
  --waiting_writers_;
  writer_ = true;
}

bool RWMutex::TryLock() {
  std::lock_guard lock(mu_);
  if (writer_) return false;
  uint64_t state = state_.load(std::memory_order_relaxed);
  do {
    if (Readers(state) > 0) return false;
  } while (!state_.compare_exchange_weak(state, state + kOneWriter, std::memory_order_acquire,
                                         std::memory_order_relaxed));
  writer_ = true;
  return true;
}

void RWMutex::Unlock() {
  std::lock_guard lock(mu_);
  writer_ = false;
  const uint64_t state = state_.fetch_sub(kOneWriter, std::memory_order_release) - kOneWriter;
  // Readers wait while writers do, so only a writer could proceed.
  if (WithWriters(state)) {
    writers_cv_.notify_one();
  } else {
    readers_cv_.notify_all();
  }
}

void RWMutex::RLock() {
  if (TryRLock()) return;
  std::unique_lock lock(mu_);
  // Writers change their count under mu_: none can come in before this
  // reader counts itself.
  readers_cv_.wait(lock, [this] { return !WithWriters(state_.load(std::memory_order_relaxed)); });
  state_.fetch_add(1, std::memory_order_acquire);
}

bool RWMutex::TryRLock() {
  uint64_t state = state_.load(std::memory_order_relaxed);
  do {
    if (WithWriters(state)) return false;
  } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed));
  return true;
}

void RWMutex::RUnlock() {
  uint64_t state = state_.load(std::memory_order_relaxed);
  while (!WithWriters(state) || Readers(state) > 1) {
    if (state_.compare_exchange_weak(state, state - 1, std::memory_order_release, std::memory_order_relaxed)) return;
  }
  // The last reader out lets a waiting writer in. It leaves under mu_, as
  // every writer goes in: the writer cannot go on, and perhaps free the lock,
  // before this is done with it.
  std::lock_guard lock(mu_);
  state_.fetch_sub(1, std::memory_order_release);
  writers_cv_.notify_one();
}

int RWMutex::WaitingWriters() const {
  std::lock_guard lock(mu_);
  return waiting_writers_;
}

}  // namespace base
