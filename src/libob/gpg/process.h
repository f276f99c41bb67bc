// A program run directly (never through a shell) with pipes to its standard
// streams. A process that is dropped before it was waited for is killed and
// reaped, so no run leaves a child behind.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/event.h"
#include "base/result.h"
#include "libob/util/io.h"

namespace libob {

// What to start: the program, its arguments (after the program's own name)
// and, when set, its whole environment instead of this process's.
struct PreparedCommand {
  std::string path;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;
};

// One end of a pipe, owned; closing twice is harmless.
class PipeEnd {
 public:
  explicit PipeEnd(int fd) : fd_(fd) {}
  ~PipeEnd() { Close(); }
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  void Close();

 protected:
  int fd_;
};

// The program's standard input. Writing after the program has gone is an
// error, never a signal.
class PipeWriter : public PipeEnd, public ByteSink {
 public:
  using PipeEnd::PipeEnd;
  base::Result<size_t> Write(std::span<const uint8_t> data) override;
};

// The program's standard output or error.
class PipeReader : public PipeEnd, public ByteSource {
 public:
  using PipeEnd::PipeEnd;
  base::Result<size_t> Read(std::span<uint8_t> out) override;
};

class Process;

// While it lives, the end of `ctx` kills the process; it tells afterwards
// whether it did. The context must outlive it.
class KillOnCancel {
 public:
  KillOnCancel(Process& process, const base::Context& ctx);
  ~KillOnCancel();
  KillOnCancel(const KillOnCancel&) = delete;
  KillOnCancel& operator=(const KillOnCancel&) = delete;

  bool Fired() const;

 private:
  struct Shared;
  const base::Event* done_ = nullptr;
  uint64_t id_ = 0;
  std::shared_ptr<Shared> shared_;
};

class Process {
 public:
  // Starts `cmd` with pipes from its standard output and error and, when
  // `with_stdin`, one to its standard input (else it reads /dev/null).
  static base::Result<std::unique_ptr<Process>> Start(const PreparedCommand& cmd, bool with_stdin);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The streams, each handed out once; null when taken or not made.
  std::unique_ptr<PipeWriter> TakeStdin() { return std::move(stdin_); }
  std::unique_ptr<PipeReader> TakeStdout() { return std::move(stdout_); }
  std::unique_ptr<PipeReader> TakeStderr() { return std::move(stderr_); }

  // Waits for the program to end: no error for exit status 0, else "exit
  // status N" or "signal: N". When `ctx` ends first, the program is killed
  // and reaped and the context's error is the result. Later calls give the
  // first call's result.
  base::Error Wait(const base::Context& ctx);
  // Ends the program now; Wait still reaps it.
  void Kill() { reaper_->Kill(); }
  pid_t pid() const { return reaper_->pid; }

 private:
  friend class KillOnCancel;
  // Shared with cancellation callbacks, which may run after the process is gone.
  struct Reaper {
    explicit Reaper(pid_t p) : pid(p) {}
    void Kill();
    const pid_t pid;
    std::mutex mu;  // guards reaped: the pid is not signalled once reused
    bool reaped = false;
  };

  explicit Process(pid_t pid) : reaper_(std::make_shared<Reaper>(pid)) {}

  std::shared_ptr<Reaper> reaper_;
  std::once_flag waited_;
  base::Error result_;
  std::unique_ptr<PipeWriter> stdin_;
  std::unique_ptr<PipeReader> stdout_;
  std::unique_ptr<PipeReader> stderr_;
};

}  // namespace libob
