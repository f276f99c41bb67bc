// Waiting on a descriptor until it is ready or a context ends, for dials and
// handshakes on non-blocking sockets.
#pragma once

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace rpc {

class ContextWake {
 public:
  explicit ContextWake(const base::Context& ctx);
  ~ContextWake();
  ContextWake(const ContextWake&) = delete;
  ContextWake& operator=(const ContextWake&) = delete;

  // Waits until `fd` has one of `events` (poll flags) or the context ends (then
  // gives its error).
  base::Error Wait(int fd, short events);

 private:
  struct Fd;
  const base::Context& ctx_;
  std::shared_ptr<Fd> wake_;
  uint64_t callback_ = 0;
};

}  // namespace rpc
