// The background thread on which overlapped operations complete. It starts
// with the first operation: a loop that was never given one runs no thread.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winpipe/objects.h"

namespace winpipe {

// One operation under way on a descriptor.
class PendingOp {
 public:
  PendingOp(std::shared_ptr<Object> owner, std::shared_ptr<OverlappedState> state)
      : owner_(std::move(owner)), state_(std::move(state)) {}
  virtual ~PendingOp() = default;

  // The descriptor and the poll events the operation waits for.
  virtual int fd() const = 0;
  virtual short events() const = 0;
  // Runs when the descriptor is ready; true once the operation has completed.
  virtual bool Progress() = 0;
  // Completes the operation as cancelled, with what it transferred so far.
  virtual void Abort() { state_->Complete(0, kErrorOperationAborted); }

  const Object* owner() const { return owner_.get(); }
  const OverlappedState* state() const { return state_.get(); }

 protected:
  OverlappedState& completion() { return *state_; }

 private:
  std::shared_ptr<Object> owner_;
  std::shared_ptr<OverlappedState> state_;
};

class IoLoop {
 public:
  // The process's loop, never destroyed.
  static IoLoop& Global();

  IoLoop();
  // Stops the thread; operations still under way complete as cancelled.
  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  void Add(std::shared_ptr<PendingOp> op);
  // Cancels the operation of `state` on `owner`, or every operation of
  // `owner` when `state` is null; false when none is under way.
  bool Cancel(const Object* owner, const OverlappedState* state);

 private:
  void Run();
  void Wake();
  // Cancelled ones are aborted at the top of the next round, never progressed.
  bool IsCancelled(const PendingOp* op);

  struct Entry {
    std::shared_ptr<PendingOp> op;
    bool cancel = false;
  };

  std::mutex mu_;
  std::vector<Entry> entries_;
  bool stopping_ = false;
  std::thread thread_;
  int wake_fd_;
};

}  // namespace winpipe
