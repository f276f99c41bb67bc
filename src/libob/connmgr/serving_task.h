// ServingTask: one thread that owns some state and handles requests for it one
// at a time, in arrival order, so that the state needs no lock. The thread
// starts with the first request: a task that was never asked starts none.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"
#include "base/hand_off.h"
#include "base/unbounded_queue.h"

namespace libob {

class ServingTask {
 public:
  ServingTask() = default;
  // Stops the thread if Stop has not.
  ~ServingTask();
  ServingTask(const ServingTask&) = delete;
  ServingTask& operator=(const ServingTask&) = delete;

  // Queues `request` and returns at once; false once stopped.
  bool Post(std::function<void()> request);
  // Runs `request` on the task and waits for its answer; none once stopped.
  template <typename T>
  std::optional<T> TryAsk(std::function<T()> request) {
    struct Answer {
      T value;
    };
    base::HandOff<Answer> answer;
    if (!Post([&request, answer] { answer.Put(Answer{request()}); })) return std::nullopt;
    return std::move(answer.Take(base::Context::Background())->value);
  }
  // The same for a task that must still run: asking a stopped one is a
  // programming error.
  template <typename T>
  T Ask(std::function<T()> request) {
    std::optional<T> answer = TryAsk<T>(std::move(request));
    if (!answer) base::Fatal("request of a stopped serving task");
    return std::move(*answer);
  }
  // Ends the thread after the requests already queued; later requests are
  // dropped. Must not be called from the task itself.
  void Stop();
  bool OnTask() const { return std::this_thread::get_id() == id_.load(); }

 private:
  // Starts the thread unless it runs or the task stopped.
  void Start();

  base::UnboundedQueue<std::function<void()>> requests_;
  std::mutex mu_;
  bool started_ = false;  // or stopped: no thread may start any more
  std::thread thread_;
  std::atomic<std::thread::id> id_;
};

}  // namespace libob
