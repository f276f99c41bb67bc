#include "libob/connmgr/serving_task.h"

namespace libob {

ServingTask::ServingTask() {
  thread_ = std::thread([this] {
    for (;;) {
      base::Result<std::function<void()>> request = requests_.Receive(base::Context::Background());
      if (!request.ok()) return;  // closed and drained
      (*request)();
    }
  });
}

ServingTask::~ServingTask() { Stop(); }

bool ServingTask::Post(std::function<void()> request) { return requests_.Push(std::move(request)); }

void ServingTask::Stop() {
  requests_.Close();
  if (thread_.joinable()) thread_.join();
}

}  // namespace libob
