/*
 * Wraps a connected stream socket with blocking reads and three kinds of write: blocking,
 * immediate, and waiting until a context ends. All three go through one send loop, and a write cut
 * short can return both the bytes that went out and an error. Close only shuts the socket down,
 * while the destructor frees the descriptor unless Release gave it away.
 */
#include "rpc/socket_conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/context.h"
#include "base/format.h"
#include "rpc/context_wake.h"

namespace rpc {

std::optional<base::NetAddr> SocketAddress(int fd, bool peer) {
  sockaddr_storage storage = {};
  socklen_t size = sizeof(storage);
  sockaddr* addr = reinterpret_cast<sockaddr*>(&storage);
  // A failed lookup, such as the peer of an unconnected socket, gives no address and not an error.
  if ((peer ? getpeername(fd, addr, &size) : getsockname(fd, addr, &size)) != 0) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  switch (storage.ss_family) {
    case AF_INET: {
      auto* in = reinterpret_cast<sockaddr_in*>(addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
      return base::NetAddr{"tcp", base::Format("%s:%d", text, ntohs(in->sin_port))};
    }
    case AF_INET6: {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
      return base::NetAddr{"tcp", base::Format("[%s]:%d", text, ntohs(in6->sin6_port))};
    }
    case AF_UNIX: {
      auto* un = reinterpret_cast<sockaddr_un*>(addr);
      // The path is limited by the size the system reported, as it need not end in a zero byte. An
      // unnamed socket, such as one of a socket pair, reports no path bytes, so its length is 0
      // and its address empty.
      size_t length = size > offsetof(sockaddr_un, sun_path) ? size - offsetof(sockaddr_un, sun_path) : 0;
      return base::NetAddr{"unix", std::string(un->sun_path, strnlen(un->sun_path, length))};
    }
    default:
      return std::nullopt;
  }
}

SocketConn::SocketConn(int fd)
    : fd_(fd), local_(SocketAddress(fd, false)), remote_(SocketAddress(fd, true)) {}

SocketConn::~SocketConn() {
  if (fd_ >= 0) close(fd_);
}

int SocketConn::Release() { return std::exchange(fd_, -1); }

base::Result<size_t> SocketConn::Read(std::span<uint8_t> buffer) {
  for (;;) {
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n > 0) return static_cast<size_t>(n);
    // A read into an empty buffer also returns 0, which must not pass for the end of the stream.
    if (n == 0) return buffer.empty() ? base::Result<size_t>(size_t{0}) : base::EndOfStream();
    if (errno == EINTR) continue;
    if (closed_) return base::EndOfStream();
    return base::NetError("read", std::strerror(errno));
  }
}

base::Result<size_t> SocketConn::Write(std::span<const uint8_t> data) { return Send(data, 0); }

base::Result<size_t> SocketConn::TryWrite(std::span<const uint8_t> data) { return Send(data, MSG_DONTWAIT); }

base::Result<size_t> SocketConn::WriteUntil(const base::Context& ctx, std::span<const uint8_t> data) {
  // A context that cannot end needs no watching, so a plain blocking write does.
  if (!ctx.CanEnd()) return Write(data);
  // Data that fits at once goes out before any wake-up is set up.
  base::Result<size_t> first = TryWrite(data);
  if (!first.ok() || *first == data.size()) return first;
  size_t sent = *first;
  ContextWake wake(ctx);
  while (sent < data.size()) {
    if (base::Error err = wake.Wait(fd_, POLLOUT)) return base::Result<size_t>(sent, err);
    base::Result<size_t> n = TryWrite(data.subspan(sent));
    // The failed attempt may itself have sent some bytes; they are added so that the count covers
    // all that went out.
    if (!n.ok()) return base::Result<size_t>(sent + (n.has_value() ? *n : 0), n.error());
    sent += *n;
  }
  return sent;
}

base::Result<size_t> SocketConn::Send(std::span<const uint8_t> data, int flags) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
    // default would end the process.
    ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | flags);
    if (n < 0 && errno == EINTR) continue;
    // A full socket is not an error here: the caller gets the count so far, which may be 0.
    if (n < 0 && (flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      base::Error err = base::NetError("write", std::strerror(errno));
      return sent > 0 ? base::Result<size_t>(sent, err) : base::Result<size_t>(err);
    }
    sent += static_cast<size_t>(n);
  }
  return sent;
}

base::Error SocketConn::Close() {
  // The flag is set before the shutdown, so a Read that fails after it reports end-of-stream. A
  // second Close finds it set and returns an error.
  if (closed_.exchange(true)) return base::NetError("close", "use of closed network connection");
  // The descriptor stays open, so its number cannot be reused while another thread is still inside
  // a call on it.
  shutdown(fd_, SHUT_RDWR);
  return {};
}

base::Result<std::pair<std::unique_ptr<SocketConn>, std::unique_ptr<SocketConn>>> SocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return base::NetError("socketpair", std::strerror(errno));
  }
  return std::make_pair(std::make_unique<SocketConn>(fds[0]), std::make_unique<SocketConn>(fds[1]));
}

}  // namespace rpc
