#include "libtarn/init/interrupt.h"

#include <mutex>
#include <vector>

#include "platform/kernel32/console_ctrl.h"

namespace libtarn {
namespace {

struct Listeners {
  std::mutex mu;
  std::vector<std::weak_ptr<base::BoundedQueue<int>>> queues;
};

Listeners& State() {
  static auto* listeners = new Listeners;
  return *listeners;
}

kernel32::BOOL OnConsoleCtrl(kernel32::DWORD) {
  Listeners& l = State();
  std::lock_guard lock(l.mu);
  std::erase_if(l.queues, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : l.queues) {
    if (auto queue = weak.lock()) (void)queue->TrySend(1);  // full: one is pending already
  }
  return 1;
}

}  // namespace

base::Result<std::shared_ptr<base::BoundedQueue<int>>> notifyInterrupt() {
  static const bool installed = kernel32::SetConsoleCtrlHandler(OnConsoleCtrl, 1) != 0;
  if (!installed) return base::NewError("cannot watch for the console interrupt");
  auto queue = std::make_shared<base::BoundedQueue<int>>(1);
  Listeners& l = State();
  std::lock_guard lock(l.mu);
  l.queues.push_back(queue);
  return queue;
}

}  // namespace libtarn
