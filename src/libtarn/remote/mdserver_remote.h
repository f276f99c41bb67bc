// MDServerRemote: the client of the remote metadata server, and on the same
// connection its key server. It keeps one self-reconnecting TLS connection
// (verified against the deployment's roots), authenticates every new
// transport with a signed token while a user is logged in, renews the token
// hourly, pings at the server's interval to notice a dead link and to
// estimate the server's clock, serves the server's update and rekey notices,
// and checks for folders to rekey every 30 to 90 minutes.
//
// Built by NewMDServerRemote, which starts connecting at once and, outside
// single-op mode, the rekey checker. Shutdown stops the connection, the
// pings, the token renewal and the checker; it must run before the last
// reference goes. Every operation may be called from any task.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/unbounded_queue.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/data/data_types.h"
#include "libtarn/keys/key_server.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/remote/pinger.h"
#include "libtarn/remote/remote_connection.h"
#include "libtarn/util/trace_logger.h"
#include "libtarn/vevuv/vevuv.h"
#include "protocol/oxbeam1/metadata.h"
#include "protocol/oxbeam1/tarn.h"
#include "rpc/connection.h"
#include "tarncodec/codec.h"
#include "tarncrypto/auth_token.h"

namespace libtarn {

// What the client needs of the component registry: its components, and the
// registry-wide effects of the connection's life (status, notifications and
// the rekey queue).
class mdServerRemoteConfig {
 public:
  virtual ~mdServerRemoteConfig() = default;
  virtual std::shared_ptr<base::Clock> Clock() const = 0;
  virtual std::shared_ptr<tarncodec::Codec> Codec() const = 0;
  virtual std::shared_ptr<const CryptoCommon> cryptoPure() const = 0;
  virtual std::shared_ptr<tarncrypto::Signer> Signer() const = 0;
  virtual std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const = 0;
  virtual std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const = 0;
  virtual MetadataVer MetadataVersion() const = 0;
  virtual InitMode Mode() const = 0;
  // The facade's connection status of a service; no error clears it.
  virtual void PushConnectionStatusChange(const std::string& service, const base::Error& err) = 0;
  // Through the registry's reporter.
  virtual void Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) = 0;
  virtual void EnqueueRekey(const tlf::ID& id) = 0;
  // Shuts the rekey queue down and installs a new standard one.
  virtual void ResetRekeyQueue() = 0;
};

// Marks a context inside an authentication, so that the renewal it sets off
// does not recurse.
struct ctxMDServerResetKeyType {};
inline constexpr base::ContextKey<std::string> ctxMDServerResetKey{"ctxMDServerResetKeyType"};
// The log tag of a background rekey check.
inline constexpr base::ContextKey<std::string> CtxMDSRTagKey{"MDSRID"};

inline constexpr std::string_view kMDServerRemoteName = "MDServerRemote";
inline constexpr std::string_view kMDServerTokenType = "tarn_md";
inline constexpr std::string_view kMDServerClientName = "libtarn_mdserver_remote";
inline constexpr int kMDServerTokenExpireIn = 7200;
inline constexpr base::Duration kMDServerPingTimeout = base::kSecond * 30;
inline constexpr int kMDServerLoggedOutPingIntervalSeconds = 10;
inline constexpr base::Duration kMDServerReconnectBackoff = base::kSecond * 2;
inline constexpr base::Duration kMDServerInitialReconnectWindow = base::kSecond * 300;
inline constexpr base::Duration kMDServerReachabilityTimeout = base::kSecond * 30;
inline constexpr base::Duration kMDServerMaxTrustedPing = base::kSecond * 5;
inline constexpr std::string_view kMDServerStatusService = "md-server";
inline constexpr base::Duration kCheckForRekeysDelay = base::kSecond * 5;

// The delay of the next background rekey check for a random byte b:
// 1800 s + b * (3600 s / 255), cut to whole nanoseconds.
base::Duration rekeyDelayForByte(uint8_t b);

class MDServerRemote : public MDServer,
                       public KeyServer,
                       public tarncrypto::AuthTokenRefreshHandler,
                       public std::enable_shared_from_this<MDServerRemote> {
 public:
  // Use NewMDServerRemote.
  MDServerRemote(std::shared_ptr<mdServerRemoteConfig> config, std::string mdSrvAddr,
                 std::shared_ptr<rpc::LogFactory> rpcLogFactory);
  ~MDServerRemote() override;
  MDServerRemote(const MDServerRemote&) = delete;
  MDServerRemote& operator=(const MDServerRemote&) = delete;

  // Metadata operations.
  base::Result<MDServerHead> GetForHandle(const base::Context& ctx, const tlf::Handle& handle,
                                          MergeStatus mStatus) override;
  base::Result<RootMetadataSignedPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                                MergeStatus mStatus) override;
  base::Result<std::vector<RootMetadataSignedPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                            const BranchID& bid, MergeStatus mStatus,
                                                            tarnmd::Revision start, tarnmd::Revision stop) override;
  base::Error Put(const base::Context& ctx, const RootMetadataSigned& md,
                  std::shared_ptr<const ExtraMetadata> extra) override;
  base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) override;
  base::Result<bool> TruncateLock(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<bool> TruncateUnlock(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<KeyBundles> GetKeyBundles(const base::Context& ctx, const tlf::ID& id,
                                         const TLFWriterKeyBundleID& wkbID,
                                         const TLFReaderKeyBundleID& rkbID) override;

  // Key-server operations.
  base::Result<tarncrypto::TLFCryptKeyServerHalf> GetTLFCryptKeyServerHalf(
      const base::Context& ctx, const TLFCryptKeyServerHalfID& serverHalfID,
      const tarncrypto::CryptPublicKey& cryptPublicKey) override;
  base::Error PutTLFCryptKeyServerHalves(const base::Context& ctx,
                                         const UserDeviceKeyServerHalves& keyServerHalves) override;
  base::Error DeleteTLFCryptKeyServerHalf(const base::Context& ctx, const oxbeam1::UID& uid,
                                          const tarncrypto::CryptPublicKey& key,
                                          const TLFCryptKeyServerHalfID& serverHalfID) override;

  // Update registrations and rekey checks.
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision currHead) override;
  void CancelRegistration(const base::Context& ctx, const tlf::ID& id) override;
  base::ErrorHandOff CheckForRekeys(const base::Context& ctx) override;
  void DisableRekeyUpdatesForTesting() override;
  // The CheckForRekeys calls whose delay has not yet run out.
  size_t PendingRekeyChecks();

  // The connection.
  void RefreshAuthToken(const base::Context& ctx) override;
  ServerTimeOffset OffsetFromServerTime() override;
  void CheckReachability(const base::Context& ctx) override;
  void FastForwardBackoff() override;
  bool IsConnected() override;
  const std::string& RemoteAddress() const { return mdSrvAddr_; }
  void Shutdown() override;

  // Served calls of "oxbeam.1.metadataUpdate".
  base::Error MetadataUpdate(const base::Context& ctx, const oxbeam1::MetadataUpdateArg& arg);
  base::Error FolderNeedsRekey(const base::Context& ctx, const oxbeam1::FolderNeedsRekeyArg& arg);
  base::Error FoldersNeedRekey(const base::Context& ctx, const base::List<oxbeam1::RekeyRequest>& requests);

  // Connection-handler callbacks.
  base::Error OnConnect(const base::Context& ctx, rpc::Connection& conn, rpc::GenericClient& client,
                        rpc::Server& server);
  void OnConnectError(const base::Error& err, base::Duration wait);
  void OnDoCommandError(const base::Error& err, base::Duration wait);
  void OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status);
  bool ShouldRetry(std::string_view method, const base::Error& err);
  bool ShouldRetryOnConnect(const base::Error& err);

  // Whether the last authentication on the current connection succeeded.
  bool getIsAuthenticated();
  // The ping loop's ping; `ctx` carries its time limit.
  void pingOnce(const base::Context& ctx);

  // Starts connecting and the rekey checker; NewMDServerRemote calls it.
  void start();

 private:
  friend std::shared_ptr<MDServerRemote> NewMDServerRemote(std::shared_ptr<mdServerRemoteConfig>, std::string,
                                                           std::shared_ptr<rpc::LogFactory>);
  class updateServer;

  void initNewConnection();
  // The ping interval in seconds, and the error (with 10 s when nobody is logged in).
  std::pair<int, base::Error> resetAuth(const base::Context& ctx, oxbeam1::MetadataClient& client);
  base::Error getFoldersForRekey(const base::Context& ctx, oxbeam1::MetadataClient& client);
  std::shared_ptr<oxbeam1::MetadataClient> getClient();
  std::shared_ptr<rpc::Connection> getConn();
  void setIsAuthenticated(bool isAuthenticated);
  base::Error registerUpdateProtocol(rpc::Server& server);

  // Runs `command` with a client bound to the current transport.
  base::Error doCommand(const base::Context& ctx, std::string_view name,
                        const std::function<base::Error(oxbeam1::MetadataClient&)>& command);
  // TruncateLock (`lock`) or TruncateUnlock.
  base::Result<bool> truncate(const base::Context& ctx, const tlf::ID& id, bool lock);
  base::Result<std::pair<tlf::ID, std::vector<RootMetadataSignedPtr>>> get(const base::Context& ctx,
                                                                            const oxbeam1::GetMetadataArg& arg);

  void cancelObservers();
  void backgroundRekeyChecker(const base::Context& ctx);
  void resetRekeyTimer();
  void stopRekeyTimer();
  // Drops the timer of the CheckForRekeys call `id`, which has fired.
  void forgetRekeyCheck(uint64_t id);
  base::Duration nextRekeyTime();
  bool singleOp() const;

  const std::shared_ptr<mdServerRemoteConfig> config_;
  const std::shared_ptr<base::Clock> clock_;
  // Never replaced after start-up, so read once.
  const std::shared_ptr<tarncodec::Codec> codec_;
  const traceLogger log_;
  const traceLogger deferLog_;
  const std::string mdSrvAddr_;
  rpc::ConnectionOpts connOpts_;
  const std::shared_ptr<rpc::LogFactory> rpcLogFactory_;
  std::unique_ptr<tarncrypto::AuthToken> authToken_;
  std::atomic<bool> squelchRekey_{false};
  std::shared_ptr<rpc::ConnectionHandler> handler_;
  std::shared_ptr<updateServer> updateServer_;

  std::mutex authenticatedMtx_;
  bool isAuthenticated_ = false;  // guarded by authenticatedMtx_

  connectionSlot<oxbeam1::MetadataClient> connection_;

  std::mutex observerMu_;
  // A folder's registration; no hand-off once the caller cancelled it while
  // the server's registration is still outstanding.
  std::map<tlf::ID, std::optional<base::ErrorHandOff>> observers_;  // guarded by observerMu_

  std::mutex rekeyMu_;
  std::unique_ptr<base::Timer> rekeyTimer_;  // guarded by rekeyMu_
  base::UnboundedQueue<bool> rekeyTicks_;    // one entry per firing of rekeyTimer_
  base::CancelFunc rekeyCancel_;
  std::thread rekeyChecker_;
  std::mutex checksMu_;
  // The timers of the CheckForRekeys calls not yet run, each gone once it
  // fires; guarded by checksMu_.
  std::map<uint64_t, std::unique_ptr<base::Timer>> checks_;
  uint64_t nextCheck_ = 0;  // guarded by checksMu_

  std::mutex serverOffsetMu_;
  bool serverOffsetKnown_ = false;  // guarded by serverOffsetMu_
  base::Duration serverOffset_{};   // guarded by serverOffsetMu_

  pinger pinger_;
};

// Connects to "host:port" at once; never fails.
std::shared_ptr<MDServerRemote> NewMDServerRemote(std::shared_ptr<mdServerRemoteConfig> config,
                                                  std::string mdSrvAddr,
                                                  std::shared_ptr<rpc::LogFactory> rpcLogFactory);

}  // namespace libtarn
