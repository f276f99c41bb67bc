// The kernel32-shaped calls over the objects, the pipe folders and the I/O loop.
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/winpipe/io_loop.h"
#include "platform/winpipe/objects.h"
#include "platform/winpipe/paths.h"
#include "platform/winpipe/pipe_object.h"
#include "platform/winpipe/winpipe.h"

namespace winpipe {
namespace {

// What the system waits when a client asks for the pipe's default time-out
// and the server set none.
constexpr uint32_t kDefaultWaitMs = 50;

enum class Step { kDone, kAgain };

// One recv that never blocks, so a read completes with whatever has arrived: 5 bytes waiting for a
// buffer of 100 give a count of 5. An end of stream, where recv returns 0, becomes
// kErrorBrokenPipe.
Step TryRead(int fd, void* buffer, uint32_t length, uint32_t* count, ErrorNumber* err) {
  ssize_t n = recv(fd, buffer, length, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Step::kAgain;
  *count = n > 0 ? static_cast<uint32_t>(n) : 0;
  *err = n > 0 ? kErrorSuccess : n == 0 ? kErrorBrokenPipe : FromErrno(errno);
  return Step::kDone;
}

// Sends what is left of data[0, length) after *sent bytes.
Step TryWrite(int fd, const void* data, uint32_t length, uint32_t* sent, ErrorNumber* err) {
  // Unlike a read, a write succeeds only when all of it is sent. *sent grows across calls, so a
  // 10000-byte write that stalls after 4000 resumes at offset 4000; a zero length succeeds without
  // a send.
  while (*sent < length) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would by default
    // end the whole process.
    ssize_t n = send(fd, static_cast<const uint8_t*>(data) + *sent, length - *sent,
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return Step::kAgain;
    if (n < 0) {
      *err = FromErrno(errno);
      return Step::kDone;
    }
    *sent += static_cast<uint32_t>(n);
  }
  *err = kErrorSuccess;
  return Step::kDone;
}

// A read that found no data at first. It keeps the caller's buffer pointer, not a copy, so the
// buffer must stay valid until the operation has completed. Holding the pipe keeps its object
// alive after its handle is closed.
class ReadOp : public PendingOp {
 public:
  ReadOp(std::shared_ptr<PipeObject> pipe, std::shared_ptr<OverlappedState> state, void* buffer,
         uint32_t length)
      : PendingOp(pipe, std::move(state)), pipe_(std::move(pipe)), buffer_(buffer), length_(length) {}
  int fd() const override { return pipe_->stream_fd(); }
  short events() const override { return POLLIN; }
  bool Progress() override {
    uint32_t count = 0;
    ErrorNumber err = kErrorSuccess;
    if (TryRead(fd(), buffer_, length_, &count, &err) == Step::kAgain) return false;
    completion().Complete(count, err);
    return true;
  }

 private:
  std::shared_ptr<PipeObject> pipe_;
  void* buffer_;
  uint32_t length_;
};

// The rest of a write whose first attempt could not send everything. sent_ starts at what that
// attempt sent, so no byte goes out twice and the final count covers the whole write.
class WriteOp : public PendingOp {
 public:
  WriteOp(std::shared_ptr<PipeObject> pipe, std::shared_ptr<OverlappedState> state,
          const void* data, uint32_t length, uint32_t sent)
      : PendingOp(pipe, std::move(state)), pipe_(std::move(pipe)), data_(data), length_(length),
        sent_(sent) {}
  int fd() const override { return pipe_->stream_fd(); }
  short events() const override { return POLLOUT; }
  bool Progress() override {
    ErrorNumber err = kErrorSuccess;
    if (TryWrite(fd(), data_, length_, &sent_, &err) == Step::kAgain) return false;
    completion().Complete(sent_, err);
    return true;
  }
  // Reports the bytes already sent, because the peer may have received them; the base class would
  // report 0.
  void Abort() override { completion().Complete(sent_, kErrorOperationAborted); }

 private:
  std::shared_ptr<PipeObject> pipe_;
  const void* data_;
  uint32_t length_;
  uint32_t sent_;
};

class AcceptOp : public PendingOp {
 public:
  AcceptOp(std::shared_ptr<PipeObject> pipe, std::shared_ptr<OverlappedState> state)
      : PendingOp(pipe, std::move(state)), pipe_(std::move(pipe)) {}
  int fd() const override { return pipe_->listen_fd(); }
  short events() const override { return POLLIN; }
  bool Progress() override {
    ErrorNumber err;
    if (pipe_->TryAccept(false, &err) == PipeObject::Accept::kWaiting) return false;
    completion().Complete(0, err);
    return true;
  }

 private:
  std::shared_ptr<PipeObject> pipe_;
};

// The sockets of the instances that wait for a client.
std::vector<std::string> FreeInstances(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with("i-")) names.push_back(folder + "/" + entry->d_name);
  }
  closedir(dir);
  return names;
}

// Connects to one instance socket that this process has taken by renaming it.
int ConnectTaken(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  // The name is finished with either way: an established connection outlives its path, and after a
  // failed connect the socket should not be offered to clients again.
  unlink(path.c_str());
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ErrorNumber CreateNamedPipe(std::string_view name, uint32_t open_mode, uint32_t pipe_mode,
                            uint32_t max_instances, uint32_t out_buffer_size,
                            uint32_t in_buffer_size, uint32_t default_timeout_ms,
                            const SecurityAttributes* security, Handle* pipe) {
  std::string folder;
  if (!PipeFolder(name, &folder)) return kErrorInvalidName;
  if ((open_mode & kPipeAccessDuplex) != kPipeAccessDuplex || pipe_mode != kPipeTypeByte) {
    return kErrorInvalidParameter;
  }
  if (ErrorNumber err = AcquirePipe(folder, (open_mode & kFileFlagFirstPipeInstance) != 0)) return err;
  std::shared_ptr<PipeObject> instance;
  // With no security attributes the stricter choice applies: the instance is asked to admit other
  // users only when attributes are passed with current_user_only off.
  const bool same_user_only = security == nullptr || security->current_user_only;
  if (ErrorNumber err = PipeObject::Listen(folder, same_user_only, &instance)) return err;
  *pipe = AddHandle(std::move(instance));
  return kErrorSuccess;
}

ErrorNumber ConnectNamedPipe(Handle pipe, Overlapped* overlapped) {
  std::shared_ptr<PipeObject> instance = Lookup<PipeObject>(pipe);
  if (!instance) return kErrorInvalidHandle;
  if (overlapped == nullptr) return kErrorInvalidParameter;
  std::shared_ptr<OverlappedState> state = BeginOverlapped(overlapped);
  if (!state) return kErrorInvalidHandle;
  ErrorNumber err;
  if (instance->TryAccept(true, &err) == PipeObject::Accept::kDone) {
    // A client that is already connected is news for the caller but no failure: the call returns
    // kErrorPipeConnected while the overlapped state records success, which is what
    // GetOverlappedResult then reports.
    state->Complete(0, err == kErrorPipeConnected ? kErrorSuccess : err);
    return err;
  }
  IoLoop::Global().Add(std::make_shared<AcceptOp>(std::move(instance), std::move(state)));
  return kErrorIoPending;
}

ErrorNumber DisconnectNamedPipe(Handle pipe) {
  std::shared_ptr<PipeObject> instance = Lookup<PipeObject>(pipe);
  if (!instance) return kErrorInvalidHandle;
  return instance->Disconnect();
}

// Waits until some instance is free, without taking it. A CreateFile that follows can still lose
// the instance to another client and return kErrorPipeBusy, so callers must be ready to wait
// again.
ErrorNumber WaitNamedPipe(std::string_view name, uint32_t timeout_ms) {
  std::string folder;
  if (!PipeFolder(name, &folder)) return kErrorBadPathname;
  if (!PipeExists(folder)) return kErrorFileNotFound;
  if (timeout_ms == 0) timeout_ms = kDefaultWaitMs;
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return FromErrno(errno);
  // The watch is set before the loop first looks for free instances. One that appears between that
  // look and poll then leaves an event behind, and poll returns at once instead of sleeping
  // through it.
  inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  ErrorNumber result = kErrorSemTimeout;
  for (;;) {
    if (!PipeExists(folder)) {
      result = kErrorFileNotFound;
      break;
    }
    if (!FreeInstances(folder).empty()) {
      result = kErrorSuccess;
      break;
    }
    // -1 makes poll wait without limit for kInfinite. Otherwise the time left is worked out anew
    // each round, so events that bring no free instance do not stretch the time-out: after 30 of
    // 50 ms, poll gets at most 20.
    int wait_ms = -1;
    if (timeout_ms != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      wait_ms = static_cast<int>(left.count());
    }
    pollfd p = {watch, POLLIN, 0};
    if (poll(&p, 1, wait_ms) > 0) {
      char events[4096];
      // Empties the queue until the non-blocking read fails, or the next poll would return at once
      // for old events. What they say is ignored, as the loop looks at the folder itself.
      while (read(watch, events, sizeof(events)) > 0) {
      }
    }
  }
  close(watch);
  return result;
}

ErrorNumber CreateFile(std::string_view name, uint32_t desired_access, uint32_t share_mode,
                       const SecurityAttributes* security, uint32_t creation_disposition,
                       uint32_t flags, Handle template_file, Handle* file) {
  std::string folder;
  if (!PipeFolder(name, &folder)) return kErrorInvalidName;
  if (creation_disposition != kOpenExisting) return kErrorInvalidParameter;
  if (!PipeExists(folder)) return kErrorFileNotFound;
  // Tries each free instance in turn. One that another client renamed first, or that cannot be
  // connected to, is skipped; kErrorPipeBusy is returned when none is left, or when there was none
  // to begin with.
  for (const std::string& free : FreeInstances(folder)) {
    // Renaming takes the instance: of several clients, one wins it.
    std::string taken = NewSocketPath(folder, 'c');
    if (rename(free.c_str(), taken.c_str()) != 0) continue;
    int fd = ConnectTaken(taken);
    if (fd < 0) continue;
    // The server's user is checked before the caller gets a handle to send anything through. A
    // different user ends the search at once, even if other instances are free.
    if (!PeerIsSameUser(fd)) {
      close(fd);
      return kErrorAccessDenied;
    }
    *file = AddHandle(PipeObject::Connected(fd));
    return kErrorSuccess;
  }
  return kErrorPipeBusy;
}

namespace {

// Starts a read or write: `attempt` tries it at once (tallying into *count);
// when it cannot finish, `pending` makes the operation for the I/O loop.
template <typename Attempt, typename Pending>
ErrorNumber StartTransfer(Handle file, uint32_t* done, Overlapped* overlapped, Attempt attempt,
                          Pending pending) {
  std::shared_ptr<PipeObject> pipe = Lookup<PipeObject>(file);
  if (!pipe) return kErrorInvalidHandle;
  if (overlapped == nullptr) return kErrorInvalidParameter;
  // A server's instance without a client has no stream yet. The check comes before
  // BeginOverlapped, so this failure leaves the caller's Overlapped and event as they were.
  if (pipe->stream_fd() < 0) return kErrorPipeListening;
  std::shared_ptr<OverlappedState> state = BeginOverlapped(overlapped);
  if (!state) return kErrorInvalidHandle;
  uint32_t count = 0;
  ErrorNumber err = kErrorSuccess;
  // Even an immediate finish goes through the state, so the event is set and GetOverlappedResult
  // works just as after a wait. *done is written only here; a pending transfer reports its count
  // through GetOverlappedResult.
  if (attempt(pipe->stream_fd(), &count, &err) == Step::kDone) {
    state->Complete(count, err);
    if (done != nullptr) *done = count;
    return err;
  }
  IoLoop::Global().Add(pending(std::move(pipe), std::move(state), count));
  return kErrorIoPending;
}

}  // namespace

ErrorNumber ReadFile(Handle file, void* buffer, uint32_t length, uint32_t* read,
                     Overlapped* overlapped) {
  // The lambdas may capture by reference because StartTransfer calls them before it returns;
  // ReadOp gets its own copies of the pointer and length.
  return StartTransfer(
      file, read, overlapped,
      [&](int fd, uint32_t* count, ErrorNumber* err) { return TryRead(fd, buffer, length, count, err); },
      [&](std::shared_ptr<PipeObject> pipe, std::shared_ptr<OverlappedState> state, uint32_t) {
        return std::make_shared<ReadOp>(std::move(pipe), std::move(state), buffer, length);
      });
}

ErrorNumber WriteFile(Handle file, const void* data, uint32_t length, uint32_t* written,
                      Overlapped* overlapped) {
  return StartTransfer(
      file, written, overlapped,
      [&](int fd, uint32_t* count, ErrorNumber* err) { return TryWrite(fd, data, length, count, err); },
      [&](std::shared_ptr<PipeObject> pipe, std::shared_ptr<OverlappedState> state, uint32_t sent) {
        return std::make_shared<WriteOp>(std::move(pipe), std::move(state), data, length, sent);
      });
}

ErrorNumber CreateEvent(const SecurityAttributes* security, bool manual_reset, bool initial_state,
                        Handle* event) {
  *event = AddHandle(std::make_shared<EventObject>(manual_reset, initial_state));
  return kErrorSuccess;
}

ErrorNumber GetOverlappedResult(Handle file, Overlapped* overlapped, uint32_t* transferred,
                                bool wait) {
  if (overlapped == nullptr || !overlapped->internal) return kErrorInvalidParameter;
  OverlappedState& state = *overlapped->internal;
  if (wait) state.Wait();
  std::lock_guard lock(state.mu);
  if (!state.done) return kErrorIoIncomplete;
  // Filled in for failures too, so an aborted write tells how many bytes had gone out.
  if (transferred != nullptr) *transferred = state.count;
  return state.error;
}

ErrorNumber CancelIoEx(Handle file, Overlapped* overlapped) {
  std::shared_ptr<Object> object = LookupHandle(file);
  if (!object) return kErrorInvalidHandle;
  const OverlappedState* state = overlapped != nullptr ? overlapped->internal.get() : nullptr;
  // A null state would cancel everything on the object, so an Overlapped without an operation must
  // stop here.
  if (overlapped != nullptr && state == nullptr) return kErrorNotFound;
  // Success means that the operation is marked, not that it has ended. It completes later on the
  // loop's thread, and its buffer must stay valid until then.
  return IoLoop::Global().Cancel(object.get(), state) ? kErrorSuccess : kErrorNotFound;
}

ErrorNumber WaitForSingleObject(Handle object, uint32_t timeout_ms) {
  std::shared_ptr<EventObject> event = Lookup<EventObject>(object);
  if (!event) return kErrorInvalidHandle;
  return event->Wait(timeout_ms) ? kErrorSuccess : kErrorWaitTimeout;
}

ErrorNumber CloseHandle(Handle object) {
  // The handle leaves the table first, so no later call can look the object up and start new work
  // on it. Of two threads closing the same handle, one gets the object and the other
  // kErrorInvalidHandle.
  std::shared_ptr<Object> removed = RemoveHandle(object);
  if (!removed) return kErrorInvalidHandle;
  // Cancelled before the socket is shut down, so that they end as aborted
  // rather than as a closed pipe.
  IoLoop::Global().Cancel(removed.get(), nullptr);
  removed->OnClose();
  return kErrorSuccess;
}

}  // namespace winpipe
