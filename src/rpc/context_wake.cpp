/*
 * Turns the end of a context into a readable eventfd, so that one poll can watch a descriptor and
 * the context together. The constructor registers the callback that writes to the eventfd, and the
 * destructor removes it.
 */
#include "rpc/context_wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/conn.h"

namespace rpc {

// Shared with the context's callback, which may run after the waiter is gone.
struct ContextWake::Fd {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

ContextWake::ContextWake(const base::Context& ctx) : ctx_(ctx), wake_(std::make_shared<Fd>()) {
  callback_ = ctx_.Done().OnSet([wake = wake_] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake->fd, &one, sizeof(one));
  });
}

ContextWake::~ContextWake() { ctx_.Done().RemoveCallback(callback_); }

base::Error ContextWake::Wait(int fd, short events) {
  if (wake_->fd < 0) return base::NetError("poll", "no eventfd");
  pollfd fds[2] = {{fd, events, 0}, {wake_->fd, POLLIN, 0}};
  for (;;) {
    if (base::Error err = ctx_.Err()) return err;
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::NetError("poll", std::strerror(errno));
    // Looked at first, so the context's end wins when both are ready. The eventfd is never read
    // and stays readable.
    if (fds[1].revents != 0) return ctx_.Err();
    if (fds[0].revents != 0) return {};
  }
}

}  // namespace rpc
