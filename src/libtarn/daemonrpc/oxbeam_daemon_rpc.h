// OxbeamDaemonRPC: the client of the local background service over its pipe.
// It keeps a self-reconnecting connection; on every connect it serves the
// service's notification, request and UI protocols (and the ZevedaDU server
// when one is given), asks for the notifications it handles and says hello.
// The work behind the service operations is the client base's. Unless the
// registry runs in minimal mode a keep-alive task pings the service every
// second of the registry's clock from the start NewOxbeamDaemonRPC gives it
// until Shutdown; construction starts nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "libtarn/service/oxbeam_service.h"
#include "rpc/connection.h"
#include "rpc/protocol.h"

namespace base {
class Clock;
}
namespace logger {
class Logger;
}
namespace oxbeam1 {
class ZevedaDUInterface;
}

namespace libtarn {

class Config;
class Context;
class OxbeamServiceBase;
class servedGate;
template <typename Owner>
class ownedHandler;

class OxbeamDaemonRPC : public OxbeamService {
 public:
  using ZevedaDUMaker = std::function<std::shared_ptr<oxbeam1::ZevedaDUInterface>(Config&)>;

  // Use NewOxbeamDaemonRPC.
  OxbeamDaemonRPC(Config& config, Context& env, std::shared_ptr<logger::Logger> log, bool debug,
                  const ZevedaDUMaker& makeZevedaDU);
  ~OxbeamDaemonRPC() override;
  OxbeamDaemonRPC(const OxbeamDaemonRPC&) = delete;
  OxbeamDaemonRPC& operator=(const OxbeamDaemonRPC&) = delete;

  // Served from the next connection on.
  void AddProtocols(std::vector<rpc::Protocol> protocols);
  OxbeamServiceBase& base() { return *base_; }

  // OxbeamService, answered by the client base (EstablishMountDir through
  // its mount client).
  base::Result<SessionInfo> CurrentSession(const base::Context& ctx, int sessionID) override;
  base::Result<std::string> EstablishMountDir(const base::Context& ctx) override;
  base::Error FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) override;
  base::Error FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) override;
  base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const base::Context& ctx, int sessionID) override;
  void FlushUserFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) override;
  void FlushUserUnverifiedKeysFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) override;
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) override;
  base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                           const std::string& reason) override;
  base::Result<TeamInfo> LoadTeamPlusKeys(const base::Context& ctx, const oxbeam1::TeamID& tid, KeyGen desiredKeyGen,
                                          const oxbeam1::UserVersion& desiredUser,
                                          oxbeam1::TeamRole desiredRole) override;
  base::Result<std::vector<oxbeam1::PublicKey>> LoadUnverifiedKeys(const base::Context& ctx,
                                                                   const oxbeam1::UID& uid) override;
  base::Result<UserInfo> LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                          const oxbeam1::KID& pollForKID) override;
  base::Error Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) override;
  base::Error NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) override;
  base::Result<ResolvedAssertion> Resolve(const base::Context& ctx, const std::string& assertion) override;
  // Stops reconnecting and the keep-alive, and waits for the served calls
  // under way (later ones fail) and for the ZevedaDU server's background
  // operations, which it cancels; the pipe stays with the environment.
  void Shutdown() override;

  // The connection's handler.
  std::string HandlerName() { return "OxbeamDaemonRPC"; }
  base::Error OnConnect(const base::Context& ctx, rpc::Connection& conn, rpc::GenericClient& client,
                        rpc::Server& server);
  void OnConnectError(const base::Error& err, base::Duration wait);
  void OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status);
  void OnDoCommandError(const base::Error& err, base::Duration wait);
  bool ShouldRetry(std::string_view, const base::Error&) { return false; }
  bool ShouldRetryOnConnect(const base::Error& err);

 private:
  friend std::shared_ptr<OxbeamDaemonRPC> NewOxbeamDaemonRPC(Config&, Context&, std::shared_ptr<logger::Logger>,
                                                             bool, const ZevedaDUMaker&);
  void start(Config& config, Context& env);
  // Pings the service on every tick of `clock`, one ping at a time.
  void keepAlive(const base::Context& ctx, base::Clock& clock);
  std::vector<rpc::Protocol> servedProtocols();

  const std::shared_ptr<OxbeamServiceBase> base_;
  // What the connection serves: the base, until Shutdown.
  const std::shared_ptr<servedGate> served_;
  // The connection's handler, closed before this object goes.
  const std::shared_ptr<ownedHandler<OxbeamDaemonRPC>> handler_;
  std::shared_ptr<logger::Logger> daemonLog_;
  std::shared_ptr<oxbeam1::ZevedaDUInterface> zevedadu_;
  std::shared_ptr<rpc::Connection> connection_;

  std::mutex mu_;
  std::vector<rpc::Protocol> protocols_;
  base::CancelFunc keepAliveCancel_;
  std::thread keepAliveThread_;
};

// Starts connecting in the background at once; dial errors are only logged
// and retried.
std::shared_ptr<OxbeamDaemonRPC> NewOxbeamDaemonRPC(Config& config, Context& env,
                                                    std::shared_ptr<logger::Logger> log, bool debug,
                                                    const OxbeamDaemonRPC::ZevedaDUMaker& makeZevedaDU);

}  // namespace libtarn
