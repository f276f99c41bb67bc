// RWMutex: a reader-writer lock that prefers writers. Once a writer waits, new
// readers wait behind it, so a steady stream of readers cannot starve writers.
// A reader with no writer about takes and leaves it with one atomic step each:
// readers on many threads do not meet at a mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace base {

class RWMutex {
 public:
  RWMutex() = default;
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void Lock();
  bool TryLock();
  void Unlock();

  void RLock();
  // Fails while a writer holds the lock or waits for it.
  bool TryRLock();
  void RUnlock();

  // Writers waiting for the lock, for tests and diagnostics.
  int WaitingWriters() const;

 private:
  // The readers inside (low 32 bits) and the writers waiting or inside
  // (above); the writers' part changes only under mu_.
  std::atomic<uint64_t> state_{0};
  mutable std::mutex mu_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  int waiting_writers_ = 0;  // under mu_
  bool writer_ = false;      // under mu_
};

// Holds an RWMutex for writing for the life of the guard.
class [[nodiscard]] WriteGuard {
 public:
  explicit WriteGuard(RWMutex& mu) : mu_(mu) { mu_.Lock(); }
  ~WriteGuard() { mu_.Unlock(); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  RWMutex& mu_;
};

// Holds an RWMutex for reading for the life of the guard.
class [[nodiscard]] ReadGuard {
 public:
  explicit ReadGuard(RWMutex& mu) : mu_(mu) { mu_.RLock(); }
  ~ReadGuard() { mu_.RUnlock(); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  RWMutex& mu_;
};

}  // namespace base
