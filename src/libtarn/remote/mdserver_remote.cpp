// The connection of MDServerRemote: construction, the handler callbacks,
// authentication and its renewal, pings and the server's clock, shutdown.
#include "libtarn/remote/mdserver_remote.h"

#include <utility>

#include "libob/errors/prompt_errors.h"
#include "libtarn/errors/errors.h"
#include "libtarn/remote/remote_connection.h"
#include "libtarn/service/current_status.h"
#include "libtarn/util/version.h"
#include "protocol/oxbeam1/time_conv.h"
#include "rpc/errors.h"
#include "rpc/tcp.h"
#include "tarnmd/server_error_unwrapper.h"
#include "tarnmd/server_errors.h"

namespace libtarn {

// The served update protocol; it forwards to the client while the client lives.
class MDServerRemote::updateServer : public oxbeam1::MetadataUpdateInterface {
 public:
  // Weak because the client holds this object in updateServer_; a strong pointer back would make a
  // cycle and the client would never be destroyed.
  explicit updateServer(std::weak_ptr<MDServerRemote> owner) : owner_(std::move(owner)) {}

  base::Error FolderNeedsRekey(const base::Context& ctx, const oxbeam1::FolderNeedsRekeyArg& arg) override {
    // The locked pointer keeps the client alive until the forwarded call returns. Once the client
    // is gone, the update is dropped and the server is told of no error.
    auto owner = owner_.lock();
    return owner ? owner->FolderNeedsRekey(ctx, arg) : base::Error();
  }
  base::Error FoldersNeedRekey(const base::Context& ctx,
                               const base::List<oxbeam1::RekeyRequest>& requests) override {
    auto owner = owner_.lock();
    return owner ? owner->FoldersNeedRekey(ctx, requests) : base::Error();
  }
  base::Error MetadataUpdate(const base::Context& ctx, const oxbeam1::MetadataUpdateArg& arg) override {
    auto owner = owner_.lock();
    return owner ? owner->MetadataUpdate(ctx, arg) : base::Error();
  }

 private:
  std::weak_ptr<MDServerRemote> owner_;
};

namespace {

// OnConnect sends this with START and OnDisconnected with ERROR, the latter only when a reconnect
// will follow.
oxbeam1::FSNotification connectionNotification(oxbeam1::FSStatusCode code) {
  oxbeam1::FSNotification n;
  n.NotificationType = oxbeam1::FSNotificationType::CONNECTION;
  n.StatusCode = code;
  return n;
}

// A client over a transport-bound generic client that the caller keeps alive.
oxbeam1::MetadataClient borrowedClient(rpc::GenericClient& client) {
  // The aliasing constructor with an empty owner gives a pointer that counts nothing and deletes
  // nothing. The result must not outlive the client passed in, so it is for use within one
  // callback.
  return oxbeam1::MetadataClient(std::shared_ptr<rpc::GenericClient>(std::shared_ptr<void>(), &client));
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here, so
// config_, clock_ and log_ must stay declared ahead of the members built from them. Nothing may
// connect yet: weak_from_this is empty until a shared_ptr owns the object, which is why start is
// separate.
MDServerRemote::MDServerRemote(std::shared_ptr<mdServerRemoteConfig> config, std::string mdSrvAddr,
                               std::shared_ptr<rpc::LogFactory> rpcLogFactory)
    : config_(std::move(config)),
      clock_(config_->Clock()),
      codec_(config_->Codec()),
      log_(config_->MakeLogger("")),
      deferLog_(log_.CloneWithAddedDepth(1)),
      mdSrvAddr_(std::move(mdSrvAddr)),
      connOpts_(remoteConnectionOpts(kMDServerReconnectBackoff, *clock_)),
      rpcLogFactory_(std::move(rpcLogFactory)),
      pinger_(std::string(kMDServerRemoteName), [this](const base::Context& ctx) { pingOnce(ctx); },
              kMDServerPingTimeout, log_.get(), *clock_) {
  connOpts_.InitialReconnectBackoffWindow = kMDServerInitialReconnectWindow;
  // The token gets a plain pointer to this object and calls RefreshAuthToken through it, so it has
  // to be shut down before the object goes.
  authToken_ = tarncrypto::NewAuthToken(config_->Signer(), std::string(kMDServerTokenType), kMDServerTokenExpireIn,
                                        std::string(kMDServerClientName), VersionString(), this, *clock_);
}

// Does nothing more if Shutdown already ran. Otherwise it joins the rekey thread, whose
// destruction while joinable would end the process.
MDServerRemote::~MDServerRemote() { Shutdown(); }

// Call once, after a shared_ptr owns the object. The handler and the update server must exist
// before the connection, since connecting uses the first and OnConnect registers the second.
void MDServerRemote::start() {
  handler_ = std::make_shared<forwardingHandler<MDServerRemote>>(std::string(kMDServerRemoteName), weak_from_this());
  updateServer_ = std::make_shared<updateServer>(weak_from_this());
  resetRekeyTimer();
  initNewConnection();
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  rekeyCancel_ = cancel;
  // The thread holds a plain pointer to this object, which is sound because Shutdown cancels and
  // joins it. In single-op mode there is no thread and the join is skipped.
  if (!singleOp()) rekeyChecker_ = std::thread([this, ctx = ctx] { backgroundRekeyChecker(ctx); });
}

std::shared_ptr<MDServerRemote> NewMDServerRemote(std::shared_ptr<mdServerRemoteConfig> config,
                                                  std::string mdSrvAddr,
                                                  std::shared_ptr<rpc::LogFactory> rpcLogFactory) {
  auto server = std::make_shared<MDServerRemote>(std::move(config), std::move(mdSrvAddr), std::move(rpcLogFactory));
  server->start();
  return server;
}

bool MDServerRemote::singleOp() const { return config_->Mode() == InitMode::SingleOp; }

// Used for the first connection and again when a ping times out or the server cannot be reached.
// Each connection gets its own unwrapper and logger but shares the handler, so callbacks keep
// arriving at this object.
void MDServerRemote::initNewConnection() {
  connection_.replace([this] {
    return newRemoteTLSConnection(mdSrvAddr_, std::make_shared<tarnmd::ServerErrorUnwrapper>(), handler_,
                                  rpcLogFactory_, config_->MakeLogger(""), connOpts_);
  });
}

// May return null, so callers check before use. They hold the shared pointer for the whole call,
// which keeps the client alive if the connection is replaced meanwhile.
std::shared_ptr<oxbeam1::MetadataClient> MDServerRemote::getClient() { return connection_.client(); }

std::shared_ptr<rpc::Connection> MDServerRemote::getConn() { return connection_.conn(); }

bool MDServerRemote::getIsAuthenticated() {
  std::lock_guard lock(authenticatedMtx_);
  return isAuthenticated_;
}

void MDServerRemote::setIsAuthenticated(bool isAuthenticated) {
  std::lock_guard lock(authenticatedMtx_);
  isAuthenticated_ = isAuthenticated;
}

// Finding the protocol already registered counts as success, so OnConnect may meet the same server
// object twice. Any other error fails the connect.
base::Error MDServerRemote::registerUpdateProtocol(rpc::Server& server) {
  base::Error err = server.Register(oxbeam1::MetadataUpdateProtocol(updateServer_));
  if (err && !base::isType<rpc::AlreadyRegisteredError>(err)) return err;
  return {};
}

base::Error MDServerRemote::OnConnect(const base::Context& ctx, rpc::Connection&, rpc::GenericClient& client,
                                      rpc::Server& server) {
  log_->CDebugf(ctx, "OnConnect called with a new connection");
  // Comes before authentication, which can ask the server for folders to rekey, so that the
  // handlers for its updates are in place by then.
  TARN_RETURN_IF_ERROR(registerUpdateProtocol(server));
  oxbeam1::MetadataClient md = borrowedClient(client);
  auto [interval, err] = resetAuth(ctx, md);
  if (err) {
    // Being logged out is no failure: the connection stays up anonymously and is pinged at the
    // logged-out interval. Any other error is returned and fails this connect.
    if (!base::causeIs<NoCurrentSessionError>(err)) return err;
    log_->CDebugf(ctx, "Logged-out user");
  }
  config_->PushConnectionStatusChange(std::string(kMDServerStatusService), base::Error());
  // Pings start only once the connect has succeeded; OnConnectError and OnDisconnected stop them
  // again.
  pinger_.resetTicker(interval);
  config_->Notify(ctx, connectionNotification(oxbeam1::FSStatusCode::START));
  return {};
}

// Returns the ping interval in seconds together with the error. Success gives the server's
// interval, a failed session lookup gives the logged-out interval with its error, and a failure in
// the challenge, signing or authentication gives 0 with its error.
std::pair<int, base::Error> MDServerRemote::resetAuth(const base::Context& parent, oxbeam1::MetadataClient& client) {
  // Marks whatever runs under this context, so that a RefreshAuthToken set off from inside returns
  // at once. Only the presence of the key is tested, not its value.
  const base::Context ctx = parent.WithValue(ctxMDServerResetKey, std::string("1"));
  bool authenticated = false;
  // Its destructor runs on every return, so each early exit clears the authenticated flag, even
  // when a renewal fails on a connection that was authenticated before. Until then the old value
  // stands, which the rekey check further down needs.
  struct setOnReturn {
    MDServerRemote* self;
    bool* flag;
    ~setOnReturn() { self->setIsAuthenticated(*flag); }
  } setter{this, &authenticated};

  base::Result<SessionInfo> session = config_->currentSessionGetter()->GetCurrentSession(ctx);
  if (!session.ok()) {
    log_->CDebugf(ctx, "Error getting current session (%+v), skipping resetAuth", session.error());
    return {kMDServerLoggedOutPingIntervalSeconds, session.error()};
  }
  base::Result<oxbeam1::ChallengeInfo> challenge = client.GetChallenge(ctx);
  if (!challenge.ok()) {
    log_->CWarningf(ctx, "challenge request error: %v", challenge.error());
    return {0, challenge.error()};
  }
  log_->CDebugf(ctx, "received challenge");
  base::Result<std::string> token =
      authToken_->Sign(ctx, session->Name, session->UID, session->VerifyingKey, *challenge);
  if (!token.ok()) {
    log_->CWarningf(ctx, "error signing authentication token: %v", token.error());
    return {0, token.error()};
  }
  log_->CDebugf(ctx, "authentication token signed");
  base::Result<int32_t> pingInterval = client.Authenticate(ctx, *token);
  if (!pingInterval.ok()) {
    log_->CWarningf(ctx, "authentication error: %v", pingInterval.error());
    return {0, pingInterval.error()};
  }
  log_->CDebugf(ctx, "authentication successful; ping interval: %ds", *pingInterval);
  authenticated = true;
  bool requestRekeys = false;
  {
    std::lock_guard lock(authenticatedMtx_);
    // True only on the step from unauthenticated to authenticated. An hourly renewal finds the
    // flag set and does not ask again, while the first authentication after a disconnect does. The
    // lock is released before the remote call.
    requestRekeys = !isAuthenticated_ && !singleOp();
    isAuthenticated_ = true;
  }
  if (requestRekeys) {
    // Failing to get the list is only logged; the authentication still counts.
    if (base::Error err = getFoldersForRekey(ctx, client)) {
      log_->CWarningf(ctx, "getFoldersForRekey failed with %v", err);
    }
    deferLog_->CDebugf(ctx, "requested list of folders for rekey");
  }
  return {*pingInterval, base::Error()};
}

void MDServerRemote::RefreshAuthToken(const base::Context& ctx) {
  log_->CDebugf(ctx, "MDServerRemote: Refreshing auth token...");
  // Without this check, a renewal set off within resetAuth would start another resetAuth.
  if (ctx.Value(ctxMDServerResetKey) != nullptr) {
    log_->CDebugf(ctx, "Avoiding resetAuth recursion");
    return;
  }
  std::shared_ptr<oxbeam1::MetadataClient> client = getClient();
  // With no connection there is nothing to renew; the next OnConnect authenticates anyway.
  if (!client) return;
  auto [interval, err] = resetAuth(ctx, *client);
  (void)interval;  // the ping loop keeps its period
  if (!err) {
    log_->CDebugf(ctx, "MDServerRemote: auth token refreshed");
  } else if (base::causeIs<NoCurrentSessionError>(err)) {
    log_->CDebugf(ctx, "MDServerRemote: no session available, connection remains anonymous");
  } else {
    log_->CDebugf(ctx, "MDServerRemote: error refreshing auth token: %v", err);
  }
}

// Does two jobs: it notices a dead connection by the time limit, and it measures how far the local
// clock is from the server's.
void MDServerRemote::pingOnce(const base::Context& ctx) {
  std::shared_ptr<oxbeam1::MetadataClient> client = getClient();
  if (!client) return;
  const base::Time before = clock_->Now();
  base::Result<oxbeam1::PingResponse> resp = client->Ping2(ctx);
  if (!resp.ok()) {
    // The limit can show up as the plain deadline value or as its error type, so both are tested.
    if (resp.error() == base::DeadlineExceeded() || base::isType<base::DeadlineExceededError>(resp.error())) {
      // Only an authenticated connection is rebuilt after a timeout. Other ping errors are just
      // logged and leave the connection as it is.
      if (getIsAuthenticated()) {
        log_->CDebugf(ctx, "Ping timeout -- reinitializing connection");
        initNewConnection();
      } else {
        log_->CDebugf(ctx, "Ping timeout but not reinitializing");
      }
      return;
    }
    log_->CDebugf(ctx, "MDServerRemote: ping error %s", resp.error());
    return;
  }
  const base::Time after = clock_->Now();
  const base::Duration roundTrip = after - before;
  std::lock_guard lock(serverOffsetMu_);
  if (serverOffset_ > base::Duration(0) && roundTrip > kMDServerMaxTrustedPing) {
    log_->CDebugf(ctx, "Ignoring large ping time: %s", roundTrip);
    return;
  }
  // Assumes the reply took half of the round trip. Sent at 100.0 s and answered at 100.4 s with a
  // server time of 90.0 s, the server is now at 90.2 s and the offset is 10.2 s; a positive offset
  // means the local clock is ahead.
  const base::Time serverNow = oxbeam1::ToTime(resp->Timestamp) + roundTrip / 2;
  serverOffset_ = after - serverNow;
  serverOffsetKnown_ = true;
}

// Both values are read under one lock so that they belong together. While the second is false, the
// offset is a placeholder and not a measured zero.
ServerTimeOffset MDServerRemote::OffsetFromServerTime() {
  std::lock_guard lock(serverOffsetMu_);
  return ServerTimeOffset{serverOffset_, serverOffsetKnown_};
}

// Stops what depends on a live connection. The token object itself is kept, and resetAuth signs
// with it again on the next connect.
void MDServerRemote::OnConnectError(const base::Error& err, base::Duration wait) {
  log_->Warning("MDServerRemote: connection error: %q; retrying in %s", err, wait);
  cancelObservers();
  pinger_.cancelTicker();
  authToken_->Shutdown();
  config_->PushConnectionStatusChange(std::string(kMDServerStatusService), err);
}

// Only a single command is being retried here, so pings, observers and authentication are left
// alone.
void MDServerRemote::OnDoCommandError(const base::Error& err, base::Duration wait) {
  log_->Warning("MDServerRemote: DoCommand error: %q; retrying in %s", err, wait);
}

void MDServerRemote::OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status) {
  // The warning, the notification and the status change are for a lost connection that will be
  // retried. A deliberate close skips them but still does all the clean-up below.
  const bool reconnecting = status == rpc::RepeatConnectAttempt;
  if (reconnecting) {
    log_->CWarningf(ctx, "MDServerRemote is disconnected");
    config_->Notify(ctx, connectionNotification(oxbeam1::FSStatusCode::ERROR));
  }
  {
    // An offset measured on the old connection is not carried over; the next good ping sets it
    // anew.
    std::lock_guard lock(serverOffsetMu_);
    serverOffsetKnown_ = false;
    serverOffset_ = base::Duration(0);
  }
  // Also makes the next successful authentication ask for the folders to rekey again, which
  // refills the queue reset below.
  setIsAuthenticated(false);
  cancelObservers();
  pinger_.cancelTicker();
  authToken_->Shutdown();
  config_->ResetRekeyQueue();
  resetRekeyTimer();
  if (reconnecting) config_->PushConnectionStatusChange(std::string(kMDServerStatusService), errDisconnected());
}

// The method plays no part: a throttled call is retried whatever it is, and other errors go to the
// caller.
bool MDServerRemote::ShouldRetry(std::string_view, const base::Error& err) {
  return base::isType<tarnmd::ServerErrorThrottle>(err);
}

// Trying again after the user cancelled a prompt could only bring the prompt back.
bool MDServerRemote::ShouldRetryOnConnect(const base::Error& err) {
  return !base::causeIs<libob::InputCanceledError>(err);
}

// Dials the address over plain TCP, apart from the real connection. If that fails, an
// authenticated connection is replaced at once instead of waiting for a ping to time out; an
// anonymous one is left as it is.
void MDServerRemote::CheckReachability(const base::Context& ctx) {
  auto [dialCtx, cancel] = ctx.WithTimeout(kMDServerReachabilityTimeout, *clock_);
  auto probe = rpc::DialTCP(dialCtx, mdSrvAddr_, base::Duration(0));
  cancel();
  if (probe.ok()) {
    (void)(*probe)->Close();  // a probe: nothing was sent
    return;
  }
  if (getIsAuthenticated()) {
    log_->CDebugf(ctx, "MDServerRemote: CheckReachability(): failed to connect, reconnecting: %s",
                  probe.error().Message());
    initNewConnection();
  } else {
    log_->CDebugf(ctx, "MDServerRemote: CheckReachability(): failed to connect (%s), but not reconnecting",
                  probe.error().Message());
  }
}

void MDServerRemote::FastForwardBackoff() {
  if (std::shared_ptr<rpc::Connection> conn = getConn()) conn->FastForwardInitialBackoffTimer();
}

bool MDServerRemote::IsConnected() {
  // The shared pointer keeps the connection alive during the query even if another task replaces
  // it.
  std::shared_ptr<rpc::Connection> conn = getConn();
  return conn && conn->IsConnected();
}

void MDServerRemote::Shutdown() {
  // Registrations end under the connection's lock, which comes first.
  auto closed = connection_.close([this] { cancelObservers(); });
  // Null means the slot was closed before, so a second call, such as the destructor's, ends here.
  if (!closed) return;
  pinger_.stop();
  if (authToken_) authToken_->Shutdown();
  // Cancel comes before the join, or the join would wait on a checker that nobody told to stop.
  // Both are guarded because start may never have run, or may have started no thread.
  if (rekeyCancel_) rekeyCancel_();
  if (rekeyChecker_.joinable()) rekeyChecker_.join();
  stopRekeyTimer();
  // The timers are moved out under the lock and stopped after it is released, so a check that
  // needs checksMu_ is not held up while its timer is being stopped.
  std::map<uint64_t, std::unique_ptr<base::Timer>> checks;
  {
    std::lock_guard lock(checksMu_);
    checks.swap(checks_);
  }
  for (auto& [id, check] : checks) check->Stop();
  // The connection goes here, on the caller's task, which waits for its
  // reconnect task; never on that task itself.
  closed.reset();
}

}  // namespace libtarn
