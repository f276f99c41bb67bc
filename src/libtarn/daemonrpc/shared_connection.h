// The connection to the local service that the service client and the crypto
// client each keep: both dial through the environment, which hands both the
// same pipe, so closing a connection here never closes the pipe.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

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

// The handler a connection keeps for its owner. It does not keep the owner
// alive: the owner closes it before it goes, which waits for the callback
// under way, so that the owner (and the connection it holds) is never
// destroyed on the connection's own task. After Close the callbacks do
// nothing and connecting fails.
template <typename Owner>
class ownedHandler : public rpc::ConnectionHandler {
 public:
  ownedHandler(std::string name, Owner* owner) : name_(std::move(name)), owner_(owner) {}

  void Close() {
    std::unique_lock lock(mu_);
    owner_ = nullptr;
    idle_.wait(lock, [&] { return active_ == 0; });
  }

  std::string HandlerName() override { return name_; }
  base::Error OnConnect(const base::Context& ctx, rpc::Connection& conn, rpc::GenericClient& client,
                        rpc::Server& server) override {
    base::Error err = base::NewError(name_ + " is shut down");
    call([&](Owner& o) { err = o.OnConnect(ctx, conn, client, server); });
    return err;
  }
  void OnConnectError(const base::Error& err, base::Duration wait) override {
    call([&](Owner& o) { o.OnConnectError(err, wait); });
  }
  void OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status) override {
    call([&](Owner& o) { o.OnDisconnected(ctx, status); });
  }
  void OnDoCommandError(const base::Error& err, base::Duration wait) override {
    call([&](Owner& o) { o.OnDoCommandError(err, wait); });
  }
  bool ShouldRetry(std::string_view method, const base::Error& err) override {
    bool retry = false;
    call([&](Owner& o) { retry = o.ShouldRetry(method, err); });
    return retry;
  }
  bool ShouldRetryOnConnect(const base::Error& err) override {
    bool retry = false;
    call([&](Owner& o) { retry = o.ShouldRetryOnConnect(err); });
    return retry;
  }

 private:
  template <typename F>
  void call(F f) {
    Owner* owner;
    {
      std::lock_guard lock(mu_);
      owner = owner_;
      if (owner == nullptr) return;
      ++active_;
    }
    f(*owner);
    std::lock_guard lock(mu_);
    if (--active_ == 0) idle_.notify_all();
  }

  const std::string name_;
  std::mutex mu_;
  std::condition_variable idle_;
  Owner* owner_;
  int active_ = 0;
};

// Connects at once, reconnecting every 2 s of the registry's clock without
// end; served calls' errors go out as the client library's statuses. `obCtx`
// must outlive the connection.
std::shared_ptr<rpc::Connection> NewSharedOxbeamConnection(Context& obCtx, Config& config,
                                                           std::shared_ptr<rpc::ConnectionHandler> handler);

}  // namespace libtarn
