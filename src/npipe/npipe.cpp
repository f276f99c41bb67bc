/*
 * Connects and serves Windows named pipes with overlapped I/O, so that blocking calls can be
 * cancelled by a deadline or by a close. A client's DialTimeout retries until the pipe can be
 * opened, while a server's Listen creates the first pipe instance and each accept hands a
 * connected instance to a PipeConn. Reads and writes start an operation with its own event and
 * leave the waiting and the translation of errors to CompleteTransfer. In the listener, the mutex
 * guards the handles through which Close and a waiting accept agree on who closes what.
 */
#include "npipe/npipe.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/context.h"
#include "base/format.h"
#include "npipe/errors.h"
#include "platform/winpipe/winpipe.h"

namespace npipe {
namespace {

using winpipe::ErrorNumber;
using winpipe::Handle;

// Only this user may open the pipe (a DACL for the current user), and the
// server may only identify the client, never act as it.
const winpipe::SecurityAttributes kCurrentUserOnly{true};
constexpr uint32_t kClientFlags =
    winpipe::kFileFlagOverlapped | winpipe::kSecuritySqosPresent | winpipe::kSecurityIdentification;

// The pause between dial attempts while the pipe is missing or busy.
constexpr base::Duration kRetryWait = base::kMillisecond * 100;

base::Error InvalidAddress(std::string_view address) {
  return PipeError(base::Format("Invalid pipe address '%s'.", address), false);
}

// The timeout flag is what sets this apart from other pipe errors, such as an invalid address.
base::Error TimedOutWaiting(std::string_view address) {
  return PipeError(base::Format("Timed out waiting for pipe '%s' to come available", address), true);
}

base::Error FromNumber(ErrorNumber err) {
  return err == 0 ? base::Error() : base::Error(SystemError(err));
}

// A failed transfer, with its count when bytes moved.
base::Result<size_t> Failed(size_t count, base::Error err) {
  // With a count the result holds both value and error, so a caller has to look at the error even
  // when there is a value.
  return count > 0 ? base::Result<size_t>(count, std::move(err)) : base::Result<size_t>(std::move(err));
}

// An event and an overlapped record for one operation, closed when it ends.
class OwnOverlapped {
 public:
  // The event is manual-reset and starts signalled. Each operation has its own, so a read and a
  // write running together on one handle do not wake each other. A constructor cannot return the
  // failure, so it is kept for create_error, to be checked before the record is used.
  OwnOverlapped() {
    create_error_ = winpipe::CreateEvent(nullptr, true, true, &overlapped_.event);
  }
  ~OwnOverlapped() {
    if (overlapped_.event != winpipe::kNoHandle) winpipe::CloseHandle(overlapped_.event);
  }
  ErrorNumber create_error() const { return create_error_; }
  winpipe::Overlapped* get() { return &overlapped_; }

  // Waits for the operation to complete; its count and outcome.
  ErrorNumber Wait(Handle handle, uint32_t* count) {
    // The wait has no limit of its own: it ends when the operation completes or is cancelled. Only
    // then is the final count fetched.
    if (ErrorNumber err = winpipe::WaitForSingleObject(overlapped_.event, winpipe::kInfinite)) return err;
    return winpipe::GetOverlappedResult(handle, &overlapped_, count, true);
  }

 private:
  winpipe::Overlapped overlapped_;
  ErrorNumber create_error_ = 0;
};

// Finishes a transfer that `err` reports. One still under way is waited for;
// a deadline in the future cancels it, and its final count is still taken, so
// that bytes which moved before the cancel are reported.
base::Result<size_t> CompleteTransfer(Handle handle, const PipeAddr& addr, uint32_t count,
                                      ErrorNumber err, std::optional<base::Time> deadline,
                                      base::Clock& clock, OwnOverlapped& overlapped) {
  // Shared with the timer's callback, which may still be running when this function has returned.
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  // An operation that finished at once, well or badly, skips the wait and keeps the count and
  // error it came with.
  if (err == winpipe::kErrorIoPending || err == winpipe::kErrorIoIncomplete) {
    std::unique_ptr<base::Timer> timer;
    if (deadline && *deadline > clock.Now()) {
      winpipe::Overlapped target = *overlapped.get();
      timer = clock.AfterFunc(*deadline - clock.Now(), [handle, target, timed_out]() mutable {
        timed_out->store(true);
        winpipe::CancelIoEx(handle, &target);
      });
    }
    err = overlapped.Wait(handle, &count);
    if (timer) timer->Stop();
  }
  // An abort counts as a timeout only when the timer set the flag; one with another cause is
  // reported below as a system error.
  if (err == winpipe::kErrorOperationAborted && timed_out->load()) {
    base::Error timeout =
        PipeError(base::Format("Pipe IO timed out waiting for '%s'", addr.String()), true);
    return Failed(count, timeout);
  }
  // A broken pipe means the other end is gone, which readers see as the end of the stream.
  if (err == winpipe::kErrorBrokenPipe) {
    return Failed(count, base::EndOfStream());
  }
  if (err != 0) {
    return Failed(count, FromNumber(err));
  }
  return static_cast<size_t>(count);
}

uint32_t ChunkSize(size_t size) {
  // Clamps instead of cutting off high bits: a size of 4294967296 would otherwise become 0.
  return static_cast<uint32_t>(std::min<size_t>(size, std::numeric_limits<uint32_t>::max()));
}

base::Result<Handle> CreatePipe(std::string_view address, bool first) {
  uint32_t open_mode = winpipe::kPipeAccessDuplex | winpipe::kFileFlagOverlapped;
  // With this flag creation fails when the pipe name already has an instance, so Listen cannot
  // join another server's pipe. Later instances must leave it out, as the name then exists.
  if (first) open_mode |= winpipe::kFileFlagFirstPipeInstance;
  Handle pipe = winpipe::kNoHandle;
  ErrorNumber err = winpipe::CreateNamedPipe(address, open_mode, winpipe::kPipeTypeByte,
                                             winpipe::kPipeUnlimitedInstances, 512, 512, 0,
                                             &kCurrentUserOnly, &pipe);
  if (err != 0) return FromNumber(err);
  return pipe;
}

// One attempt: wait up to `ms` for a free instance, then open it.
base::Result<Handle> Dial(std::string_view address, uint32_t ms) {
  ErrorNumber err = winpipe::WaitNamedPipe(address, ms);
  if (err == winpipe::kErrorBadPathname) return InvalidAddress(address);
  // Reported as a missing pipe so that DialTimeout tries again instead of giving up.
  if (err == winpipe::kErrorInvalidHandle) return FromNumber(winpipe::kErrorFileNotFound);
  if (err != 0) return FromNumber(err);
  Handle file = winpipe::kNoHandle;
  // Another client can take the free instance between the wait and this call. The open then fails
  // as busy, which DialTimeout also retries.
  err = winpipe::CreateFile(address, winpipe::kGenericRead | winpipe::kGenericWrite,
                            winpipe::kFileShareRead | winpipe::kFileShareWrite, nullptr,
                            winpipe::kOpenExisting, kClientFlags, winpipe::kNoHandle, &file);
  if (err != 0) return FromNumber(err);
  return file;
}

}  // namespace

// Whoever needs the close's outcome calls Close first; here nobody is left to tell.
PipeConn::~PipeConn() { (void)Close(); }

base::Result<size_t> PipeConn::Read(std::span<uint8_t> buffer) {
  std::optional<base::Time> deadline;
  {
    // The deadline is copied when the read starts and the lock is released before any waiting. A
    // deadline set later applies to the next read and does not have to wait for this one.
    std::lock_guard lock(deadline_mutex_);
    deadline = read_deadline_;
  }
  OwnOverlapped overlapped;
  if (ErrorNumber err = overlapped.create_error()) return FromNumber(err);
  uint32_t count = 0;
  ErrorNumber err = winpipe::ReadFile(handle_, buffer.data(), ChunkSize(buffer.size()), &count, overlapped.get());
  return CompleteTransfer(handle_, addr_, count, err, deadline, clock_, overlapped);
}

base::Result<size_t> PipeConn::Write(std::span<const uint8_t> data) {
  std::optional<base::Time> deadline;
  {
    std::lock_guard lock(deadline_mutex_);
    deadline = write_deadline_;
  }
  size_t total = 0;
  // The loop runs at least once, so an empty write still reaches the pipe. All chunks share the
  // deadline read above.
  do {
    OwnOverlapped overlapped;
    if (ErrorNumber err = overlapped.create_error()) return Failed(total, FromNumber(err));
    // Five GiB go out as 4294967295 bytes and then 1073741825.
    const std::span<const uint8_t> chunk = data.subspan(total, ChunkSize(data.size() - total));
    uint32_t count = 0;
    ErrorNumber err = winpipe::WriteFile(handle_, chunk.data(), chunk.size(), &count, overlapped.get());
    base::Result<size_t> done = CompleteTransfer(handle_, addr_, count, err, deadline, clock_, overlapped);
    // A failed chunk may have moved some bytes; they are added before returning so that the caller
    // learns the full count.
    total += done.has_value() ? *done : 0;
    if (!done.ok()) return Failed(total, done.error());
  } while (total < data.size());
  return total;
}

base::Error PipeConn::Close() {
  std::lock_guard lock(closed_mutex_);
  if (closed_) {
    return PipeError(base::Format("Attempt to close a closed socked (handle %v)", reinterpret_cast<uintptr_t>(handle_)), false);
  }
  // Set before the handle is closed, even if that fails. The system may reuse a closed handle's
  // number, so a second CloseHandle could hit something unrelated; this also lets the destructor
  // call Close again.
  closed_ = true;
  return FromNumber(winpipe::CloseHandle(handle_));
}

base::Error PipeConn::SetDeadline(std::optional<base::Time> t) {
  std::lock_guard lock(deadline_mutex_);
  // Both change under one lock, so no transfer starts between the two. A null value removes the
  // deadline.
  read_deadline_ = write_deadline_ = t;
  return {};
}

base::Error PipeConn::SetReadDeadline(std::optional<base::Time> t) {
  std::lock_guard lock(deadline_mutex_);
  read_deadline_ = t;
  return {};
}

base::Error PipeConn::SetWriteDeadline(std::optional<base::Time> t) {
  std::lock_guard lock(deadline_mutex_);
  write_deadline_ = t;
  return {};
}

base::Result<std::unique_ptr<PipeConn>> DialTimeout(std::string_view address, base::Duration timeout,
                                                    base::Clock& clock) {
  // A fixed end point keeps retries from extending the timeout. With a timeout of zero or less the
  // loop is skipped and no attempt is made.
  const base::Time deadline = clock.Now() + timeout;
  while (clock.Now() < deadline) {
    const base::Duration left = deadline - clock.Now();
    base::Result<Handle> file = Dial(address, static_cast<uint32_t>(left.Milliseconds()));
    if (file.ok()) return std::make_unique<PipeConn>(*file, PipeAddr(std::string(address)), clock);
    const uint32_t number = SystemErrorNumber(file.error());
    // The attempt was given all the time that was left, so its running out ends the whole dial.
    if (number == winpipe::kErrorSemTimeout) return TimedOutWaiting(address);
    // A missing or busy pipe may yet become available. Other errors end the dial, including an
    // invalid address, for which the number is 0.
    if (number != winpipe::kErrorFileNotFound && number != winpipe::kErrorPipeBusy) return file.error();
    // The last wait stops a millisecond short of the deadline for one more
    // attempt, but never shrinks to nothing, which would spin.
    base::Duration wait = left > kRetryWait ? kRetryWait : left - base::kMillisecond;
    // With 250 ms left the wait is 100, with 40 it is 39; with 1 the subtraction gives 0 and the
    // full millisecond is used.
    if (wait <= base::Duration(0)) wait = left;
    (void)clock.Sleep(base::Context::Background(), wait);
  }
  return TimedOutWaiting(address);
}

base::Result<std::unique_ptr<PipeListener>> Listen(std::string_view address, base::Clock& clock) {
  // Creating the first instance here claims the name and lets a client connect before the first
  // Accept, which then takes over this handle.
  base::Result<Handle> first = CreatePipe(address, true);
  if (!first.ok()) {
    if (SystemErrorNumber(first.error()) == winpipe::kErrorInvalidName) return InvalidAddress(address);
    return first.error();
  }
  return std::make_unique<PipeListener>(PipeAddr(std::string(address)), *first, clock);
}

// Whoever needs the close's outcome calls Close first; here nobody is left to tell.
PipeListener::~PipeListener() { (void)Close(); }

base::Result<std::unique_ptr<PipeConn>> PipeListener::Accept() {
  for (;;) {
    base::Result<std::unique_ptr<PipeConn>> conn = AcceptPipe();
    // No data means that a client connected and left again before it was accepted. That instance
    // has been closed, so the loop waits for another client instead of reporting an error.
    if (conn.ok() || SystemErrorNumber(conn.error()) != winpipe::kErrorNoData) return conn;
  }
}

base::Result<std::unique_ptr<PipeConn>> PipeListener::AcceptPipe() {
  const base::Error invalid = SystemError(winpipe::kErrorInvalidParameter);
  std::unique_lock lock(mu_);
  if (addr_.String().empty() || closed_) return invalid;
  // The instance made by Listen serves the first accept only; later ones create their own.
  // Clearing the field hands ownership to this call, so Close will not close the same handle.
  Handle instance = handle_;
  handle_ = winpipe::kNoHandle;
  if (instance == winpipe::kNoHandle) {
    base::Result<Handle> created = CreatePipe(addr_.String(), false);
    if (!created.ok()) return created.error();
    instance = *created;
  }
  OwnOverlapped overlapped;
  if (ErrorNumber err = overlapped.create_error()) {
    winpipe::CloseHandle(instance);
    return FromNumber(err);
  }
  ErrorNumber err = winpipe::ConnectNamedPipe(instance, overlapped.get());
  if (err == winpipe::kErrorIoPending || err == winpipe::kErrorIoIncomplete) {
    // Published before the lock is released, so that Close can find the waiting instance. Holding
    // the lock during the wait would block Close, the very call that can end it.
    accept_handle_ = instance;
    lock.unlock();
    uint32_t count = 0;
    err = overlapped.Wait(instance, &count);
    lock.lock();
    // Close has already closed the instance when it cancelled us.
    const bool closed_by_listener = accept_handle_ == winpipe::kNoHandle;
    accept_handle_ = winpipe::kNoHandle;
    if (err == winpipe::kErrorOperationAborted) {
      // After Close has closed the instance, its number may belong to something else, so it is
      // closed here only if the abort came from elsewhere.
      if (!closed_by_listener) winpipe::CloseHandle(instance);
      return ErrClosed();
    }
  } else if (err == winpipe::kErrorPipeConnected) {
    // The client connected between the creation of the instance and this call, which is a success
    // with nothing to wait for.
    err = 0;
  }
  if (err != 0) {
    winpipe::CloseHandle(instance);
    return FromNumber(err);
  }
  // From here the connection owns the instance and closes it.
  return std::make_unique<PipeConn>(instance, addr_, clock_);
}

base::Error PipeListener::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  // Set first, so that later accepts fail with the invalid-parameter error; a repeated Close
  // returns without an error.
  closed_ = true;
  // Still present only when no accept has taken the first instance.
  if (handle_ != winpipe::kNoHandle) {
    Handle first = handle_;
    handle_ = winpipe::kNoHandle;
    if (ErrorNumber err = winpipe::DisconnectNamedPipe(first)) return FromNumber(err);
    if (ErrorNumber err = winpipe::CloseHandle(first)) return FromNumber(err);
  }
  if (accept_handle_ != winpipe::kNoHandle) {
    // The waiting accept keeps its event, which it may be about to wait on,
    // and closes it itself.
    if (ErrorNumber err = winpipe::CancelIoEx(accept_handle_, nullptr)) return FromNumber(err);
    winpipe::CloseHandle(accept_handle_);
    // Clearing the handle tells the cancelled accept that its instance is already closed. The lock
    // is held throughout, so the accept sees this once it wakes and locks again.
    accept_handle_ = winpipe::kNoHandle;
  }
  return {};
}

}  // namespace npipe
