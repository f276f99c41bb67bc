#include "libfs/thread_stacks.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace libfs {
namespace {

constexpr int kMaxFrames = 64;
// How long a thread has to answer, and to finish an answer it began.
constexpr int kAnswerMillis = 500;
constexpr int kFinishMillis = 5000;
// The handler's own frame and the signal return trampoline.
constexpr int kHandlerFrames = 2;

// The one request in flight. `tid` is the thread asked, kAnswering once its
// handler has claimed the request, and 0 when none is asked.
constexpr pid_t kAnswering = -1;
struct request {
  std::atomic<pid_t> tid{0};
  std::atomic<int> depth{0};
  void* frames[kMaxFrames];
  int wake[2] = {-1, -1};  // the handler writes a byte once it is done
};
request g_request;
std::mutex g_mu;  // one request at a time

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }
int StackSignal() { return SIGRTMIN + 4; }

// Only calls that are safe in a signal handler once the unwinder is loaded.
void OnStackSignal(int) {
  const int saved = errno;
  pid_t self = CurrentTid();
  if (g_request.tid.compare_exchange_strong(self, kAnswering)) {
    g_request.depth.store(backtrace(g_request.frames, kMaxFrames));
    g_request.tid.store(0);
    const char done = 1;
    (void)!write(g_request.wake[1], &done, 1);
  }
  errno = saved;
}

bool Install() {
  void* warm[1];
  (void)backtrace(warm, 1);  // loads the unwinder outside any handler
  if (pipe2(g_request.wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa = {};
  sa.sa_handler = OnStackSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  return sigaction(StackSignal(), &sa, nullptr) == 0;
}

// Waits at most `millis` for a byte of the handler; takes every byte there.
void AwaitWake(int millis) {
  pollfd p{g_request.wake[0], POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, millis);
  } while (rc < 0 && errno == EINTR);
  char buf[16];
  while (read(g_request.wake[0], buf, sizeof buf) > 0) {
  }
}

// Whether the request's state left `from` within `millis`. A byte of the
// handler only ends one wait: it may be the late answer to an earlier
// request, written after that request was done.
bool AwaitStateChange(pid_t from, int millis) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (g_request.tid.load() == from) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    AwaitWake(static_cast<int>(left.count()));
  }
  return true;
}

std::vector<void*> Frames(void* const* frames, int depth, int skip) {
  if (depth <= skip) return {};
  return std::vector<void*>(frames + skip, frames + depth);
}

// Whether the thread's "SigBlk" mask holds the stack signal; false when the
// mask cannot be read (the signal then tells).
bool BlocksStackSignal(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (mask >> (StackSignal() - 1)) & 1;
  }
  return false;
}

base::Error DidNotAnswer() { return base::NewError("the thread did not answer"); }

}  // namespace

base::Result<std::vector<void*>> StackOfThread(pid_t tid) {
  if (tid == CurrentTid()) {
    void* frames[kMaxFrames];
    return Frames(frames, backtrace(frames, kMaxFrames), 1);
  }
  static const bool installed = Install();
  if (!installed) return base::NewError("the stack signal has no handler");
  if (BlocksStackSignal(tid)) return base::NewError("the thread blocks the signal");
  std::lock_guard lock(g_mu);
  if (g_request.tid.load() == kAnswering) return DidNotAnswer();  // an earlier answer never finished
  AwaitWake(0);  // a late answer to an earlier request
  g_request.depth.store(0);
  g_request.tid.store(tid);
  if (syscall(SYS_tgkill, getpid(), tid, StackSignal()) != 0) {
    g_request.tid.store(0);
    return base::NewError("the thread has ended");
  }
  (void)AwaitStateChange(tid, kAnswerMillis);
  // Withdrawn unless the handler has claimed it; a claimed one is finished.
  pid_t asked = tid;
  if (g_request.tid.compare_exchange_strong(asked, 0)) return DidNotAnswer();
  if (!AwaitStateChange(kAnswering, kFinishMillis)) {
    return DidNotAnswer();  // left claimed: later requests find it busy
  }
  return Frames(g_request.frames, g_request.depth.load(), kHandlerFrames);
}

}  // namespace libfs
