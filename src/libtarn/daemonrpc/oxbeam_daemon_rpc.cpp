/*
 * Keeps one connection to the local service and carries traffic both ways over it. Requests from
 * this program are passed to a shared base that holds the typed clients, while calls from the
 * service come in through a gate in front of the same base. The factory builds the object and then
 * starts it, which opens the connection, fills the clients and, outside minimal mode, starts a
 * keep-alive thread. On connecting, the protocols are registered first, then the notifications are
 * asked for, and last the program introduces itself. Shutdown ends the connection before it joins
 * the thread, and closes the gate last.
 */
#include "libtarn/daemonrpc/oxbeam_daemon_rpc.h"

#include <unistd.h>

#include "base/clock.h"
#include "base/event.h"
#include "libob/errors/prompt_errors.h"
#include "libob/util/process_args.h"
#include "libtarn/config/config.h"
#include "libtarn/daemonrpc/daemon_ui.h"
#include "libtarn/daemonrpc/oxbeam_service_base.h"
#include "libtarn/daemonrpc/served_gate.h"
#include "libtarn/daemonrpc/shared_connection.h"
#include "libtarn/facade/background_work.h"
#include "libtarn/service/mount_dir.h"
#include "libtarn/util/version.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/config.h"
#include "protocol/oxbeam1/zevedadu.h"
#include "rpc/errors.h"

namespace libtarn {
namespace {

constexpr base::Duration kKeepAliveInterval = base::kSecond;

// Goes together with servedProtocols: a channel turned on here needs its handler registered there.
// Tarnrequest, for example, is answered by NotifyFSRequestProtocol. Channels not set here keep
// their default.
oxbeam1::NotificationChannels servedChannels() {
  oxbeam1::NotificationChannels channels;
  channels.Session = true;
  channels.Paperkeys = true;
  channels.Keyfamily = true;
  channels.Tarnrequest = true;
  channels.Reachability = true;
  channels.Team = true;
  return channels;
}

}  // namespace

// Opens no connection yet; that is left to start. The handler is given a plain pointer to this
// object, so it must be closed before the object goes away.
OxbeamDaemonRPC::OxbeamDaemonRPC(Config& config, Context& env, std::shared_ptr<logger::Logger> log, bool debug,
                                 const ZevedaDUMaker& makeZevedaDU)
    : base_(std::make_shared<OxbeamServiceBase>(&config, env, std::move(log))),
      served_(std::make_shared<servedGate>(base_)),
      handler_(std::make_shared<ownedHandler<OxbeamDaemonRPC>>(HandlerName(), this)),
      daemonLog_(config.MakeLogger("daemon")->CloneWithAddedDepth(1)) {
  // The maker may be empty. Then zevedadu_ stays null and its protocol is not served.
  if (makeZevedaDU) zevedadu_ = makeZevedaDU(config);
  if (debug) daemonLog_->Configure("", true, "");
}

// Works after an explicit Shutdown as well, since the thread has by then been moved out and there
// is nothing left to join. The handler is closed before the members go, because it points back at
// this object.
OxbeamDaemonRPC::~OxbeamDaemonRPC() {
  Shutdown();
  handler_->Close();
}

void OxbeamDaemonRPC::start(Config& config, Context& env) {
  connection_ = NewSharedOxbeamConnection(env, config, handler_);
  // Every typed client below shares this one generic client, and so the same connection.
  std::shared_ptr<rpc::GenericClient> client = connection_->GetClient();
  base_->FillClients({
      .identify = std::make_shared<oxbeam1::IdentifyClient>(client),
      .user = std::make_shared<oxbeam1::UserClient>(client),
      .teams = std::make_shared<oxbeam1::TeamsClient>(client),
      .merkle = std::make_shared<oxbeam1::MerkleClient>(client),
      .session = std::make_shared<oxbeam1::SessionClient>(client),
      .favorite = std::make_shared<oxbeam1::FavoriteClient>(client),
      .tarn = std::make_shared<oxbeam1::TarnClient>(client),
      .tarnMount = std::make_shared<oxbeam1::TarnMountClient>(client),
  });
  // In minimal mode no thread or cancel function is set, and Shutdown skips both.
  if (config.Mode() == InitMode::Minimal) return;
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  // The same lock is taken in Shutdown, which reads both members.
  std::lock_guard lock(mu_);
  keepAliveCancel_ = cancel;
  // The thread uses this object without keeping it alive, so Shutdown has to join it before the
  // base or the object is released. The clients are filled by now, as the loop reads the session
  // client.
  keepAliveThread_ = std::thread([this, ctx = ctx, clock = config.Clock()] { keepAlive(ctx, *clock); });
}

// The only place here that runs start, so an object made in another way has no connection and no
// clients.
std::shared_ptr<OxbeamDaemonRPC> NewOxbeamDaemonRPC(Config& config, Context& env,
                                                    std::shared_ptr<logger::Logger> log, bool debug,
                                                    const OxbeamDaemonRPC::ZevedaDUMaker& makeZevedaDU) {
  auto daemon = std::make_shared<OxbeamDaemonRPC>(config, env, std::move(log), debug, makeZevedaDU);
  daemon->start(config, env);
  return daemon;
}

// Pings at fixed points in time, one ping at a time, until the context is canceled. A failed ping
// is logged and the loop goes on.
void OxbeamDaemonRPC::keepAlive(const base::Context& ctx, base::Clock& clock) {
  base::Time tick = clock.Now() + kKeepAliveInterval;
  for (;;) {
    base::Event ticked = clock.AfterTime(tick);
    // Index 0 is the tick; any other result means that the context is done.
    if (base::WaitAny({&ticked, &ctx.Done()}) != 0) return;
    if (const auto& session = base_->clients().session) {
      // An error that comes after the cancel is the result of shutting down and is not logged.
      if (base::Error err = session->SessionPing(ctx); err && !ctx.Done().IsSet()) {
        base_->log()->CWarningf(ctx, "Background keep alive hit an error: %v", err);
      }
    }
    // Like a ticker, the ticks that a slow ping spanned are dropped.
    const base::Duration late = clock.Now() - tick;
    // Counts from the old tick, not from now, so the pings stay on the same one-second grid. If
    // the tick was at 1 s and the ping ended at 6 s, late is 5 s and the next tick is 1 + (5 + 1)
    // = 7 s. A ping that took no time gives 0 + 1, the very next second. The result always lies
    // after the time just read.
    tick = tick + kKeepAliveInterval * (late / kKeepAliveInterval + 1);
  }
}

// Only stores the protocols. Those added while a link is up are not registered until OnConnect
// runs again.
void OxbeamDaemonRPC::AddProtocols(std::vector<rpc::Protocol> protocols) {
  std::lock_guard lock(mu_);
  for (rpc::Protocol& p : protocols) protocols_.push_back(std::move(p));
}

// Built anew for each connect, with new UI objects, while the gate and the ZevedaDU server are
// shared by all links.
std::vector<rpc::Protocol> OxbeamDaemonRPC::servedProtocols() {
  std::vector<rpc::Protocol> out = {
      oxbeam1::LogUiProtocol(std::make_shared<daemonLogUI>(daemonLog_)),
      oxbeam1::IdentifyUiProtocol(std::make_shared<daemonIdentifyUI>(daemonLog_)),
      oxbeam1::NotifySessionProtocol(served_),
      oxbeam1::NotifyKeyfamilyProtocol(served_),
      oxbeam1::NotifyPaperKeyProtocol(served_),
      oxbeam1::NotifyFSRequestProtocol(served_),
      oxbeam1::NotifyTeamProtocol(served_),
      oxbeam1::TlfKeysProtocol(served_),
      oxbeam1::ReachabilityProtocol(served_),
  };
  if (zevedadu_) out.push_back(oxbeam1::ZevedaDUProtocol(zevedadu_));
  std::lock_guard lock(mu_);
  // Copied and not moved, because the next connect needs them again.
  out.insert(out.end(), protocols_.begin(), protocols_.end());
  return out;
}

base::Error OxbeamDaemonRPC::OnConnect(const base::Context& ctx, rpc::Connection&, rpc::GenericClient& client,
                                       rpc::Server& server) {
  for (rpc::Protocol& p : servedProtocols()) {
    // A protocol that is already registered on this server is no reason to give up the link; any
    // other error is.
    if (base::Error err = server.Register(std::move(p)); err && !base::isType<rpc::AlreadyRegisteredError>(err)) {
      return err;
    }
  }
  // A client without retries over the new link: the connection is not up yet.
  std::shared_ptr<rpc::GenericClient> direct(std::shared_ptr<void>(), &client);
  // Comes after the registration, so a notification sent right after this call finds its handler.
  TARN_RETURN_IF_ERROR(oxbeam1::NotifyCtlClient(direct).SetNotifications(ctx, servedChannels()));
  oxbeam1::ClientDetails details;
  details.Pid = static_cast<int32_t>(getpid());
  details.ClientType = oxbeam1::ClientType::TARN;
  details.Argv = libob::ProcessArgs();
  details.Version = VersionString();
  // The last step, and its error becomes that of the whole connect.
  return oxbeam1::ConfigClient(direct).HelloIAm(ctx, details);
}

void OxbeamDaemonRPC::OnConnectError(const base::Error& err, base::Duration wait) {
  base_->log()->Warning("OxbeamDaemonRPC: connection error: %q; retrying in %s", err, wait);
}

// The warning is limited to the loss of an earlier connection, but the caches are cleared for
// every status: while the link is down no notification can say that an entry has changed.
void OxbeamDaemonRPC::OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status) {
  if (status == rpc::RepeatConnectAttempt) base_->log()->CWarningf(ctx, "OxbeamDaemonRPC is disconnected");
  base_->clearCaches();
}

void OxbeamDaemonRPC::OnDoCommandError(const base::Error& err, base::Duration wait) {
  base_->log()->Warning("OxbeamDaemonRPC: docommand error: %q; retrying in %s", err, wait);
}

// A canceled prompt is the user's own choice and is not tried again; every other error is.
bool OxbeamDaemonRPC::ShouldRetryOnConnect(const base::Error& err) {
  return !base::isType<libob::InputCanceledError>(err);
}

// The connection is null if start never ran. It is shut down first, so that a ping still waiting
// for its answer ends; otherwise the join below could wait for as long as the service stays
// silent.
void OxbeamDaemonRPC::Shutdown() {
  if (connection_) connection_->Shutdown();
  // What the ZevedaDU server still runs in the background uses the registry.
  if (auto* work = dynamic_cast<BackgroundWork*>(zevedadu_.get())) work->ShutdownBackgroundWork();
  // The thread is moved out under the lock and joined after it is released, so no other user of
  // mu_ waits for the ping to end. A second call finds an empty thread and skips the join.
  std::thread keepAlive;
  {
    std::lock_guard lock(mu_);
    if (keepAliveCancel_) keepAliveCancel_();
    keepAlive = std::move(keepAliveThread_);
  }
  if (keepAlive.joinable()) keepAlive.join();
  served_->Close();
}

base::Result<SessionInfo> OxbeamDaemonRPC::CurrentSession(const base::Context& ctx, int sessionID) {
  return base_->CurrentSession(ctx, sessionID);
}
base::Result<std::string> OxbeamDaemonRPC::EstablishMountDir(const base::Context& ctx) {
  // The qualified name picks the free function, which the member of the same name would otherwise
  // hide. It uses the mount client directly, so start must have filled the clients before this is
  // called.
  return ::libtarn::EstablishMountDir(ctx, *base_->clients().tarnMount, base_->log().get());
}
base::Error OxbeamDaemonRPC::FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) {
  return base_->FavoriteAdd(ctx, folder);
}
base::Error OxbeamDaemonRPC::FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) {
  return base_->FavoriteDelete(ctx, folder);
}
base::Result<std::vector<oxbeam1::Folder>> OxbeamDaemonRPC::FavoriteList(const base::Context& ctx, int sessionID) {
  return base_->FavoriteList(ctx, sessionID);
}
void OxbeamDaemonRPC::FlushUserFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) {
  base_->FlushUserFromLocalCache(ctx, uid);
}
void OxbeamDaemonRPC::FlushUserUnverifiedKeysFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) {
  base_->FlushUserUnverifiedKeysFromLocalCache(ctx, uid);
}
base::Result<oxbeam1::MerkleRootV2> OxbeamDaemonRPC::GetCurrentMerkleRoot(const base::Context& ctx) {
  return base_->GetCurrentMerkleRoot(ctx);
}
base::Result<ResolvedAssertion> OxbeamDaemonRPC::Identify(const base::Context& ctx, const std::string& assertion,
                                                          const std::string& reason) {
  return base_->Identify(ctx, assertion, reason);
}
base::Result<TeamInfo> OxbeamDaemonRPC::LoadTeamPlusKeys(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                                         KeyGen desiredKeyGen, const oxbeam1::UserVersion& desiredUser,
                                                         oxbeam1::TeamRole desiredRole) {
  return base_->LoadTeamPlusKeys(ctx, tid, desiredKeyGen, desiredUser, desiredRole);
}
base::Result<std::vector<oxbeam1::PublicKey>> OxbeamDaemonRPC::LoadUnverifiedKeys(const base::Context& ctx,
                                                                                  const oxbeam1::UID& uid) {
  return base_->LoadUnverifiedKeys(ctx, uid);
}
base::Result<UserInfo> OxbeamDaemonRPC::LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                                         const oxbeam1::KID& pollForKID) {
  return base_->LoadUserPlusKeys(ctx, uid, pollForKID);
}
base::Error OxbeamDaemonRPC::Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) {
  return base_->Notify(ctx, notification);
}
base::Error OxbeamDaemonRPC::NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) {
  return base_->NotifySyncStatus(ctx, status);
}
// Like the other forwarded requests, this goes to the base directly. The gate stands only in front
// of calls that come in from the service.
base::Result<ResolvedAssertion> OxbeamDaemonRPC::Resolve(const base::Context& ctx, const std::string& assertion) {
  return base_->Resolve(ctx, assertion);
}

}  // namespace libtarn
