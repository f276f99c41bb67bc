/*
 * Maps handles to shared objects, and carries the result of an overlapped operation from the
 * thread that finishes it to those that wait. BeginOverlapped makes a fresh state per operation
 * and ties it to the caller's event, if any; Complete fills it once and then signals. Lookups hand
 * out shared pointers, so an object stays alive for a call in progress even after its handle is
 * removed.
 */
#include "platform/winpipe/objects.h"

#include <cerrno>
#include <chrono>
#include <map>

namespace winpipe {
namespace {

struct HandleTable {
  std::mutex mu;
  // Handles are never reused, so a closed one stays invalid.
  uintptr_t next = 4;  // the value of the next handle
  std::map<Handle, std::shared_ptr<Object>> objects;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

void EventObject::Set() {
  std::lock_guard lock(mu_);
  set_ = true;
  cv_.notify_all();
}

void EventObject::Reset() {
  std::lock_guard lock(mu_);
  set_ = false;
}

bool EventObject::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  auto is_set = [this] { return set_; };
  if (timeout_ms == kInfinite) {
    cv_.wait(lock, is_set);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set)) {
    return false;
  }
  // An auto-reset event is used up by the wait that sees it: Set wakes all waiters, but the first
  // to get the lock clears set_ and the others go back to waiting.
  if (!manual_reset_) set_ = false;
  return true;
}

void OverlappedState::Complete(uint32_t transferred, ErrorNumber err) {
  {
    std::lock_guard lock(mu);
    // The first completion wins; a later one changes neither the result nor the event.
    if (done) return;
    done = true;
    count = transferred;
    error = err;
    cv.notify_all();
  }
  // Signalled last, so a thread woken by the event finds the result in place.
  if (event) event->Set();
}

void OverlappedState::Wait() {
  std::unique_lock lock(mu);
  cv.wait(lock, [this] { return done; });
}

std::shared_ptr<OverlappedState> BeginOverlapped(Overlapped* overlapped) {
  auto state = std::make_shared<OverlappedState>();
  if (overlapped->event != kNoHandle) {
    state->event = Lookup<EventObject>(overlapped->event);
    if (!state->event) return nullptr;
    // A signal left over from an earlier operation would otherwise pass for this one's completion.
    state->event->Reset();
  }
  overlapped->internal = state;
  return state;
}

Handle AddHandle(std::shared_ptr<Object> object) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mu);
  Handle handle = reinterpret_cast<Handle>(table.next);
  table.next += 4;
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<Object> LookupHandle(Handle handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mu);
  auto it = table.objects.find(handle);
  return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> RemoveHandle(Handle handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mu);
  auto it = table.objects.find(handle);
  if (it == table.objects.end()) return nullptr;
  std::shared_ptr<Object> object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

ErrorNumber FromErrno(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
    // A Unix socket file with no listener behind it refuses connections, so it counts as absent.
    case ECONNREFUSED:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case EPIPE:
      return kErrorNoData;
    case ECONNRESET:
    case ENOTCONN:
      return kErrorBrokenPipe;
    case ENAMETOOLONG:
      return kErrorInvalidName;
    case EAGAIN:
      return kErrorPipeBusy;
    default:
      return kErrorInvalidParameter;
  }
}

}  // namespace winpipe
