/*
 * Hands queued functions to a worker thread, with a wait group counting those not yet finished.
 * The mutex guards the queue pointer: callers that push share it, while launch and shutdown take
 * it exclusively. A null pointer means that no processor is taking work.
 */
#include "libfs/fs_notifications.h"

namespace libfs {

FSNotifications::~FSNotifications() {
  if (stop_) stop_();
  // The thread uses this object's members, so it must end before they are destroyed.
  if (processor_.joinable()) processor_.join();
}

void FSNotifications::LaunchProcessor(const base::Context& ctx) {
  base::WriteGuard guard(notificationMutex_);
  log_->Debug("Launching notifications channel");
  if (processor_.joinable()) return;  // one processor per object
  auto [child, cancel] = ctx.WithCancel();
  stop_ = std::move(cancel);
  notifications_ = std::make_shared<base::UnboundedQueue<Item>>();
  processor_ = std::thread(&FSNotifications::processNotifications, this, child, notifications_);
}

void FSNotifications::QueueNotification(Item fn) {
  base::ReadGuard guard(notificationMutex_);
  if (notifications_ == nullptr) {
    log_->Warning("Ignoring notification, no available channel");
    return;
  }
  // Counted before the push: otherwise the processor could call Done for an item not yet added.
  notificationGroup_.Add(1);
  if (!notifications_->Push(std::move(fn))) notificationGroup_.Done();  // closed meanwhile
}

void FSNotifications::NoteChange() {
  base::ReadGuard guard(notificationMutex_);
  if (notifications_ == nullptr) log_->Warning("Ignoring notification, no available channel");
}

base::Error FSNotifications::Wait(const base::Context& ctx) { return notificationGroup_.Wait(ctx); }

void FSNotifications::processNotifications(base::Context ctx,
                                           std::shared_ptr<base::UnboundedQueue<Item>> queue) {
  for (;;) {
    base::Result<Item> next = queue->Receive(ctx);
    if (!next.ok()) break;
    if (ctx.Err()) {  // stopped while this one waited: it is thrown away below
      log_->Warning("Throwing away notification after shutdown");
      notificationGroup_.Done();
      break;
    }
    if (*next) {
      (*next)();
    } else {
      log_->Warning("Got a bad notification function: %v", "<empty>");
    }
    notificationGroup_.Done();
  }
  {
    // Pushes hold the read side, so once this lock is held none is under way and later callers
    // find null. The drain below therefore sees every leftover item, and a Wait cannot hang on
    // one.
    base::WriteGuard guard(notificationMutex_);
    log_->Debug("Nilling notifications channel");
    notifications_ = nullptr;
  }
  queue->Close();
  while (queue->TryReceive().has_value()) {
    log_->Warning("Throwing away notification after shutdown");
    notificationGroup_.Done();
  }
}

}  // namespace libfs
