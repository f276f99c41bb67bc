// The process-wide logging state: the installed backend, the default
// formatter, the record counter and the clock.
//
// At start the installed backend writes to standard error with the date and
// time in front of each line, every module at DEBUG, formatted "%{message}".
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/time.h"
#include "logging/backend.h"

namespace logging {

// Installs the one backend every module logger writes through: with one
// backend that backend, with several a MultiLogger of them. A backend that is
// not leveled gets a new, empty level table. Returns what was installed.
std::shared_ptr<LeveledBackend> SetBackend(std::vector<std::shared_ptr<Backend>> backends);
template <typename... B>
std::shared_ptr<LeveledBackend> SetBackend(std::shared_ptr<B>... backends) {
  return SetBackend(std::vector<std::shared_ptr<Backend>>{std::move(backends)...});
}

// The installed backend. It stays valid for the life of the process, even
// after another is installed.
LeveledBackend& InstalledBackend();

// Sets a module's level in the installed backend (the empty name: the default).
void SetLevel(Level level, std::string_view module);
Level GetLevel(std::string_view module);

// The formatter that a backend takes when it writes its first record.
void SetFormatter(std::shared_ptr<Formatter> formatter);
std::shared_ptr<Formatter> GetFormatter();
// "%{message}".
const std::shared_ptr<Formatter>& DefaultFormatter();

// Back to the start state, with the record counter at 0 and the system clock.
void Reset();

// The clock that stamps records (and that the log file rotates by). Null
// restores the system clock. The clock must outlive its use.
void SetClock(base::Clock* clock);
base::Time Now();

// The next record ID; the first is 1.
uint64_t NextID();

// The lock under which every backend writes its finished lines, so that lines
// never interleave. Taken before any writer's own lock.
std::mutex& BackendMutex();

// True on a thread that holds BackendMutex() for a write (so that a fatal
// error raised inside a write does not try to log again).
bool InBackendWrite();

class BackendWriteLock {
 public:
  BackendWriteLock();
  ~BackendWriteLock();
  BackendWriteLock(const BackendWriteLock&) = delete;
  BackendWriteLock& operator=(const BackendWriteLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace logging
