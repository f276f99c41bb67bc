// A transport turns one connection into a two-way RPC endpoint: either side
// may call, notify and serve. It owns the connection, a writer task, a receive
// loop (started on first use) and the served requests; it is never restarted.
//
// The receive loop runs on the served requests' pool. When it reads a request
// while no other runs and no more bytes have come, it hands the reading to
// another task of the pool and serves the request itself, so that the request
// waits for no hand-off and a slow handler still never delays reading. When the loop ends, the transport
// lets go of its served protocols, so that a handler holding a client of this
// same transport keeps it no longer than its connection lasts.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "base/conn.h"
#include "base/event.h"
#include "base/result.h"
#include "rpc/call_table.h"
#include "rpc/dispatch.h"
#include "rpc/framing.h"
#include "rpc/log.h"
#include "rpc/messages.h"
#include "rpc/protocol.h"
#include "rpc/protocol_table.h"
#include "rpc/receiver.h"
#include "rpc/writer.h"

namespace rpc {

struct TransportOptions {
  // Longer incoming frames end the transport.
  size_t max_frame_length = kDefaultMaxFrameLength;
  // Served requests that run at once; later ones wait their turn. Generous,
  // so that handlers that wait on one another do not starve.
  int max_served_requests = 1024;
};

class Transporter {
 public:
  // Use NewTransport.
  Transporter(std::shared_ptr<base::Conn> conn, std::shared_ptr<LogFactory> factory, WrapErrorFunc wrap_error,
              TransportOptions options);
  // Closes the transport, as Close does.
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
  // AlreadyRegisteredError for a name that is taken; end-of-stream once the
  // receive loop has ended.
  base::Error RegisterProtocol(Protocol protocol);
  // Closes the connection, which wakes the receive loop, and waits for the
  // loop and the served requests (cancelled first) to end, though others
  // still hold the transport. Never from a served request of its own.
  void Close();

 private:
  // The receive loop: reads until a request is to be served here (another
  // task then reads on) or until the loop ends.
  void ReadFrames();
  void EndLoop(const base::Error& err);
  void Stop(const base::Error& err);

  std::shared_ptr<base::Conn> conn_;
  std::shared_ptr<LogInterface> log_;
  const TransportOptions options_;
  ProtocolTable protocols_;
  CallTable calls_;
  std::shared_ptr<FrameWriter> writer_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<Receiver> receiver_;
  Packetizer packetizer_;  // used by the one task that reads

  std::atomic<bool> started_{false};
  base::Event loop_ended_;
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
