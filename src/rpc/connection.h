// Connection keeps an RPC link to one peer usable across failures: it dials
// through a ConnectionTransport, builds a client and a server on every new
// transport, lets its handler authenticate and register on each, reconnects
// with back-off when a command finds the link down, and retries commands as
// long as the handler asks for it. Reconnecting is lazy: a reconnect starts
// when a command (or the first connect) needs the link.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backoff/backoff.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/event.h"
#include "rpc/client.h"
#include "rpc/log.h"
#include "rpc/protocol.h"
#include "rpc/random_timer.h"
#include "rpc/transport.h"

namespace rpc {

class Connection;

enum DisconnectStatus : int {
  PendingConnectAttempt = 1,  // a reconnect task runs already; the caller waits for it
  FirstConnectAttempt = 2,    // the first reconnect task of the Connection
  RepeatConnectAttempt = 3,   // any later one
};

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // Names the handler in the connection's log prefix.
  virtual std::string HandlerName() = 0;
  // After every successful dial, before the link counts as connected; an error
  // fails the attempt. `client` has no retries.
  virtual base::Error OnConnect(const base::Context& ctx, Connection& conn, GenericClient& client,
                                Server& server) = 0;
  // Before each wait between connect attempts.
  virtual void OnConnectError(const base::Error& err, base::Duration next_wait) = 0;
  // First thing in every reconnect task.
  virtual void OnDisconnected(const base::Context& ctx, DisconnectStatus status) = 0;
  // Before each wait between command attempts.
  virtual void OnDoCommandError(const base::Error& err, base::Duration next_wait) = 0;
  // After a command attempt that failed: true retries it after the command back-off.
  virtual bool ShouldRetry(std::string_view method, const base::Error& err) = 0;
  // After every connect attempt whose reconnect is still live, with its result.
  virtual bool ShouldRetryOnConnect(const base::Error& err) = 0;
};

// Where new transports come from.
class ConnectionTransport {
 public:
  virtual ~ConnectionTransport() = default;
  // Closes the connection dialled last.
  virtual void Close() = 0;
  // A new transport, staged: it becomes current at Finalize.
  virtual base::Result<std::shared_ptr<Transporter>> Dial(const base::Context& ctx) = 0;
  virtual void Finalize() = 0;
  // Whether the current transport is connected.
  virtual bool IsConnected() = 0;
};

using BackOffFactory = std::function<std::unique_ptr<backoff::BackOff>()>;

struct ConnectionOpts {
  LogTagsFromContext TagsFunc;
  std::vector<Protocol> Protocols;
  bool DontConnectNow = false;
  rpc::WrapErrorFunc WrapErrorFunc;
  BackOffFactory ReconnectBackoff;
  BackOffFactory CommandBackoff;
  base::Duration InitialReconnectBackoffWindow;
  // The clock of back-off waits and the random reconnect wait; the system's
  // when null.
  base::Clock* Clock = nullptr;
};

// The mark that makes a command end the random reconnect wait at once.
inline constexpr base::ContextKey<bool> kCtxFireNow{"CtxFireNow"};
base::Context WithFireNow(const base::Context& ctx);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Command = std::function<base::Error(GenericClient& client)>;

  // Cancels a running reconnect and waits for it.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits for the link, then runs `command` with the current client, retried
  // as the handler asks; a command that the link broke under (end-of-stream)
  // runs again once the link is back.
  base::Error DoCommand(const base::Context& ctx, std::string_view method, const Command& command);
  // A client whose calls run through DoCommand; it keeps the Connection.
  std::shared_ptr<GenericClient> GetClient();
  std::shared_ptr<Server> GetServer();
  bool IsConnected();
  // Cancels a running reconnect and closes the link; a later command
  // reconnects.
  void Shutdown();
  void FastForwardInitialBackoffTimer() { random_timer_.FireNow(); }

  // Starts the first connect in the background (the constructors below call it).
  void Start();

 private:
  struct Reconnect {
    base::Event done;
    base::Error outcome;  // read once `done` is set
  };

  // Made by NewConnectionWithTransport alone, whose connection may also be
  // let go of on its own reconnect task.
  Connection(std::shared_ptr<ConnectionHandler> handler, std::shared_ptr<ConnectionTransport> transport,
             std::shared_ptr<ErrorUnwrapper> unwrapper, std::shared_ptr<LogOutput> log, ConnectionOpts opts);

  friend std::shared_ptr<Connection> NewConnectionWithTransport(std::shared_ptr<ConnectionHandler>,
                                                                std::shared_ptr<ConnectionTransport>,
                                                                std::shared_ptr<ErrorUnwrapper>,
                                                                std::shared_ptr<LogOutput>, ConnectionOpts);
  // Deletes the connection, unless the last reference went on its reconnect
  // task (in a handler's callback, say): that task then cancels itself and,
  // once it no longer uses the connection, has a pool thread delete it.
  struct Deleter {
    void operator()(Connection* conn) const;
  };

  std::shared_ptr<Reconnect> GetReconnectLocked(DisconnectStatus* status);
  void RunReconnect(base::Context ctx, DisconnectStatus status, std::shared_ptr<Reconnect> reconnect);
  base::Error Connect(const base::Context& ctx);
  base::Error WaitForConnection(const base::Context& ctx);
  bool IsConnectedLocked();
  void Debug(const std::string& message);
  void Warning(const std::string& message);

  const std::shared_ptr<ConnectionHandler> handler_;
  const std::shared_ptr<ConnectionTransport> transport_;
  const std::shared_ptr<ErrorUnwrapper> unwrapper_;
  const std::shared_ptr<LogOutput> log_;
  const std::string log_prefix_;
  const ConnectionOpts opts_;
  base::Clock& clock_;
  CancellableRandomTimer random_timer_;

  std::mutex mu_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<Server> server_;
  std::shared_ptr<Reconnect> reconnect_;
  base::CancelFunc cancel_reconnect_;
  bool reconnect_started_ = false;
  std::thread reconnect_thread_;
  bool delete_when_reconnected_ = false;  // used by the reconnect task alone
};

std::shared_ptr<Connection> NewConnectionWithTransport(std::shared_ptr<ConnectionHandler> handler,
                                                       std::shared_ptr<ConnectionTransport> transport,
                                                       std::shared_ptr<ErrorUnwrapper> unwrapper,
                                                       std::shared_ptr<LogOutput> log, ConnectionOpts opts);

// A Connection over TLS to "host:port", verified against `root_certificates_pem`.
std::shared_ptr<Connection> NewTLSConnection(std::string address, std::optional<std::string> root_certificates_pem,
                                             std::shared_ptr<ErrorUnwrapper> unwrapper,
                                             std::shared_ptr<ConnectionHandler> handler,
                                             std::shared_ptr<LogFactory> log_factory, std::shared_ptr<LogOutput> log,
                                             ConnectionOpts opts);

}  // namespace rpc
