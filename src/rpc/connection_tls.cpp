/*
 * Dials TLS connections and hands out transports over them in two steps: a successful dial stages
 * a transport, and finalizing makes it the one whose state is reported. One mutex guards the
 * connection and both transport pointers.
 */
#include "rpc/connection_tls.h"

#include "rpc/tcp.h"
#include "rpc/tls.h"

namespace rpc {

// A connection's close fails only when its transport has closed it already.
void ConnectionTransportTLS::Close() {
  std::lock_guard lock(mu_);
  if (conn_) (void)conn_->Close();
}

base::Result<std::shared_ptr<Transporter>> ConnectionTransportTLS::Dial(const base::Context& ctx) {
  // An address without a port, such as "localhost", fails here before any dialling starts.
  TARN_RETURN_IF_ERROR(SplitHostPort(address_).error());
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<base::Conn> dialled, DialTLS(ctx, address_, root_certificates_pem_, kKeepAlive));
  std::shared_ptr<base::Conn> conn(std::move(dialled));
  // Taken only after the handshake, so a slow dial does not block the other methods. A failed dial
  // has returned by now and leaves the previous connection in place.
  std::lock_guard lock(mu_);
  if (conn_) (void)conn_->Close();
  conn_ = conn;
  staged_ = NewTransport(conn, log_factory_, wrap_error_);
  return staged_;
}

void ConnectionTransportTLS::Finalize() {
  std::lock_guard lock(mu_);
  // The move empties staged_, so a second call without a new dial would empty transport_ too.
  transport_ = std::move(staged_);
}

bool ConnectionTransportTLS::IsConnected() {
  std::lock_guard lock(mu_);
  return transport_ && transport_->IsConnected();
}

std::shared_ptr<Connection> NewTLSConnection(std::string address, std::optional<std::string> root_certificates_pem,
                                             std::shared_ptr<ErrorUnwrapper> unwrapper,
                                             std::shared_ptr<ConnectionHandler> handler,
                                             std::shared_ptr<LogFactory> log_factory, std::shared_ptr<LogOutput> log,
                                             ConnectionOpts opts) {
  auto transport = std::make_shared<ConnectionTransportTLS>(std::move(address), std::move(root_certificates_pem),
                                                            std::move(log_factory), opts.WrapErrorFunc);
  return NewConnectionWithTransport(std::move(handler), std::move(transport), std::move(unwrapper), std::move(log),
                                    std::move(opts));
}

}  // namespace rpc
