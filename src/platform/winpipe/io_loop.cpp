/*
 * Completes overlapped operations on one thread that polls their descriptors along with an
 * eventfd. Other threads only add entries or mark them cancelled under mu_ and then wake the poll;
 * the loop's thread progresses, aborts and erases them, until the destructor has joined it and
 * aborts what is left.
 */
#include "platform/winpipe/io_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/fatal.h"

namespace winpipe {

IoLoop& IoLoop::Global() {
  // Never destroyed: operations may complete while the process exits.
  static IoLoop* loop = new IoLoop;
  return *loop;
}

IoLoop::IoLoop() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) base::Fatal("winpipe: cannot make the I/O loop's eventfd");
}

IoLoop::~IoLoop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Joining comes before the aborts, so no Progress can be running when the remaining operations
  // are completed.
  Wake();
  if (thread_.joinable()) thread_.join();
  for (Entry& entry : entries_) entry.op->Abort();
  close(wake_fd_);
}

// The eventfd keeps its count until it is read, so a wake-up sent before poll starts is not lost.
void IoLoop::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof(one));
}

void IoLoop::Add(std::shared_ptr<PendingOp> op) {
  {
    std::lock_guard lock(mu_);
    entries_.push_back(Entry{std::move(op)});
    if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { Run(); });
  }
  Wake();
}

bool IoLoop::Cancel(const Object* owner, const OverlappedState* state) {
  bool found = false;
  {
    std::lock_guard lock(mu_);
    for (Entry& entry : entries_) {
      if (entry.op->owner() == owner && (state == nullptr || entry.op->state() == state)) {
        entry.cancel = true;
        found = true;
      }
    }
  }
  if (found) Wake();
  return found;
}

bool IoLoop::IsCancelled(const PendingOp* op) {
  std::lock_guard lock(mu_);
  for (const Entry& entry : entries_) {
    if (entry.op.get() == op) return entry.cancel;
  }
  // An operation no longer in the list has ended, so it must not be progressed.
  return true;
}

void IoLoop::Run() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<PendingOp>> polled;
  for (;;) {
    // Slot 0 is the eventfd, which is why polled[i - 1] belongs to fds[i].
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    polled.clear();
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      std::erase_if(entries_, [](Entry& entry) {
        if (entry.cancel) entry.op->Abort();
        return entry.cancel;
      });
      for (const Entry& entry : entries_) {
        fds.push_back(pollfd{entry.op->fd(), entry.op->events(), 0});
        polled.push_back(entry.op);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) base::Fatal("winpipe: poll failed");
    if (fds[0].revents != 0) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof(count));
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // Progress runs without mu_, so it does not hold up Add or Cancel; `polled` keeps the
      // operation alive meanwhile.
      if (fds[i].revents == 0 || IsCancelled(polled[i - 1].get()) || !polled[i - 1]->Progress()) continue;
      std::lock_guard lock(mu_);
      std::erase_if(entries_, [&](const Entry& entry) { return entry.op == polled[i - 1]; });
    }
  }
}

}  // namespace winpipe
