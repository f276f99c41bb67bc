/*
 * Keeps one process-wide list of callbacks behind a mutex and runs them, in the order they were
 * added, whenever Windows delivers a console control event.
 */
#include "libtarn/init/interrupt.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/kernel32/console_ctrl.h"

namespace libtarn {
namespace {

struct Listeners {
  std::mutex mu;
  std::vector<std::function<void()>> calls;
};

Listeners& State() {
  // Never deleted, so an event that arrives during process exit still finds the mutex and the
  // list.
  static auto* listeners = new Listeners;
  return *listeners;
}

kernel32::BOOL OnConsoleCtrl(kernel32::DWORD) {
  Listeners& l = State();
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(l.mu);
    calls = l.calls;
  }
  // Outside the lock: a call may register another.
  for (const auto& call : calls) call();
  // Nonzero marks the event as handled, which keeps Ctrl+C from reaching the default handler that
  // ends the process.
  return 1;
}

}  // namespace

base::Error callOnEveryInterrupt(std::function<void()> fn) {
  // Runs once: later calls add no second handler, and a failed installation keeps failing.
  static const bool installed = kernel32::SetConsoleCtrlHandler(OnConsoleCtrl, 1) != 0;
  if (!installed) return base::NewError("cannot watch for the console interrupt");
  Listeners& l = State();
  std::lock_guard lock(l.mu);
  l.calls.push_back(std::move(fn));
  return {};
}

}  // namespace libtarn
