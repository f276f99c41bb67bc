#include "rpc/transport.h"

#include "rpc/errors.h"
#include "rpc/messages.h"

namespace rpc {
namespace {

// The errors after which reading goes on.
bool KeepsReading(const base::Error& err) {
  const base::Error inner = unboxRPCError(err);
  return !inner || base::isType<ProtocolNotFoundError>(inner) || base::isType<MethodNotFoundError>(inner) ||
         base::isType<CallNotFoundError>(inner);
}

// The errors with which a message still goes to the receiver.
bool IsRoutable(const base::Error& err) {
  const base::Error inner = unboxRPCError(err);
  return !inner || base::isType<ProtocolNotFoundError>(inner) || base::isType<MethodNotFoundError>(inner);
}

}  // namespace

std::shared_ptr<Transporter> NewTransport(std::shared_ptr<base::Conn> conn, std::shared_ptr<LogFactory> factory,
                                          WrapErrorFunc wrap_error, TransportOptions options) {
  return std::make_shared<Transporter>(std::move(conn), std::move(factory), std::move(wrap_error), options);
}

Transporter::Transporter(std::shared_ptr<base::Conn> conn, std::shared_ptr<LogFactory> factory,
                         WrapErrorFunc wrap_error, TransportOptions options)
    : conn_(std::move(conn)),
      log_((factory ? factory : DefaultLogFactory())->NewLog(conn_->RemoteAddr())),
      options_(options),
      protocols_(std::move(wrap_error)),
      writer_(std::make_shared<FrameWriter>(conn_)),
      dispatcher_(std::make_shared<Dispatcher>(writer_, calls_, log_)),
      receiver_(std::make_shared<Receiver>(writer_, protocols_, log_, options.max_served_requests)),
      packetizer_(*conn_, protocols_, calls_, options_.max_frame_length) {}

Transporter::~Transporter() { Close(); }

void Transporter::Close() {
  if (started_.exchange(true)) {
    (void)conn_->Close();  // the loop's own end may have closed it first
    base::WaitAny({&loop_ended_});
  } else {
    EndLoop(base::EndOfStream());  // a loop never started ends here
  }
  // The stop cancelled the served requests; what they use goes with the
  // transport's owner, so none may outlive it.
  receiver_->WaitForServed();
}

base::Error Transporter::Err() const {
  std::lock_guard lock(mu_);
  return stop_err_;
}

base::Result<std::shared_ptr<Dispatcher>> Transporter::GetDispatcher() const {
  if (stop_.IsSet()) return base::EndOfStream();
  return dispatcher_;
}

base::Result<std::shared_ptr<Receiver>> Transporter::GetReceiver() const {
  if (stop_.IsSet()) return base::EndOfStream();
  return receiver_;
}

const base::Event& Transporter::ReceiveFrames() {
  // Every call comes here: a look before the exchange keeps them from
  // writing the flag.
  if (started_.load() || started_.exchange(true)) return stop_;
  if (!ServePool().Submit([this] { ReadFrames(); })) EndLoop(base::EndOfStream());
  return stop_;
}

base::Error Transporter::RegisterProtocol(Protocol protocol) {
  return protocols_.RegisterProtocol(std::move(protocol));
}

void Transporter::ReadFrames() {
  base::Error err;
  do {
    auto [message, next] = packetizer_.NextFrame();
    err = next;
    if (!message || !IsRoutable(err)) continue;
    // With more frames come already, reading on at once beats serving here.
    std::optional<Receiver::Request> here;
    // A reply nobody waits for is logged by the receiver and ends nothing.
    (void)receiver_->Receive(std::move(message), packetizer_.HasMore() ? nullptr : &here);
    if (!here) continue;
    // This transport may be gone once another task reads on.
    std::shared_ptr<Receiver> receiver = receiver_;
    const bool handed_on = ServePool().Submit([this] { ReadFrames(); });
    receiver->Run(std::move(*here));
    if (handed_on) return;
  } while (KeepsReading(err));
  EndLoop(err);
}

void Transporter::EndLoop(const base::Error& err) {
  // Served protocols may hold clients of this transport: dropping them breaks
  // that cycle, and may end the transport, so they go last.
  std::vector<std::shared_ptr<const Protocol>> protocols = protocols_.Close();
  Stop(err);
  base::Event ended = loop_ended_;  // the transport may go once it is set
  ended.Set();
}

void Transporter::Stop(const base::Error& err) {
  log_->TransportError(err);
  {
    std::lock_guard lock(mu_);
    stop_err_ = err;
  }
  stop_.Set();
  dispatcher_->Close();
  receiver_->Close();
  writer_->Close();
  // Often closed already (by a failed write, or by the destructor to end the
  // receive loop); the stop is logged above with the error that caused it.
  (void)conn_->Close();
  base::WaitAny({&writer_->Close()});
}

}  // namespace rpc
