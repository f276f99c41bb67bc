/*
 * Keeps one RPC link usable by making connect attempts on a background thread while commands run
 * on their callers' threads. A command that finds the link down creates a Reconnect and its
 * thread, or waits on the one that is already pending. The task dials, lets the handler set up the
 * new link, swaps in the new client and server, and then publishes its outcome through an event.
 * mu_ guards the current client, the server and the reconnect state; it is not held during dials,
 * commands or handler callbacks.
 */
#include "rpc/connection.h"

#include <utility>

#include "backoff/retry.h"
#include "base/fatal.h"
#include "base/format.h"
#include "rpc/receiver.h"

namespace rpc {
namespace {

// Four random bytes, printed as eight hex digits, tell apart the log lines of connections whose
// handlers share a name.
std::string NewLogPrefix(const std::string& handler_name) {
  uint8_t bytes[4];
  SecureRandom(bytes);
  const uint32_t tag = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  return base::Format("CONN %s %08x", handler_name, tag);
}

// Exponential with a 10 s ceiling that never gives up.
BackOffFactory DefaultBackOff(base::Clock& clock) {
  // The clock is captured by reference and must outlive the factory. Each call builds a fresh
  // policy, so intervals grown in one retry loop do not carry over into the next.
  return [&clock] {
    auto policy = std::make_unique<backoff::ExponentialBackOff>(backoff::NewExponentialBackOff(clock));
    policy->MaxInterval = base::kSecond * 10;
    policy->MaxElapsedTime = base::Duration(0);
    return policy;
  };
}

ConnectionOpts WithDefaults(ConnectionOpts opts) {
  // The clock is settled first because the default back-offs below are built on it.
  if (opts.Clock == nullptr) opts.Clock = &base::SystemClock();
  if (!opts.ReconnectBackoff) opts.ReconnectBackoff = DefaultBackOff(*opts.Clock);
  if (!opts.CommandBackoff) opts.CommandBackoff = DefaultBackOff(*opts.Clock);
  return opts;
}

// Each attempt is given the client that is current at that moment, so a caller can keep this
// object across reconnects. The lambdas capture arguments by reference, which holds because
// DoCommand runs them before it returns.
class ConnectionClient : public GenericClient {
 public:
  explicit ConnectionClient(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  base::Error Call(const base::Context& ctx, std::string_view method, codec::ValueRef arg,
                   codec::TargetRef result) override {
    return conn_->DoCommand(ctx, method,
                            [&](GenericClient& client) { return client.Call(ctx, method, arg, result); });
  }
  base::Error Notify(const base::Context& ctx, std::string_view method, codec::ValueRef arg) override {
    return conn_->DoCommand(ctx, method, [&](GenericClient& client) { return client.Notify(ctx, method, arg); });
  }

 private:
  std::shared_ptr<Connection> conn_;
};

}  // namespace

base::Context WithFireNow(const base::Context& ctx) { return ctx.WithValue(kCtxFireNow, true); }

// Members are initialised in the order the header declares them: log_prefix_ reads handler_, and
// clock_ reads opts_ after its defaults are filled in. Reordering the declarations would break
// this.
Connection::Connection(std::shared_ptr<ConnectionHandler> handler, std::shared_ptr<ConnectionTransport> transport,
                       std::shared_ptr<ErrorUnwrapper> unwrapper, std::shared_ptr<LogOutput> log,
                       ConnectionOpts opts)
    : handler_(std::move(handler)),
      transport_(std::move(transport)),
      unwrapper_(std::move(unwrapper)),
      log_(std::move(log)),
      log_prefix_(NewLogPrefix(handler_->HandlerName())),
      opts_(WithDefaults(std::move(opts))),
      clock_(*opts_.Clock),
      random_timer_(clock_) {}

Connection::~Connection() {
  std::thread reconnect;
  {
    std::lock_guard lock(mu_);
    if (cancel_reconnect_) cancel_reconnect_();
    // The thread is moved out so that the join runs without mu_, which the task needs for its last
    // step.
    reconnect = std::move(reconnect_thread_);
  }
  if (!reconnect.joinable()) return;
  // The deleter hands a connection let go of on its reconnect task to
  // another thread, so this never joins itself.
  if (reconnect.get_id() == std::this_thread::get_id()) base::Fatal("a connection deleted on its own reconnect task");
  reconnect.join();
}

void Connection::Deleter::operator()(Connection* conn) const {
  {
    // A new task can get here before GetReconnectLocked has stored its thread. That method's
    // caller holds mu_ throughout, so taking the lock makes sure the id compared is the new
    // thread's.
    std::lock_guard lock(conn->mu_);
    if (conn->reconnect_thread_.get_id() == std::this_thread::get_id()) {
      if (conn->cancel_reconnect_) conn->cancel_reconnect_();
      conn->delete_when_reconnected_ = true;
      return;
    }
  }
  delete conn;
}

void Connection::Start() {
  if (opts_.DontConnectNow) return;
  std::lock_guard lock(mu_);
  DisconnectStatus status;
  GetReconnectLocked(&status);
}

void Connection::Debug(const std::string& message) { Logf(*log_, &LogOutput::Debug, "(%s) %s", log_prefix_, message); }

void Connection::Warning(const std::string& message) { Logf(*log_, &LogOutput::Warning, "(%s) %s", log_prefix_, message); }

std::shared_ptr<Connection::Reconnect> Connection::GetReconnectLocked(DisconnectStatus* status) {
  Debug("Connection: getReconnectChan");
  if (reconnect_) {
    *status = PendingConnectAttempt;
    return reconnect_;
  }
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  cancel_reconnect_ = cancel;
  reconnect_ = std::make_shared<Reconnect>();
  *status = reconnect_started_ ? RepeatConnectAttempt : FirstConnectAttempt;
  reconnect_started_ = true;
  // The previous task has left its last step by the time its reconnect was
  // forgotten; this only collects its thread.
  if (reconnect_thread_.joinable()) reconnect_thread_.join();
  // The task gets its own context, status and Reconnect, because the members they come from change
  // under mu_.
  reconnect_thread_ = std::thread([this, ctx = ctx, status = *status, reconnect = reconnect_] {
    RunReconnect(ctx, status, reconnect);
    if (!delete_when_reconnected_) return;
    // Let go of on this task: a pool thread deletes the connection, joining
    // this one. Should the pool refuse, the process is ending, and the
    // connection stays rather than go under its own task.
    (void)ServePool().Submit([this] { delete this; });
  });
  return reconnect_;
}

// Body of the reconnect thread. The outcome comes from an interrupted random wait, from the last
// connect attempt, or from the retry loop giving up.
void Connection::RunReconnect(base::Context ctx, DisconnectStatus status, std::shared_ptr<Reconnect> reconnect) {
  handler_->OnDisconnected(ctx, status);
  base::Error outcome;
  bool decided = false;
  if (status == RepeatConnectAttempt && opts_.InitialReconnectBackoffWindow != base::Duration(0)) {
    const base::Duration wait = random_timer_.Start(opts_.InitialReconnectBackoffWindow);
    Debug("starting random backoff: " + wait.String());
    if (base::Error err = random_timer_.Wait(ctx)) {
      outcome = err;
      decided = true;
    } else {
      Debug("backoff done!");
    }
  }
  if (!decided) {
    std::unique_ptr<backoff::BackOff> policy = opts_.ReconnectBackoff();
    base::Error gave_up = backoff::RetryNotifyWithContext(
        ctx,
        [&]() -> base::Error {
          base::Error err = Connect(ctx);
          // Once the context has ended, its error replaces the attempt's result, even a success.
          // Returning no error stops the loop without asking the handler.
          if (base::Error ended = ctx.Err()) {
            outcome = ended;
            return {};
          }
          // The handler is asked after a success too, but only an error can lead to another
          // attempt. An error it declines becomes the outcome and ends the loop.
          if (handler_->ShouldRetryOnConnect(err) && err) return err;
          outcome = err;
          return {};
        },
        *policy, [&](const base::Error& err, base::Duration wait) { handler_->OnConnectError(err, wait); }, clock_);
    // A retried attempt stores nothing in outcome, so when the loop itself gives up, its error has
    // to be stored here.
    if (gave_up) outcome = gave_up;
  }
  // Written before done is set, because waiters read it without a lock once the event fires.
  reconnect->outcome = outcome;
  std::lock_guard lock(mu_);
  reconnect->done.Set();
  // Forgotten under the same lock that set done: a woken command that finds the link down again
  // must get a new task, not this finished one.
  if (reconnect_ == reconnect) {
    reconnect_.reset();
    cancel_reconnect_ = nullptr;
  }
}

base::Error Connection::Connect(const base::Context& ctx) {
  Debug("Connection: dialing transport");
  base::Result<std::shared_ptr<Transporter>> transport = transport_->Dial(ctx);
  if (!transport.ok()) {
    Warning("Connection: error dialing transport: " + transport.error().Message());
    return transport.error();
  }
  auto client = std::make_shared<Client>(*transport, unwrapper_, opts_.TagsFunc);
  auto server = std::make_shared<Server>(*transport, opts_.WrapErrorFunc);
  for (const Protocol& protocol : opts_.Protocols) (void)server->Register(protocol);
  if (base::Error err = handler_->OnConnect(ctx, *this, *client, *server)) {
    Warning("Connection: error calling OnConnect handler: " + err.Message());
    return err;
  }
  // The old link's client and server hold its transport, which waits for
  // the requests it serves when it goes: never under the lock, which those
  // requests may need.
  std::shared_ptr<Client> old_client;
  std::shared_ptr<Server> old_server;
  {
    std::lock_guard lock(mu_);
    old_client = std::exchange(client_, std::move(client));
    old_server = std::exchange(server_, std::move(server));
    // Made current under the same lock as the swap, so that IsConnectedLocked cannot see the new
    // transport paired with the old client.
    transport_->Finalize();
  }
  Debug("Connection: connected");
  return {};
}

// client_ is replaced but never cleared once set, so DoCommand can dereference it after a
// successful wait.
bool Connection::IsConnectedLocked() { return transport_->IsConnected() && client_ != nullptr; }

bool Connection::IsConnected() {
  std::lock_guard lock(mu_);
  return IsConnectedLocked();
}

std::shared_ptr<Server> Connection::GetServer() {
  std::lock_guard lock(mu_);
  return server_;
}

std::shared_ptr<GenericClient> Connection::GetClient() {
  return std::make_shared<ConnectionClient>(shared_from_this());
}

// Cancels without waiting: the task reports the cancellation to its waiters itself.
void Connection::Shutdown() {
  std::lock_guard lock(mu_);
  if (cancel_reconnect_) cancel_reconnect_();
  if (transport_->IsConnected()) transport_->Close();
}

base::Error Connection::WaitForConnection(const base::Context& ctx) {
  std::shared_ptr<Reconnect> reconnect;
  DisconnectStatus status;
  {
    std::lock_guard lock(mu_);
    if (IsConnectedLocked()) return {};
    reconnect = GetReconnectLocked(&status);
  }
  Debug(base::Format("Connection: waitForConnection; status: %d", static_cast<int>(status)));
  // Index 0 is the reconnect's event; any other means that the caller's context ended. The
  // reconnect then goes on for other commands.
  if (base::WaitAny({&reconnect->done, &ctx.Done()}) != 0) return ctx.Err();
  return reconnect->outcome;
}

base::Error Connection::DoCommand(const base::Context& ctx, std::string_view method, const Command& command) {
  if (opts_.InitialReconnectBackoffWindow != base::Duration(0)) {
    if (const bool* fire = ctx.Value(kCtxFireNow); fire && *fire) random_timer_.FireNow();
  }
  // Each round waits for the link and starts a fresh command back-off. Only an end-of-stream left
  // after the retries leads to another round; success leaves kept empty and returns it.
  for (;;) {
    TARN_RETURN_IF_ERROR(WaitForConnection(ctx));
    std::unique_ptr<backoff::BackOff> policy = opts_.CommandBackoff();
    base::Error kept;
    base::Error gave_up = backoff::RetryNotifyWithContext(
        ctx,
        [&]() -> base::Error {
          std::shared_ptr<Client> client;
          {
            std::lock_guard lock(mu_);
            // Fetched for each attempt, so a retry uses the link current by then. The copy keeps
            // the client alive if a reconnect replaces it while the command runs.
            client = client_;
          }
          kept = command(*client);
          // kept outlives the loop, so an error the handler declines to retry still reaches the
          // caller although the loop sees success.
          if (kept && handler_->ShouldRetry(method, kept)) return kept;
          return {};
        },
        *policy, [&](const base::Error& err, base::Duration wait) { handler_->OnDoCommandError(err, wait); },
        clock_);
    if (gave_up) return gave_up;
    if (kept != base::EndOfStream()) return kept;
  }
}

std::shared_ptr<Connection> NewConnectionWithTransport(std::shared_ptr<ConnectionHandler> handler,
                                                       std::shared_ptr<ConnectionTransport> transport,
                                                       std::shared_ptr<ErrorUnwrapper> unwrapper,
                                                       std::shared_ptr<LogOutput> log, ConnectionOpts opts) {
  std::shared_ptr<Connection> conn(
      new Connection(std::move(handler), std::move(transport), std::move(unwrapper), std::move(log), std::move(opts)),
      Connection::Deleter());
  // Started only once the shared_ptr owns the connection, because a handler called from the task
  // may use GetClient, which needs shared_from_this.
  conn->Start();
  return conn;
}

}  // namespace rpc
