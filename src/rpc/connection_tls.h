// The TLS source of transports for a Connection.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/conn.h"
#include "rpc/connection.h"
#include "rpc/log.h"
#include "rpc/transport.h"

namespace rpc {

class ConnectionTransportTLS : public ConnectionTransport {
 public:
  ConnectionTransportTLS(std::string address, std::optional<std::string> root_certificates_pem,
                         std::shared_ptr<LogFactory> log_factory, WrapErrorFunc wrap_error)
      : address_(std::move(address)),
        root_certificates_pem_(std::move(root_certificates_pem)),
        log_factory_(std::move(log_factory)),
        wrap_error_(std::move(wrap_error)) {}

  void Close() override;
  // Dials TCP with 10 s keep-alive probes and completes a verified TLS
  // handshake; closes the connection dialled before and stages a transport
  // over the new one.
  base::Result<std::shared_ptr<Transporter>> Dial(const base::Context& ctx) override;
  void Finalize() override;
  bool IsConnected() override;

 private:
  const std::string address_;
  const std::optional<std::string> root_certificates_pem_;
  const std::shared_ptr<LogFactory> log_factory_;
  const WrapErrorFunc wrap_error_;
  std::mutex mu_;
  std::shared_ptr<Transporter> transport_;
  std::shared_ptr<Transporter> staged_;
  std::shared_ptr<base::Conn> conn_;
};

}  // namespace rpc
