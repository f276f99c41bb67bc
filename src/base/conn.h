// Conn: a two-way byte stream to a peer (a socket, a TLS session, a named
// pipe), as the RPC transport reads and writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace base {

class Context;

// An endpoint: the network's name ("tcp", "unix", "pipe") and the address text.
struct NetAddr {
  std::string network;
  std::string address;
};

// A network operation that failed ("read", "write", "dial" ...), with the
// system's reason.
class NetError : public ErrorBase {
 public:
  NetError(std::string op, std::string reason) : op_(std::move(op)), reason_(std::move(reason)) {}
  std::string Message() const override { return op_ + ": " + reason_; }
  const std::string& op() const { return op_; }

 private:
  std::string op_;
  std::string reason_;
};

class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at least one byte into a non-empty buffer; EndOfStream() once the
  // peer has closed its end.
  virtual Result<size_t> Read(std::span<uint8_t> buffer) = 0;
  // Writes all of `data`; a failure may carry the count that went out. Errors
  // of the stream itself are NetErrors.
  virtual Result<size_t> Write(std::span<const uint8_t> data) = 0;
  // Writes what the stream takes at once, without waiting: the count written,
  // zero when nothing fits now; a failure as Write gives it. Streams that cannot
  // write without waiting take nothing, and their bytes go through Write.
  virtual Result<size_t> TryWrite(std::span<const uint8_t>) { return size_t{0}; }
  // Writes `data`, waiting while the stream is full, unless `ctx` ends first:
  // the count written, with the context's error when it ended first. Streams
  // that cannot wait for a context write what TryWrite takes.
  virtual Result<size_t> WriteUntil(const Context&, std::span<const uint8_t> data) { return TryWrite(data); }
  // Closes the stream. A Read or Write waiting on another thread returns.
  // Closing a closed stream changes nothing and gives an error saying so.
  virtual Error Close() = 0;
  virtual std::optional<NetAddr> LocalAddr() const = 0;
  virtual std::optional<NetAddr> RemoteAddr() const = 0;
};

}  // namespace base
