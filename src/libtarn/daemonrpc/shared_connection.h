// The connection to the local service that the service client and the crypto
// client each keep: both dial through the environment, which hands both the
// same pipe, so closing a connection here never closes the pipe.
#pragma once

#include <memory>
#include <mutex>

#include "rpc/connection.h"

namespace libtarn {

class Config;
class Context;

class SharedOxbeamTransport : public rpc::ConnectionTransport {
 public:
  explicit SharedOxbeamTransport(Context& obCtx) : obCtx_(obCtx) {}

  // The pipe stays with the environment for the other connection.
  void Close() override {}
  // The environment's socket, a remembered dial error cleared first.
  base::Result<std::shared_ptr<rpc::Transporter>> Dial(const base::Context& ctx) override;
  void Finalize() override;
  bool IsConnected() override;

 private:
  Context& obCtx_;
  std::mutex mutex_;
  std::shared_ptr<rpc::Transporter> transport_;
  std::shared_ptr<rpc::Transporter> stagedTransport_;
};

// Connects at once, reconnecting every 2 s without end; served calls'
// errors go out as the client library's statuses. `obCtx` must outlive the
// connection.
std::shared_ptr<rpc::Connection> NewSharedOxbeamConnection(Context& obCtx, Config& config,
                                                           std::shared_ptr<rpc::ConnectionHandler> handler);

}  // namespace libtarn
