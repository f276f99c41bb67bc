// BoundedQueue: a first-in first-out queue of at most `capacity` values between
// tasks. Send waits while it is full and Receive while it is empty; both stop
// waiting when their context ends. After Close, sends fail and receivers drain
// what is left, then get EndOfStream(). Readable() and Writable() let a task
// wait on a queue together with other sources through WaitAny.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>  // IWYU pragma: keep

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/fatal.h"
#include "base/notifier.h"
#include "base/result.h"

namespace base {

class QueueClosedError : public ErrorBase {
 public:
  std::string Message() const override { return "send on a closed queue"; }
};

// The shared value that sends on a closed queue give; compare it by identity.
const Error& QueueClosed();

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {
    if (capacity == 0) Fatal("a bounded queue needs room for at least one value");
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds `value`, waiting while the queue is full. Gives the context's error
  // when the context ends first, and QueueClosed() once the queue is closed;
  // the value is dropped in both cases.
  Error Send(const Context& ctx, T value) {
    for (;;) {
      Event room;
      switch (TryPush(value, &room)) {
        case Step::kDone: return {};
        case Step::kClosed: return QueueClosed();
        case Step::kWait: break;
      }
      if (WaitAny({&room, &ctx.Done()}) != 0) return ctx.Err();
    }
  }

  // Adds `value` when there is room; false (dropping it) when full or closed.
  bool TrySend(T value) { return TryPush(value, nullptr) == Step::kDone; }

  // The oldest value, waiting while the queue is empty. Gives EndOfStream()
  // once the queue is closed and drained, and the context's error when the
  // context ends first.
  Result<T> Receive(const Context& ctx) {
    for (;;) {
      Event ready;
      std::optional<T> value;
      switch (TryPop(&value, &ready)) {
        case Step::kDone: return std::move(*value);
        case Step::kClosed: return EndOfStream();
        case Step::kWait: break;
      }
      if (WaitAny({&ready, &ctx.Done()}) != 0) return ctx.Err();
    }
  }

  // The oldest value, or nothing when the queue is empty.
  std::optional<T> TryReceive() {
    std::optional<T> value;
    TryPop(&value, nullptr);
    return value;
  }

  // No more sends. Waiting senders get QueueClosed(); receivers drain the queue.
  void Close() {
    std::optional<Event> readers, writers;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      readers = readable_.Take();
      writers = writable_.Take();
    }
    Notifier::Wake(readers);
    Notifier::Wake(writers);
  }

  // Set once a value waits or the queue is closed. Another receiver may take
  // the value first, so follow it with TryReceive and wait again when empty.
  Event Readable() const {
    std::lock_guard lock(mu_);
    return !items_.empty() || closed_ ? ReadyEvent() : readable_.Next();
  }

  // Set once there is room or the queue is closed.
  Event Writable() const {
    std::lock_guard lock(mu_);
    return items_.size() < capacity_ || closed_ ? ReadyEvent() : writable_.Next();
  }

  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  enum class Step { kDone, kClosed, kWait };

  // One try under the lock. kWait leaves `value` alone and, when `wait` is
  // given, sets it to the event of the next change.
  Step TryPush(T& value, Event* wait) {
    std::optional<Event> wake;
    {
      std::lock_guard lock(mu_);
      if (closed_) return Step::kClosed;
      if (items_.size() >= capacity_) {
        if (wait) *wait = writable_.Next();
        return Step::kWait;
      }
      items_.push_back(std::move(value));
      wake = readable_.Take();
    }
    Notifier::Wake(wake);
    return Step::kDone;
  }

  Step TryPop(std::optional<T>* value, Event* wait) {
    std::optional<Event> wake;
    {
      std::lock_guard lock(mu_);
      if (items_.empty()) {
        if (closed_) return Step::kClosed;
        if (wait) *wait = readable_.Next();
        return Step::kWait;
      }
      value->emplace(std::move(items_.front()));
      items_.pop_front();
      wake = writable_.Take();
    }
    Notifier::Wake(wake);
    return Step::kDone;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::deque<T> items_;
  bool closed_ = false;
  mutable Notifier readable_;
  mutable Notifier writable_;
};

}  // namespace base
