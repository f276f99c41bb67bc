// A transport turns one connection into a two-way RPC endpoint: either side
// may call, notify and serve. It owns the connection, a writer task, a receive
// loop (started on first use) and the served requests; it is never restarted.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "base/conn.h"
#include "base/event.h"
#include "base/result.h"
#include "rpc/call_table.h"
#include "rpc/dispatch.h"
#include "rpc/framing.h"
#include "rpc/log.h"
#include "rpc/protocol.h"
#include "rpc/protocol_table.h"
#include "rpc/receiver.h"
#include "rpc/writer.h"

namespace rpc {

struct TransportOptions {
  // Longer incoming frames end the transport.
  size_t max_frame_length = kDefaultMaxFrameLength;
};

class Transporter {
 public:
  // Use NewTransport.
  Transporter(std::shared_ptr<base::Conn> conn, std::shared_ptr<LogFactory> factory, WrapErrorFunc wrap_error,
              TransportOptions options);
  // Closes the connection and waits for the transport's own tasks.
  ~Transporter();
  Transporter(const Transporter&) = delete;
  Transporter& operator=(const Transporter&) = delete;

  // True until the receive loop has ended (also before it ever started).
  bool IsConnected() const { return !stop_.IsSet(); }
  // Set when the transport stops.
  const base::Event& Done() const { return stop_; }
  // What ended the receive loop, once it has ended.
  base::Error Err() const;
  // End-of-stream once the transport has stopped.
  base::Result<std::shared_ptr<Dispatcher>> GetDispatcher() const;
  base::Result<std::shared_ptr<Receiver>> GetReceiver() const;
  // Starts the receive loop unless it runs already; the stop event.
  const base::Event& ReceiveFrames();
  // AlreadyRegisteredError for a name that is taken.
  base::Error RegisterProtocol(Protocol protocol);

 private:
  void ReceiveLoop();
  void Stop(const base::Error& err);

  std::shared_ptr<base::Conn> conn_;
  std::shared_ptr<LogInterface> log_;
  const TransportOptions options_;
  ProtocolTable protocols_;
  CallTable calls_;
  std::shared_ptr<FrameWriter> writer_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<Receiver> receiver_;

  std::atomic<bool> started_{false};
  std::thread receive_thread_;
  mutable std::mutex mu_;
  base::Error stop_err_;
  base::Event stop_;
};

// A transport over `conn`. Without a factory, trace lines go to standard
// error (arguments and results only when asked for); `wrap_error` is used for
// requests that cannot be routed.
std::shared_ptr<Transporter> NewTransport(std::shared_ptr<base::Conn> conn,
                                          std::shared_ptr<LogFactory> factory = nullptr,
                                          WrapErrorFunc wrap_error = nullptr, TransportOptions options = {});

}  // namespace rpc
