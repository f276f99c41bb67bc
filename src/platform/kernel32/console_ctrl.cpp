#include "platform/kernel32/console_ctrl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace kernel32 {
namespace {

// The signal handler only writes the event's byte into this pipe; the
// dispatch thread reads it and runs the handlers outside signal context.
int g_pipe[2] = {-1, -1};

void OnSignal(int signo) {
  const int saved = errno;
  const char event = static_cast<char>(signo == SIGTERM ? CTRL_CLOSE_EVENT : CTRL_C_EVENT);
  (void)!write(g_pipe[1], &event, 1);
  errno = saved;
}

struct Handlers {
  std::mutex mu;
  std::vector<PHANDLER_ROUTINE> list;  // oldest first
};

Handlers& State() {
  static auto* handlers = new Handlers;
  return *handlers;
}

// Not an event: ends the dispatch thread as the process exits.
constexpr char kStop = 0x7f;

void Dispatch() {
  for (;;) {
    char event = 0;
    ssize_t n = read(g_pipe[0], &event, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || event == kStop) return;
    std::vector<PHANDLER_ROUTINE> handlers;
    {
      std::lock_guard lock(State().mu);
      handlers = State().list;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
      if ((*it)(static_cast<DWORD>(event))) break;
    }
  }
}

// The dispatch thread, stopped and joined as the process exits. The pipe
// stays open, since a signal may still come.
struct Dispatcher {
  std::thread thread;
  ~Dispatcher() {
    if (!thread.joinable()) return;
    (void)!write(g_pipe[1], &kStop, 1);
    // A process that exits from a handler cannot join the thread it is on.
    if (thread.get_id() != std::this_thread::get_id()) thread.join();
  }
};

// Once per process: the pipe, the signal handlers and the dispatch thread.
bool Start() {
  static Dispatcher dispatcher;
  static const bool started = [] {
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0) return false;
    dispatcher.thread = std::thread(Dispatch);
    return true;
  }();
  return started;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (handler == nullptr) return 0;
  Handlers& h = State();
  if (add) {
    if (!Start()) return 0;
    std::lock_guard lock(h.mu);
    h.list.push_back(handler);
    return 1;
  }
  std::lock_guard lock(h.mu);
  auto it = std::find(h.list.rbegin(), h.list.rend(), handler);
  if (it == h.list.rend()) return 0;
  h.list.erase(std::next(it).base());
  return 1;
}

BOOL GenerateConsoleCtrlEvent(DWORD ctrl_event, DWORD) {
  if (ctrl_event != CTRL_C_EVENT && ctrl_event != CTRL_BREAK_EVENT) return 0;
  if (!Start()) return 0;
  const char event = static_cast<char>(ctrl_event);
  return write(g_pipe[1], &event, 1) == 1 ? 1 : 0;
}

}  // namespace kernel32
