/*
 * Turns a "host:port" address into a connected TCP socket. DialTCP splits the address, resolves it
 * to a list of endpoints, and tries them in the resolver's order until one connects or the context
 * ends. The context is passed to both slow steps: the wait for the lookup and the wait for each
 * pending connect. A failed attempt closes its own socket, so at most one descriptor is left, and
 * it goes to the returned SocketConn.
 */
#include "rpc/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/executor.h"
#include "base/hand_off.h"
#include "base/shared_pools.h"
#include "rpc/context_wake.h"

namespace rpc {
namespace {

// The socket options take whole seconds, so the period is cut down to them and held to at least 1:
// both 1500 ms and 200 ms give 1.
void SetKeepAlive(int fd, base::Duration period) {
  int on = 1;
  int seconds = static_cast<int>(std::max<int64_t>(1, period / base::kSecond));
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds));
}

// A copy of one addrinfo entry, so that it outlives freeaddrinfo. sockaddr_storage has room for an
// IPv4 or an IPv6 address.
struct Endpoint {
  int family;
  int socktype;
  int protocol;
  sockaddr_storage addr;
  socklen_t addr_len;
};

// Name lookups block without a context, so they run on an executor task that
// owns its inputs; a dial whose context ends stops waiting for it.
base::Result<std::vector<Endpoint>> Lookup(const base::Context& ctx, const std::string& host,
                                           const std::string& port) {
  static base::Executor& lookups = base::NewSharedPool();
  base::HandOff<std::vector<Endpoint>> result;
  // Everything is captured by copy because the task may still be running after Take has given up
  // and this call has returned.
  const bool queued = lookups.Submit([result, host, port] {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A null node without AI_PASSIVE resolves to the loopback address, so ":9" dials this machine.
    if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); rc != 0) {
      result.Put(base::NetError("dial", "lookup " + host + ": " + gai_strerror(rc)));
      return;
    }
    std::vector<Endpoint> endpoints;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      Endpoint e{ai->ai_family, ai->ai_socktype, ai->ai_protocol, {}, static_cast<socklen_t>(ai->ai_addrlen)};
      std::memcpy(&e.addr, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof(e.addr)));
      endpoints.push_back(e);
    }
    freeaddrinfo(found);
    result.Put(std::move(endpoints));
  });
  // No task will ever call Put in this case, so waiting in Take would last until the context
  // ended.
  if (!queued) return base::NetError("dial", "lookup " + host + ": the process is ending");
  return result.Take(ctx);
}

// One connect attempt on a non-blocking socket; the socket, or -1 with the
// reason in `err`.
int ConnectOne(const Endpoint& ai, ContextWake& wake, base::Error* err) {
  // Non-blocking, so that connect returns at once and the wait for it can end with the context.
  int fd = socket(ai.family, ai.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.protocol);
  if (fd < 0) {
    *err = base::NetError("dial", std::strerror(errno));
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&ai.addr), ai.addr_len) != 0) {
    if (errno != EINPROGRESS) {
      *err = base::NetError("dial", std::strerror(errno));
      close(fd);
      return -1;
    }
    if ((*err = wake.Wait(fd, POLLOUT))) {
      close(fd);
      return -1;
    }
    // Writable only means that the connect has finished. SO_ERROR tells how: 0 for success, or an
    // errno such as ECONNREFUSED.
    int so_error = 0;
    socklen_t size = sizeof(so_error);
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &size);
    if (so_error != 0) {
      *err = base::NetError("dial", std::strerror(so_error));
      close(fd);
      return -1;
    }
  }
  // Clears only O_NONBLOCK and keeps the other status flags, so the caller gets a blocking socket.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  const std::string text(address);
  std::string_view host, port;
  // In "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from index 1
  // and the port starts at index 6.
  if (address.starts_with('[')) {
    size_t end = address.find(']');
    if (end == std::string_view::npos) return AddrError("missing ']' in address", text);
    if (end + 1 == address.size()) return AddrError("missing port in address", text);
    if (address[end + 1] != ':') return AddrError("unexpected ']' in address", text);
    host = address.substr(1, end - 1);
    port = address.substr(end + 2);
  } else {
    // Splitting at the last colon leaves extra ones in the host, where they are caught: "a:b:c"
    // gives the host "a:b" and is refused, as is a bare "::1".
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return AddrError("missing port in address", text);
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return AddrError("too many colons in address", text);
  }
  if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos) {
    return AddrError("unexpected bracket in address", text);
  }
  return std::make_pair(std::string(host), std::string(port));
}

base::Result<std::unique_ptr<SocketConn>> DialTCP(const base::Context& ctx, std::string_view address,
                                                  base::Duration keep_alive) {
  TARN_ASSIGN_OR_RETURN(auto host_port, SplitHostPort(address));
  if (base::Error err = ctx.Err()) return err;
  TARN_ASSIGN_OR_RETURN(std::vector<Endpoint> endpoints, Lookup(ctx, host_port.first, host_port.second));
  ContextWake wake(ctx);
  // Reported as it stands when the lookup gives an empty list. Each failed attempt overwrites it,
  // so otherwise the last failure is returned.
  base::Error err = base::NetError("dial", "no address for " + std::string(address));
  int fd = -1;
  for (const Endpoint& endpoint : endpoints) {
    fd = ConnectOne(endpoint, wake, &err);
    if (fd >= 0 || ctx.Err()) break;
  }
  if (fd < 0) return err;
  SetKeepAlive(fd, keep_alive);
  // Frames go out whole as they are written; holding a small one back to
  // join it to the next only delays the peer's answer.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return std::make_unique<SocketConn>(fd);
}

}  // namespace rpc
