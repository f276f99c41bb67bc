#include "logger/setup.h"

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

  std::mutex levels_mu;
  std::set<std::string, std::less<>> levels_set;
};

Global& State() {
  static auto* state = new Global;
  return *state;
}

// A fatal error's line reaches the log at CRITICAL, unless it was raised while
// a line was being written (that would wait on the lock it came from).
bool LogFatal(std::string_view line) {
  static thread_local bool inside = false;
  if (inside || logging::InBackendWrite()) return false;
  inside = true;
  logging::MustGetLogger("base").Criticalf("%s", line);
  inside = false;
  return true;
}

void Start() {
  Global& g = State();
  {
    std::lock_guard lock(g.lock);
    g.stderr_is_terminal =
        kernel32::GetConsoleMode(kernel32::GetStdHandle(kernel32::STD_ERROR_HANDLE), nullptr);
  }
  logging::SetBackend(std::make_shared<logging::LogBackend>(NewConsoleWriter(), "", 0));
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
    logging::SetBackend(std::make_shared<logging::LogBackend>(writer, "", 0));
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
