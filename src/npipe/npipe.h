// Named pipes as stream connections: a client end that waits for a free pipe
// instance, a listener that serves one client per instance, and connections
// whose reads and writes a deadline can interrupt.
//
// Both ends admit only a peer that runs as the same user.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/time.h"
#include "platform/wintypes/wintypes.h"

namespace npipe {

// A pipe's path, such as "\\.\pipe\NAME".
class PipeAddr {
 public:
  explicit PipeAddr(std::string path) : path_(std::move(path)) {}
  std::string Network() const { return "pipe"; }
  std::string String() const { return path_; }
  base::NetAddr AsNetAddr() const { return {Network(), path_}; }

 private:
  std::string path_;
};

// One end of a connected pipe.
class PipeConn : public base::Conn {
 public:
  PipeConn(wintypes::HANDLE handle, PipeAddr addr, base::Clock& clock)
      : handle_(handle), addr_(std::move(addr)), clock_(clock) {}
  ~PipeConn() override;

  // One transfer on the whole buffer. When the deadline passes first the
  // transfer is cancelled and its final count returned with the timeout error
  // "Pipe IO timed out waiting for '%s'", so no byte is lost or counted twice.
  base::Result<size_t> Read(std::span<uint8_t> buffer) override;
  base::Result<size_t> Write(std::span<const uint8_t> data) override;
  base::Error Close() override;
  std::optional<base::NetAddr> LocalAddr() const override { return addr_.AsNetAddr(); }
  std::optional<base::NetAddr> RemoteAddr() const override { return addr_.AsNetAddr(); }

  // A deadline is read when a transfer starts. None, or one that has passed
  // already, lets the transfer wait until it completes.
  base::Error SetDeadline(std::optional<base::Time> t);
  base::Error SetReadDeadline(std::optional<base::Time> t);
  base::Error SetWriteDeadline(std::optional<base::Time> t);

 private:
  wintypes::HANDLE handle_;
  PipeAddr addr_;
  base::Clock& clock_;
  std::mutex closed_mutex_;
  bool closed_ = false;
  std::mutex deadline_mutex_;
  std::optional<base::Time> read_deadline_;
  std::optional<base::Time> write_deadline_;
};

class PipeListener {
 public:
  PipeListener(PipeAddr addr, wintypes::HANDLE first_instance, base::Clock& clock)
      : addr_(std::move(addr)), handle_(first_instance), clock_(clock) {}
  ~PipeListener();

  // AcceptPipe, repeated while a client connected and left before it was seen.
  base::Result<std::unique_ptr<PipeConn>> Accept();
  // Waits for one client on a pipe instance; ErrClosed() when Close ends the wait.
  base::Result<std::unique_ptr<PipeConn>> AcceptPipe();
  base::Error Close();
  const PipeAddr& Addr() const { return addr_; }

 private:
  std::mutex mu_;
  PipeAddr addr_;
  wintypes::HANDLE handle_;
  bool closed_ = false;
  wintypes::HANDLE accept_handle_ = nullptr;
  base::Clock& clock_;
};

// Opens the client end of `address`, retrying while the pipe is missing or
// busy until `timeout` has passed; then "Timed out waiting for pipe '%s' to come
// available" (a timeout).
base::Result<std::unique_ptr<PipeConn>> DialTimeout(std::string_view address, base::Duration timeout,
                                                    base::Clock& clock = base::SystemClock());

// Creates the pipe's first instance; fails when the pipe exists.
base::Result<std::unique_ptr<PipeListener>> Listen(std::string_view address,
                                                   base::Clock& clock = base::SystemClock());

}  // namespace npipe
