/*
 * Keeps the process-wide logging state in one heap object that is built on first use and never
 * destroyed, so it outlives static destructors. The public functions reach it through
 * Initialised(), which fills in the start state once. Readers load the installed backend from an
 * atomic pointer without a lock, while ownership sits in a list that only grows. The default
 * formatter has a reader-writer lock of its own, and a separate mutex serialises writes.
 */
#include "logging/registry.h"

#include <atomic>
#include <shared_mutex>

#include "logging/log_backend.h"
#include "logging/module_leveled.h"
#include "logging/string_formatter.h"

namespace logging {
namespace {

// One flag per thread, so a thread that merely waits for the write mutex still reads false.
thread_local bool in_backend_write = false;

struct State {
  std::mutex install_mu;
  // Every backend ever installed stays alive, so that a logging task that
  // loaded the pointer just before a replacement can finish with it.
  std::vector<std::shared_ptr<LeveledBackend>> installed;
  std::atomic<LeveledBackend*> current{nullptr};

  std::shared_mutex formatter_mu;
  std::shared_ptr<Formatter> formatter;

  std::atomic<uint64_t> sequence{0};
  std::atomic<base::Clock*> clock{nullptr};
  std::mutex write_mu;
};

State& Initialised();

State& RawState() {
  static State* state = new State;
  return *state;
}

// Takes the state as an argument because the first call runs inside the initialiser of the static
// in Initialised(), which must not be entered again from there. The inner block releases the
// install lock before the formatter lock is taken, so the two are never held together.
void ResetState(State& s) {
  s.sequence.store(0);
  s.clock.store(&base::SystemClock());
  auto stderr_backend = std::make_shared<LogBackend>(std::make_shared<FdWriter>(2), "",
                                                     LogBackend::kDate | LogBackend::kTime);
  std::shared_ptr<LeveledBackend> leveled = AddModuleLevel(stderr_backend);
  leveled->SetLevel(DEBUG, "");
  {
    std::lock_guard lock(s.install_mu);
    s.installed.push_back(leveled);
    s.current.store(leveled.get(), std::memory_order_release);
  }
  std::unique_lock lock(s.formatter_mu);
  s.formatter = DefaultFormatter();
}

State& Initialised() {
  static State* state = [] {
    State* s = &RawState();
    ResetState(*s);
    return s;
  }();
  return *state;
}

}  // namespace

std::shared_ptr<LeveledBackend> SetBackend(std::vector<std::shared_ptr<Backend>> backends) {
  std::shared_ptr<LeveledBackend> leveled =
      backends.size() == 1 ? AddModuleLevel(std::move(backends[0])) : MultiLogger(std::move(backends));
  State& s = Initialised();
  std::lock_guard lock(s.install_mu);
  // The list takes ownership before the raw pointer is published, so a reader cannot load a
  // backend that nothing keeps alive.
  s.installed.push_back(leveled);
  s.current.store(leveled.get(), std::memory_order_release);
  return leveled;
}

LeveledBackend& InstalledBackend() { return *Initialised().current.load(std::memory_order_acquire); }

void SetLevel(Level level, std::string_view module) { InstalledBackend().SetLevel(level, module); }

Level GetLevel(std::string_view module) { return InstalledBackend().GetLevel(module); }

void SetFormatter(std::shared_ptr<Formatter> formatter) {
  State& s = Initialised();
  std::unique_lock lock(s.formatter_mu);
  s.formatter = std::move(formatter);
}

std::shared_ptr<Formatter> GetFormatter() {
  State& s = Initialised();
  std::shared_lock lock(s.formatter_mu);
  return s.formatter;
}

const std::shared_ptr<Formatter>& DefaultFormatter() {
  static const std::shared_ptr<Formatter>* formatter =
      new std::shared_ptr<Formatter>(MustStringFormatter("%{message}"));
  return *formatter;
}

void Reset() { ResetState(Initialised()); }

void SetClock(base::Clock* clock) { Initialised().clock.store(clock ? clock : &base::SystemClock()); }

base::Time Now() { return Initialised().clock.load()->Now(); }

// fetch_add returns the old value, so a counter at 0 gives ID 1. Relaxed order is enough to keep
// concurrent IDs distinct.
uint64_t NextID() { return Initialised().sequence.fetch_add(1, std::memory_order_relaxed) + 1; }

std::mutex& BackendMutex() { return Initialised().write_mu; }

bool InBackendWrite() { return in_backend_write; }

BackendWriteLock::BackendWriteLock() : lock_(BackendMutex()) { in_backend_write = true; }

// The body runs before lock_ is destroyed, so the flag is cleared while the mutex is still held.
BackendWriteLock::~BackendWriteLock() { in_backend_write = false; }

}  // namespace logging
