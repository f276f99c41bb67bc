// UnboundedQueue: a first-in first-out queue between producers that must never
// wait and a consumer that does, such as the file-system change notifications.
// Receive, Close and Readable behave as those of BoundedQueue.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "base/bounded_queue.h"

namespace base {

template <typename T>
class UnboundedQueue {
 public:
  UnboundedQueue() = default;
  UnboundedQueue(const UnboundedQueue&) = delete;
  UnboundedQueue& operator=(const UnboundedQueue&) = delete;

  // Adds `value` without waiting; false (dropping it) once the queue is closed.
  bool Push(T value) { return queue_.TrySend(std::move(value)); }

  Result<T> Receive(const Context& ctx) { return queue_.Receive(ctx); }
  std::optional<T> TryReceive() { return queue_.TryReceive(); }
  void Close() { queue_.Close(); }
  Event Readable() const { return queue_.Readable(); }
  size_t Size() const { return queue_.Size(); }

 private:
  BoundedQueue<T> queue_{std::numeric_limits<size_t>::max()};
};

}  // namespace base
