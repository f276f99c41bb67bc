// What both remote server clients build their connections from: the options
// they share (the library's log tags and error wrapper, a constant reconnect
// back-off), the connection's log output over a component logger, and the
// slot that holds the current connection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/duration.h"
#include "base/rw_mutex.h"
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

// A TLS connection to `addr`, verified against the roots for it, that starts
// connecting as `opts` say.
std::shared_ptr<rpc::Connection> newRemoteTLSConnection(const std::string& addr,
                                                        std::shared_ptr<rpc::ErrorUnwrapper> unwrapper,
                                                        std::shared_ptr<rpc::ConnectionHandler> handler,
                                                        std::shared_ptr<rpc::LogFactory> logFactory,
                                                        std::shared_ptr<logger::Logger> log,
                                                        const rpc::ConnectionOpts& opts);

// The current connection of a remote client and the protocol client over its
// command path. Callers take the client under the read lock and use it after,
// so a call may still run on a connection that is being replaced.
template <typename Client>
class connectionSlot {
 public:
  // What close() took out; the caller drops it on its own task, never on the
  // connection's reconnect task.
  struct Closed {
    std::shared_ptr<rpc::Connection> conn;
    std::shared_ptr<Client> client;
  };

  // Shuts the current connection down and starts `make`'s; nothing once closed.
  template <typename Make>
  void replace(Make make) {
    base::WriteGuard lock(mu_);
    if (closed_) return;
    if (conn_) conn_->Shutdown();
    conn_ = make();
    client_ = std::make_shared<Client>(conn_->GetClient());
  }
  std::shared_ptr<Client> client() {
    base::ReadGuard lock(mu_);
    return client_;
  }
  std::shared_ptr<rpc::Connection> conn() {
    base::ReadGuard lock(mu_);
    return conn_;
  }
  // Shuts the connection down for good, then runs `alsoLocked` under the same
  // lock; none when it was closed before.
  template <typename Also>
  std::optional<Closed> close(Also alsoLocked) {
    base::WriteGuard lock(mu_);
    if (closed_) return std::nullopt;
    closed_ = true;
    Closed closed{std::exchange(conn_, nullptr), std::exchange(client_, nullptr)};
    if (closed.conn) closed.conn->Shutdown();
    alsoLocked();
    return closed;
  }

 private:
  base::RWMutex mu_;
  std::shared_ptr<rpc::Connection> conn_;  // guarded by mu_
  std::shared_ptr<Client> client_;         // guarded by mu_
  bool closed_ = false;                    // guarded by mu_
};

}  // namespace libtarn
