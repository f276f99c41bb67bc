#include "libob/connmgr/serving_task.h"

namespace libob {

ServingTask::~ServingTask() { Stop(); }

void ServingTask::Start() {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] {
    id_.store(std::this_thread::get_id());
    for (;;) {
      base::Result<std::function<void()>> request = requests_.Receive(base::Context::Background());
      if (!request.ok()) return;  // closed and drained
      (*request)();
    }
  });
}

bool ServingTask::Post(std::function<void()> request) {
  Start();
  return requests_.Push(std::move(request));
}

void ServingTask::Stop() {
  std::thread thread;
  {
    // Closed under the lock that starts the thread: a request that got in
    // before the close has a thread to run it.
    std::lock_guard lock(mu_);
    started_ = true;
    requests_.Close();
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace libob
