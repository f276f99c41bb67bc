// FSNotifications runs the work that observers of the file system hand over on
// one thread of its own, in the order queued, and lets a caller wait until
// everything queued so far has run. QueueNotification never blocks and may be
// called from any thread. The processor runs from LaunchProcessor until its
// context ends or the object is destroyed; work queued outside that time is
// dropped with a warning.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/context.h"
#include "base/rw_mutex.h"
#include "base/unbounded_queue.h"
#include "logger/logger.h"
#include "tarnsync/repeated_wait_group.h"

namespace libfs {

class FSNotifications {
 public:
  using Item = std::function<void()>;

  explicit FSNotifications(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}
  ~FSNotifications();
  FSNotifications(const FSNotifications&) = delete;
  FSNotifications& operator=(const FSNotifications&) = delete;

  void LaunchProcessor(const base::Context& ctx);
  void QueueNotification(Item fn);
  // A change with nothing to run: as QueueNotification of a function that
  // does nothing, but nothing is handed to the processor. A Wait still waits
  // for everything queued before.
  void NoteChange();
  // Returns once every item queued so far has finished (or been thrown away),
  // or with the context's error.
  base::Error Wait(const base::Context& ctx);

 private:
  void processNotifications(base::Context ctx, std::shared_ptr<base::UnboundedQueue<Item>> queue);

  std::shared_ptr<logger::Logger> log_;
  std::shared_ptr<base::UnboundedQueue<Item>> notifications_;
  tarnsync::RepeatedWaitGroup notificationGroup_;
  base::RWMutex notificationMutex_;
  base::CancelFunc stop_;
  std::thread processor_;
};

}  // namespace libfs
