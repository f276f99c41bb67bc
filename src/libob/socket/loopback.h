// An in-process stand-in for the service's pipe: a listener that the service
// accepts on and that its client dials, giving two connected in-memory
// connections over which the RPC transport runs unchanged.
//
// Each direction is an unbuffered hand-over: a chunk passes only when one side
// writes while the other reads, so a writer waits for its reader.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"

namespace libob {

// The platform's invalid-argument error (EINVAL), "invalid argument": every
// failure of a loopback operation except the end of a stream.
class InvalidArgumentError : public base::ErrorBase {
 public:
  std::string Message() const override { return "invalid argument"; }
  int Errno() const;
};

struct LoopbackAddr {
  std::string Network() const { return "loopback"; }
  std::string String() const { return "0"; }
};

// One direction of a pair: byte chunks handed over whole, in the order written.
class ChunkChannel {
 public:
  // Waits until a reader takes the chunk; InvalidArgumentError when either
  // end has closed before it was taken.
  base::Error Send(std::vector<uint8_t> chunk);
  // The next chunk; none once either end has closed.
  std::optional<std::vector<uint8_t>> Receive();
  // Ends the channel: pending and later sends fail, reads come to their end.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::optional<std::vector<uint8_t>> slot_;
};

class LoopbackConn : public base::Conn {
 public:
  LoopbackConn(std::shared_ptr<ChunkChannel> out, std::shared_ptr<ChunkChannel> in)
      : out_(std::move(out)), in_(std::move(in)) {}
  ~LoopbackConn() override;

  // What is left from the last chunk, without waiting; else the next chunk.
  // End of stream once the partner has closed (or this side has).
  base::Result<size_t> Read(std::span<uint8_t> buffer) override;
  // Hands a copy of `data` to the partner as one chunk and waits for it to
  // be taken. InvalidArgumentError when this side is closed, or when a side
  // closes before the partner has taken the chunk.
  base::Result<size_t> Write(std::span<const uint8_t> data) override;
  // InvalidArgumentError when already closed. Ends both directions, so that
  // a read or write waiting on either side returns.
  base::Error Close() override;
  // A loopback connection has no address.
  std::optional<base::NetAddr> LocalAddr() const override { return std::nullopt; }
  std::optional<base::NetAddr> RemoteAddr() const override { return std::nullopt; }
  // Deadlines are accepted and have no effect.
  base::Error SetDeadline(std::optional<base::Time>) { return {}; }
  base::Error SetReadDeadline(std::optional<base::Time>) { return {}; }
  base::Error SetWriteDeadline(std::optional<base::Time>) { return {}; }

 private:
  std::mutex w_mutex_;  // one write at a time
  std::mutex closed_mutex_;
  bool is_closed_ = false;
  std::shared_ptr<ChunkChannel> out_;
  std::mutex r_mutex_;  // one read at a time; guards buf_
  std::shared_ptr<ChunkChannel> in_;
  std::vector<uint8_t> buf_;
};

// The two connected ends of a new pair.
std::pair<std::shared_ptr<LoopbackConn>, std::shared_ptr<LoopbackConn>> NewLoopbackPair();

class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Makes a pair, waits until an Accept takes one end and returns the other.
  // InvalidArgumentError when the listener is closed, also while waiting.
  base::Result<std::shared_ptr<base::Conn>> Dial();
  // Waits for a dialled connection; InvalidArgumentError once closed.
  base::Result<std::shared_ptr<base::Conn>> Accept();
  // Wakes every waiting Accept and Dial; InvalidArgumentError when closed already.
  base::Error Close();
  LoopbackAddr Addr() const { return {}; }

 private:
  std::mutex dial_mutex_;  // one dial at a time
  std::mutex mu_;
  std::condition_variable cv_;
  bool is_closed_ = false;
  std::shared_ptr<LoopbackConn> pending_;  // dialled, not yet accepted
};

}  // namespace libob
