// BlockServerRemote: the block server over "oxbeam.1.block" at a real
// address. It keeps two independent connections to the server, one for
// writes and reference changes and one for reads and quota, each verified
// against the deployment's roots, authenticated on every connect while a
// user is logged in, renewed hourly and pinged every 10 s. Blocks that are
// put or fetched go into the disk block cache in the background.
//
// Nothing connects until the first call. Shutdown ends both connections,
// their renewals and their pings; any task may call any operation.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "libtarn/blocks/disk_block_cache.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/remote/pinger.h"
#include "libtarn/remote/remote_connection.h"
#include "libtarn/util/trace_logger.h"
#include "libtarn/vevuv/vevuv.h"
#include "protocol/oxbeam1/block.h"
#include "rpc/connection.h"
#include "tarncodec/codec.h"
#include "tarncrypto/auth_token.h"

namespace libtarn {

class blockServerRemoteConfig {
 public:
  virtual ~blockServerRemoteConfig() = default;
  virtual std::shared_ptr<tarncodec::Codec> Codec() const = 0;
  virtual std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const = 0;
  // Null when there is none.
  virtual std::shared_ptr<::libtarn::DiskBlockCache> DiskBlockCache() const = 0;
  virtual std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const = 0;
  virtual std::shared_ptr<tarncrypto::Signer> Signer() const = 0;
  // Paces pings, their time limits and the back-offs.
  virtual std::shared_ptr<base::Clock> Clock() const = 0;
};

inline constexpr std::string_view kBServerTokenType = "tarn_block";
inline constexpr std::string_view kBServerClientName = "libtarn_bserver_remote";
inline constexpr int kBServerTokenExpireIn = 7200;
inline constexpr int kBServerPingIntervalSeconds = 10;
inline constexpr base::Duration kBServerPingTimeout = base::kSecond * 30;
inline constexpr base::Duration kBServerReconnectBackoff = base::kSecond * 2;
inline constexpr std::string_view kBServerPutName = "BlockServerRemotePut";
inline constexpr std::string_view kBServerGetName = "BlockServerRemoteGet";

// Marks a context inside one handler's authentication, by the handler's name,
// so that the renewal it sets off does not recurse.
struct ctxBServerResetKeyType {};
inline constexpr base::ContextKey<std::string> ctxBServerResetKey{"ctxBServerResetKeyType"};

oxbeam1::BlockIdCombo makeBlockIDCombo(const tarnblock::ID& id, const tarnblock::Context& context);
oxbeam1::BlockReference makeBlockReference(const tarnblock::ID& id, const tarnblock::Context& context);

// Live counts by block ID and reference nonce.
using downgradedRefs = std::map<tarnblock::ID, std::map<tarnblock::RefNonce, int>>;
// Every reference of `contexts` that `done` does not hold.
std::vector<oxbeam1::BlockReference> getNotDone(const tarnblock::ContextMap& contexts, const downgradedRefs& done);

// One authenticated connection to the block server.
class blockServerRemoteClientHandler : public tarncrypto::AuthTokenRefreshHandler,
                                       public std::enable_shared_from_this<blockServerRemoteClientHandler> {
 public:
  // Use newBlockServerRemoteClientHandler.
  blockServerRemoteClientHandler(std::string name, traceLogger log, std::shared_ptr<tarncrypto::Signer> signer,
                                 std::shared_ptr<CurrentSessionGetter> csg, std::string srvAddr,
                                 std::shared_ptr<rpc::LogFactory> rpcLogFactory, base::Clock& clock);
  ~blockServerRemoteClientHandler() override;

  std::shared_ptr<oxbeam1::BlockClient> getClient();
  void RefreshAuthToken(const base::Context& ctx) override;
  // Idempotent.
  void shutdown();

  // Connection-handler callbacks.
  base::Error OnConnect(const base::Context& ctx, rpc::Connection& conn, rpc::GenericClient& client,
                        rpc::Server& server);
  void OnConnectError(const base::Error& err, base::Duration wait);
  void OnDoCommandError(const base::Error& err, base::Duration wait);
  void OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status);
  static bool ShouldRetry(std::string_view method, const base::Error& err);
  static bool ShouldRetryOnConnect(const base::Error& err);

  const std::string& name() const { return name_; }
  // The current connection, for tests.
  std::shared_ptr<rpc::Connection> getConn();

  void initNewConnection();

 private:
  friend std::shared_ptr<blockServerRemoteClientHandler> newBlockServerRemoteClientHandler(
      std::string, traceLogger, std::shared_ptr<tarncrypto::Signer>, std::shared_ptr<CurrentSessionGetter>,
      std::string, std::shared_ptr<rpc::LogFactory>, base::Clock&);
  base::Error resetAuth(const base::Context& ctx, oxbeam1::BlockInterface& client);
  void pingOnce(const base::Context& ctx);

  const std::string name_;
  const traceLogger log_;
  const traceLogger deferLog_;
  const std::shared_ptr<CurrentSessionGetter> csg_;
  std::unique_ptr<tarncrypto::AuthToken> authToken_;
  const std::string srvAddr_;
  rpc::ConnectionOpts connOpts_;
  const std::shared_ptr<rpc::LogFactory> rpcLogFactory_;
  std::shared_ptr<rpc::ConnectionHandler> handler_;

  connectionSlot<oxbeam1::BlockClient> connection_;

  pinger pinger_;
};

std::shared_ptr<blockServerRemoteClientHandler> newBlockServerRemoteClientHandler(
    std::string name, traceLogger log, std::shared_ptr<tarncrypto::Signer> signer,
    std::shared_ptr<CurrentSessionGetter> csg, std::string srvAddr, std::shared_ptr<rpc::LogFactory> rpcLogFactory,
    base::Clock& clock);

class BlockServerRemote : public BlockServer {
 public:
  BlockServerRemote(std::shared_ptr<blockServerRemoteConfig> config, std::string blkSrvAddr,
                    std::shared_ptr<rpc::LogFactory> rpcLogFactory);
  ~BlockServerRemote() override;

  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override;
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  base::Error PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                       const tarnblock::Context& context, const base::Bytes& buf,
                       const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override;
  base::Error AddBlockReference(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override;
  base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                                   const tarnblock::ContextMap& contexts) override;
  base::Error ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                     const tarnblock::ContextMap& contexts) override;
  base::Result<bool> IsUnflushed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id) override;
  base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context& ctx) override;
  base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context& ctx, const oxbeam1::TeamID& tid) override;
  void RefreshAuthToken(const base::Context& ctx) override;
  void Shutdown(const base::Context& ctx) override;

  const std::string& RemoteAddress() const { return blkSrvAddr_; }
  blockServerRemoteClientHandler& putConn() { return *putConn_; }
  blockServerRemoteClientHandler& getConn() { return *getConn_; }

 private:
  base::Error put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf, bool again);
  base::Result<downgradedRefs> batchDowngradeReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                        const tarnblock::ContextMap& contexts, bool archive);
  void cacheInBackground(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                         const base::Bytes& buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf);

  const std::shared_ptr<blockServerRemoteConfig> config_;
  const std::shared_ptr<base::Clock> clock_;
  // Never replaced after start-up, so read once.
  const std::shared_ptr<tarncodec::Codec> codec_;
  const traceLogger log_;
  const traceLogger deferLog_;
  const std::string blkSrvAddr_;
  std::shared_ptr<blockServerRemoteClientHandler> putConn_;
  std::shared_ptr<blockServerRemoteClientHandler> getConn_;
};

std::shared_ptr<BlockServerRemote> NewBlockServerRemote(std::shared_ptr<blockServerRemoteConfig> config,
                                                        std::string blkSrvAddr,
                                                        std::shared_ptr<rpc::LogFactory> rpcLogFactory);

}  // namespace libtarn
