// What both remote server clients build their connections from: the options
// they share (the library's log tags and error wrapper, a constant reconnect
// back-off) and the connection's log output over a component logger.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "logger/logger.h"
#include "rpc/connection.h"
#include "rpc/log.h"

namespace libtarn {

// The handler a connection keeps: it forwards to its owner while the owner
// lives, so that the connection does not keep its owner alive.
template <typename Owner>
class forwardingHandler : public rpc::ConnectionHandler {
 public:
  forwardingHandler(std::string name, std::weak_ptr<Owner> owner) : name_(std::move(name)), owner_(std::move(owner)) {}

  std::string HandlerName() override { return name_; }
  base::Error OnConnect(const base::Context& ctx, rpc::Connection& conn, rpc::GenericClient& client,
                        rpc::Server& server) override {
    auto owner = owner_.lock();
    if (!owner) return base::NewError(name_ + " is gone");
    return owner->OnConnect(ctx, conn, client, server);
  }
  void OnConnectError(const base::Error& err, base::Duration wait) override {
    if (auto owner = owner_.lock()) owner->OnConnectError(err, wait);
  }
  void OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status) override {
    if (auto owner = owner_.lock()) owner->OnDisconnected(ctx, status);
  }
  void OnDoCommandError(const base::Error& err, base::Duration wait) override {
    if (auto owner = owner_.lock()) owner->OnDoCommandError(err, wait);
  }
  bool ShouldRetry(std::string_view method, const base::Error& err) override {
    auto owner = owner_.lock();
    return owner && owner->ShouldRetry(method, err);
  }
  bool ShouldRetryOnConnect(const base::Error& err) override {
    auto owner = owner_.lock();
    return owner && owner->ShouldRetryOnConnect(err);
  }

 private:
  const std::string name_;
  const std::weak_ptr<Owner> owner_;
};

// Log tags as call tags, the library's error wrapper for served calls, a
// reconnect back-off of `reconnectWait` that never gives up, the
// connection's default command back-off, and `clock` for the waits.
rpc::ConnectionOpts remoteConnectionOpts(base::Duration reconnectWait, base::Clock& clock);

std::shared_ptr<rpc::LogOutput> loggerLogOutput(std::shared_ptr<logger::Logger> log);

}  // namespace libtarn
