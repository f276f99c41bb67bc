/*
 * Starts programs through posix_spawnp, moves bytes over their pipes and collects their exit
 * status. Start makes the pipes, puts the child's ends on its standard streams and gives this
 * process's ends to a Process. Wait does not read those streams, so a caller must drain output
 * that could fill a pipe, or the program blocks and the wait goes on. Killing and reaping meet in
 * the Reaper, whose mutex keeps a signal from reaching a pid already given back to the system.
 * Cancellation works through the same Reaper, held by shared pointer.
 */
#include "libob/gpg/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format.h"

extern char** environ;

namespace libob {
namespace {

// A write to a program that has gone must fail with EPIPE rather than end
// this process. Only the default action is replaced; a handler of the
// embedding program stays.
void IgnoreSigpipe() {
  // The action for a signal belongs to the whole process, so one pass serves every later Start,
  // even when threads start programs at once.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      (void)sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

base::Error SysError(std::string_view what, int err) { return base::Errorf("%s: %s", what, std::strerror(err)); }

// Both ends close on exec: no other child of this process inherits them.
struct Pipe {
  // -1 marks an end that was not opened or was released; the destructor skips it.
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  base::Error Open() { return ::pipe2(fd, O_CLOEXEC) == 0 ? base::Error() : SysError("pipe", errno); }
  // Hands the descriptor to the caller and leaves -1 behind, so it is not closed twice.
  int Release(int end) { return std::exchange(fd[end], -1); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// The pointers lead into `texts`, which must stay alive and unchanged while the result is used.
// Empty input gives a list holding just the null.
std::vector<char*> NullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void PipeEnd::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// A pipe may take fewer bytes than offered, so the loop goes on from `done`: if 4096 of 10000
// bytes go through, the next call offers 5904. On an error the count already written is not
// reported.
base::Result<size_t> PipeWriter::Write(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    if (fd_ < 0) return base::NewError("write to a closed pipe");
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("write to program", errno);
    done += static_cast<size_t>(n);
  }
  return done;
}

base::Result<size_t> PipeReader::Read(std::span<uint8_t> out) {
  for (;;) {
    if (fd_ < 0) return base::NewError("read from a closed pipe");
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("read from program", errno);
    // A read of 0 bytes means the end only if room was offered; an empty `out` gives 0 instead.
    if (n == 0 && !out.empty()) return base::EndOfStream();
    return static_cast<size_t>(n);
  }
}

base::Result<std::unique_ptr<Process>> Process::Start(const PreparedCommand& cmd, bool with_stdin) {
  IgnoreSigpipe();
  // The ends not released below close on return, early error returns included. This process must
  // not keep the write ends of `out` and `err`, or its readers would never see the end of the
  // stream.
  Pipe in, out, err;
  if (with_stdin) TARN_RETURN_IF_ERROR(in.Open());
  TARN_RETURN_IF_ERROR(out.Open());
  TARN_RETURN_IF_ERROR(err.Open());

  FileActions actions;
  if (with_stdin) {
    // The copy made by dup2 does not close on exec, so the child keeps its standard streams while
    // the original pipe descriptors vanish.
    posix_spawn_file_actions_adddup2(&actions.fa, in.fd[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions.fa, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions.fa, err.fd[1], STDERR_FILENO);

  std::vector<std::string> argv_texts{cmd.path};
  argv_texts.insert(argv_texts.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv = NullTerminated(argv_texts);
  // An environment that is set but empty starts the program with no variables; one that is not set
  // passes on `environ`.
  std::vector<std::string> env_texts = cmd.env.value_or(std::vector<std::string>{});
  std::vector<char*> envp = NullTerminated(env_texts);

  pid_t pid = 0;
  const int rc =
      posix_spawnp(&pid, cmd.path.c_str(), &actions.fa, nullptr, argv.data(), cmd.env ? envp.data() : environ);
  // posix_spawnp returns the error number itself, so `rc` is used rather than errno.
  if (rc != 0) return SysError(base::Format("start %s", cmd.path), rc);

  std::unique_ptr<Process> p(new Process(pid));
  if (with_stdin) p->stdin_ = std::make_unique<PipeWriter>(in.Release(1));
  p->stdout_ = std::make_unique<PipeReader>(out.Release(0));
  p->stderr_ = std::make_unique<PipeReader>(err.Release(0));
  return p;
}

Process::~Process() {
  // Closed first, so that a program still reading or writing ends.
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  Kill();
  (void)Wait(base::Context::Background());
}

base::Error Process::Wait(const base::Context& ctx) {
  // Callers arriving meanwhile block until the first is done, and their own `ctx` has no effect.
  std::call_once(waited_, [&] {
    KillOnCancel watch(*this, ctx);
    const pid_t pid = reaper_->pid;
    // Waits without reaping, so that Kill never signals a reused pid.
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    // Reaping and setting the flag happen under one lock, so Kill comes either before the pid is
    // freed or after the flag is set. The lock is taken only after waitid, so Kill is not held up
    // while the program runs.
    std::lock_guard lock(reaper_->mu);
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    reaper_->reaped = true;
    if (reaped < 0) {
      result_ = SysError("wait", errno);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      result_ = base::Errorf("exit status %d", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      result_ = base::Errorf("signal: %s", strsignal(WTERMSIG(status)));
    }
    // A program that ended well before the kill landed keeps its result.
    if (result_ && watch.Fired()) result_ = ctx.Err();
  });
  return result_;
}

void Process::Reaper::Kill() {
  std::lock_guard lock(mu);
  if (!reaped) ::kill(pid, SIGKILL);
}

struct KillOnCancel::Shared {
  std::shared_ptr<Process::Reaper> reaper;
  std::atomic<bool> fired{false};
};

KillOnCancel::KillOnCancel(Process& process, const base::Context& ctx)
    : shared_(std::make_shared<Shared>()) {
  shared_->reaper = process.reaper_;
  if (!ctx.CanEnd()) return;
  done_ = &ctx.Done();
  // The callback holds `shared` rather than `this`, so it can still run while or after this object
  // is destroyed.
  id_ = done_->OnSet([shared = shared_] {
    // Set before the kill, so a waiter woken by the program's death already sees it.
    shared->fired = true;
    shared->reaper->Kill();
  });
}

KillOnCancel::~KillOnCancel() {
  if (done_ != nullptr) done_->RemoveCallback(id_);
}

bool KillOnCancel::Fired() const { return shared_->fired; }

}  // namespace libob
