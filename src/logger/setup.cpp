#include "logger/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "base/fatal.h"
#include "logger/color_writer.h"
#include "logging/log_backend.h"
#include "logging/logger.h"
#include "logging/registry.h"
#include "platform/kernel32/console.h"

namespace logger {
namespace {

struct Global {
  std::mutex lock;  // set-up, and stderr_is_terminal
  bool stderr_is_terminal = false;
  std::shared_ptr<LogFileWriter> writer;

  // What the fatal sink compares the installed backend with; installed
  // backends live as long as the process.
  std::atomic<const logging::LeveledBackend*> console_backend{nullptr};
  std::atomic<const logging::LeveledBackend*> file_backend{nullptr};
  std::atomic<int> console_fd{-1};

  std::mutex levels_mu;
  std::set<std::string, std::less<>> levels_set;
};

Global& State() {
  static auto* state = new Global;
  return *state;
}

// Whether what the installed backend writes lands on standard error as it is
// now. The console writer writes to standard error as it was at start, which
// misses a redirection made since (a death test's, a service manager's); the
// log file is where standard error was pointed when it was set up.
bool LogReachesStandardError() {
  Global& g = State();
  const logging::LeveledBackend* installed = &logging::InstalledBackend();
  if (installed == g.file_backend.load()) return true;
  if (installed != g.console_backend.load()) return false;
  struct stat console, now;
  const int fd = g.console_fd.load();
  return ::fstat(fd, &console) == 0 && ::fstat(STDERR_FILENO, &now) == 0 &&
         console.st_dev == now.st_dev && console.st_ino == now.st_ino;
}

// A fatal error's line reaches the log at CRITICAL, unless it was raised while
// a line was being written (that would wait on the lock it came from). Where
// the log is not standard error, base::Fatal writes the line there as well.
bool LogFatal(std::string_view line) {
  static thread_local bool inside = false;
  if (inside || logging::InBackendWrite()) return false;
  inside = true;
  logging::MustGetLogger("base").Criticalf("%s", line);
  inside = false;
  return LogReachesStandardError();
}

void Start() {
  Global& g = State();
  {
    std::lock_guard lock(g.lock);
    g.stderr_is_terminal =
        kernel32::GetConsoleMode(kernel32::GetStdHandle(kernel32::STD_ERROR_HANDLE), nullptr);
  }
  std::shared_ptr<ColorWriter> console = NewConsoleWriter();
  g.console_fd.store(console->Fd());
  g.console_backend.store(logging::SetBackend(std::make_shared<logging::LogBackend>(console, "", 0)).get());
  base::SetFatalSink(&LogFatal);
}

[[maybe_unused]] const bool started_before_main = (EnsureStarted(), true);

}  // namespace

void EnsureStarted() {
  static std::once_flag once;
  std::call_once(once, &Start);
}

base::Error SetLogFileConfig(const LogFileConfig& config) {
  EnsureStarted();
  Global& g = State();
  std::lock_guard lock(g.lock);
  const bool first = g.writer == nullptr;
  std::shared_ptr<LogFileWriter> writer =
      first ? std::make_shared<LogFileWriter>([] { return logging::Now(); }, true) : g.writer;
  TARN_RETURN_IF_ERROR(writer->Configure(config));
  if (first) {
    g.file_backend.store(logging::SetBackend(std::make_shared<logging::LogBackend>(writer, "", 0)).get());
    g.stderr_is_terminal = false;
    g.writer = std::move(writer);
  }
  return {};
}

std::shared_ptr<LogFileWriter> CurrentLogFileWriter() {
  Global& g = State();
  std::lock_guard lock(g.lock);
  return g.writer;
}

bool StderrIsTerminal() {
  Global& g = State();
  std::lock_guard lock(g.lock);
  return g.stderr_is_terminal;
}

void SetStderrIsTerminal(bool terminal) {
  Global& g = State();
  std::lock_guard lock(g.lock);
  g.stderr_is_terminal = terminal;
}

void InitModuleLevel(std::string_view module) {
  Global& g = State();
  std::lock_guard lock(g.levels_mu);
  if (g.levels_set.contains(module)) return;
  logging::SetLevel(logging::INFO, module);
  g.levels_set.emplace(module);
}

}  // namespace logger
