// Stream sockets as connections: TCP, and the socket pairs that tests and
// benchmarks run transports over.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "base/conn.h"

namespace rpc {

class SocketConn : public base::Conn {
 public:
  // Takes a connected stream socket.
  explicit SocketConn(int fd);
  ~SocketConn() override;

  base::Result<size_t> Read(std::span<uint8_t> buffer) override;
  base::Result<size_t> Write(std::span<const uint8_t> data) override;
  base::Result<size_t> TryWrite(std::span<const uint8_t> data) override;
  base::Result<size_t> WriteUntil(const base::Context& ctx, std::span<const uint8_t> data) override;
  // Shuts the socket down both ways, so a waiting Read returns; the descriptor
  // itself is closed with the object.
  base::Error Close() override;
  std::optional<base::NetAddr> LocalAddr() const override { return local_; }
  std::optional<base::NetAddr> RemoteAddr() const override { return remote_; }

  int fd() const { return fd_; }
  // Gives up the socket to the caller, who closes it.
  int Release();

 private:
  // Until all of `data` is sent, or with MSG_DONTWAIT until the socket is full.
  base::Result<size_t> Send(std::span<const uint8_t> data, int flags);

  int fd_;
  std::atomic<bool> closed_{false};
  std::optional<base::NetAddr> local_;
  std::optional<base::NetAddr> remote_;
};

// Two connected ends of a Unix-domain stream socket.
base::Result<std::pair<std::unique_ptr<SocketConn>, std::unique_ptr<SocketConn>>> SocketPair();

// The "network" and "address" of a socket's end, as the system names it.
std::optional<base::NetAddr> SocketAddress(int fd, bool peer);

}  // namespace rpc
