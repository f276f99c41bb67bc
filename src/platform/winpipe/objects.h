// Kernel objects of the stand-in: the handle table, events and the state of
// overlapped operations.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/winpipe/winpipe.h"

namespace winpipe {

// Anything a handle can name.
class Object {
 public:
  virtual ~Object() = default;
  // CloseHandle: stop what is under way; the object lives on while an
  // operation still refers to it.
  virtual void OnClose() {}
};

class EventObject : public Object {
 public:
  EventObject(bool manual_reset, bool initial_state)
      : manual_reset_(manual_reset), set_(initial_state) {}
  void Set();
  void Reset();
  // True when set within `timeout_ms` (kInfinite waits without bound).
  bool Wait(uint32_t timeout_ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const bool manual_reset_;
  bool set_;
};

struct OverlappedState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  uint32_t count = 0;
  ErrorNumber error = kErrorSuccess;
  std::shared_ptr<EventObject> event;

  // Records the outcome and sets the event; only the first call counts.
  void Complete(uint32_t transferred, ErrorNumber err);
  void Wait();
};

// Resets the overlapped record for a new operation: a fresh state bound to the
// record's event, which is reset. Null when the event handle is not an event.
std::shared_ptr<OverlappedState> BeginOverlapped(Overlapped* overlapped);

Handle AddHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(Handle handle);
std::shared_ptr<Object> RemoveHandle(Handle handle);

template <typename T>
std::shared_ptr<T> Lookup(Handle handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// The Windows number for an errno value.
ErrorNumber FromErrno(int err);

}  // namespace winpipe
