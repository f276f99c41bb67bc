// GlobalContext: the hub of the client library. Every component reaches the
// settings, the logger, the caches and databases, the login state and the
// other components through it. A context is a handle: clones made with
// CloneWithNetContext share every component, cache, lock and database and
// differ only in their operation context (and, for some, their logger).
//
// G() is the process-wide context, made before any program code needs it.
// The mount program starts it once (StartClientLibrary, libob/startup), and
// runs ConfigureSocketInfo when it connects to the local service.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"
#include "libob/env/env.h"
#include "libob/globals/components.h"
#include "libob/globals/utilities.h"
#include "libob/localdb/json_local_db.h"
#include "libob/services/proof_context.h"
#include "libob/util/trace.h"
#include "libob/util/vdebug_log.h"
#include "logger/loggerf.h"
#include "protocol/oxbeam1/config.h"
#include "protocol/oxbeam1/enums.h"

namespace libob {

// What a command needs configured.
struct Usage {
  bool Config = false;
  bool GpgKeyring = false;
  bool ObKeyring = false;
  bool API = false;
  bool Socket = false;
  bool UseKeyring() const { return ObKeyring || GpgKeyring; }
};

// A command of an embedding program, which says what it needs configured.
class Command {
 public:
  virtual ~Command() = default;
  virtual Usage GetUsage() const = 0;
};

using ShutdownHook = std::function<base::Error()>;

class LoginHook {
 public:
  virtual ~LoginHook() = default;
  virtual base::Error OnLogin() = 0;
};

class LogoutHook {
 public:
  virtual ~LogoutHook() = default;
  virtual base::Error OnLogout() = 0;
};

class UserChangedHandler {
 public:
  virtual ~UserChangedHandler() = default;
  virtual base::Error HandleUserChanged(const oxbeam1::UID& uid) = 0;
};

struct GlobalTestOptions {
  bool NoBug3964Repair = false;
};

// As a ProofContext it gives proof services its API engines, settings, log
// and operation context.
class GlobalContext : public VLogContext, public ProofContext {
 public:
  // NewGlobalContext: the logger "oxbeam", the locks, the real clock and the
  // empty records; every component slot empty.
  GlobalContext();
  // The same over another logger (a test logger, say).
  explicit GlobalContext(std::shared_ptr<logger::Logger> log);

  // Settings, the login state, the resolver, the uncached loaders and stubs.
  GlobalContext& Init();

  // Configuration steps.
  base::Error ConfigureConfig();
  base::Error ConfigureUpdaterConfig();
  base::Error ConfigReload();
  base::Error ConfigureLogging();
  base::Error ConfigureCaches();
  void ConfigureMemCaches();
  base::Error ConfigureMerkleClient();
  base::Error ConfigureSocketInfo();
  // The locked secret store of all users; none when the platform has none.
  base::Error ConfigureSecretStore();
  base::Error ConfigureTimers();
  base::Error ConfigureKeyring();
  base::Error ConfigureAPI();
  base::Error ConfigureExportedStreams();
  base::Error ConfigureUsage(const Usage& usage);
  base::Error Configure(std::shared_ptr<const CommandLine> cmd, const Usage& usage);
  base::Error ConfigureCommand(std::shared_ptr<const CommandLine> cmd, const Command& command) {
    return Configure(std::move(cmd), command.GetUsage());
  }
  void SetService();

  // Setters.
  void SetCommandLine(std::shared_ptr<const CommandLine> cmd);
  void SetUI(std::shared_ptr<UI> ui);
  void SetUIRouter(std::shared_ptr<UIRouter> router);
  // The push service's dismisser and listener, which only an embedding
  // program that talks to the push service supplies; none otherwise.
  void SetPellumDismisser(std::shared_ptr<PellumDismisser> dismisser);
  void SetPellumListener(std::shared_ptr<PellumListener> listener);
  void SetDNSNameServerFetcher(std::shared_ptr<DNSNameServerFetcher> fetcher);
  void SetServices(std::shared_ptr<ExternalServicesCollector> services);
  void SetPvlSource(std::shared_ptr<PvlSource> source);
  void SetTeamLoader(std::shared_ptr<TeamLoader> loader);
  void OverrideUPAKLoader(std::shared_ptr<UPAKLoader> loader);
  void SetClock(base::Clock* clock);
  void SetConnectivityMonitor(std::shared_ptr<ConnectivityMonitor> monitor);
  // Replaces the local database (a test's own, say); the old one is closed.
  void SetLocalDb(std::unique_ptr<JSONLocalDb> db);

  // Getters.
  std::shared_ptr<logger::Logger> GetLog() const override { return log_; }
  VDebugLog& GetVDebugLog() const override;
  Env& GetEnv() const;
  const base::Context& GetNetContext() const override { return net_context_; }
  std::shared_ptr<API> GetAPI() const override;
  std::shared_ptr<ExternalAPI> GetExternalAPI() const override;
  std::shared_ptr<MerkleClient> GetMerkleClient() const;
  std::shared_ptr<DNSNameServerFetcher> GetDNSNameServerFetcher() const override;
  std::shared_ptr<PellumDismisser> GetPellumDismisser() const;
  std::shared_ptr<PellumListener> GetPellumListener() const;
  std::shared_ptr<PvlSource> GetPvlSource() const override;
  LocalSigchainGuard& GetLocalSigchainGuard() const;
  std::shared_ptr<LoginState> GetLoginState() const;
  std::shared_ptr<UPAKLoader> GetUPAKLoader() const;
  std::shared_ptr<TeamLoader> GetTeamLoader() const;
  std::shared_ptr<FullSelfer> GetFullSelfer() const;
  std::shared_ptr<Resolver> GetResolver() const;
  std::shared_ptr<Socket> GetSocketInfo() const;
  std::shared_ptr<SocketWrapper> GetSocketWrapper() const;
  void SetSocketWrapper(std::shared_ptr<SocketWrapper> wrapper);
  // The lock over the cached wrapper and the loopback listener, which the
  // socket code holds across a whole connection attempt; the Locked forms
  // and the loopback listener's accessors expect it held.
  std::shared_mutex& SocketWrapperMu() const;
  std::shared_ptr<SocketWrapper> GetSocketWrapperLocked() const;
  void SetSocketWrapperLocked(std::shared_ptr<SocketWrapper> wrapper);
  std::shared_ptr<LoopbackListener> GetLoopbackListener() const;
  void SetLoopbackListener(std::shared_ptr<LoopbackListener> listener);
  // None until ConfigureExportedStreams.
  std::shared_ptr<ExportedStreams> GetExportedStreams() const;
  std::shared_ptr<ConnectivityMonitor> GetConnectivityMonitor() const;
  std::shared_ptr<ActiveDevice> GetActiveDevice() const;
  std::shared_ptr<SecretStoreAll> GetSecretStoreAll() const;
  std::shared_ptr<NotifyRouter> GetNotifyRouter() const;
  std::shared_ptr<ConnectionManager> GetConnectionManager() const;
  std::shared_ptr<Keyrings> GetKeyrings() const;
  std::shared_ptr<ProofCache> GetProofCache() const;
  std::shared_ptr<MemCache> GetTrackCache() const;
  std::shared_ptr<MemCache> GetIdentify2Cache() const;
  std::shared_ptr<LinkCache> GetLinkCache() const;
  std::shared_ptr<MemCache> GetCardCache() const;
  JSONLocalDb* GetLocalDb() const;
  JSONLocalDb* GetLocalChatDb() const;
  AppState& GetAppState() const;
  RateLimits& GetRateLimits() const;
  const TimerSet* GetTimers() const;
  bool IsService() const;
  base::Clock& Clock() const;
  std::shared_ptr<GpgClient> GetGpgClient();
  GlobalTestOptions& TestOptions() const;
  oxbeam1::ExitCode GetExitCode() const;
  void SetExitCode(oxbeam1::ExitCode code);
  std::mutex& SKBKeyringMu() const;
  // The last out-of-date notice from the API server; empty until one comes.
  oxbeam1::OutOfDateInfo GetOutOfDateInfo() const;
  void SetOutOfDateInfo(const oxbeam1::OutOfDateInfo& info);
  base::Time GetLastUpgradeWarning() const;
  void SetLastUpgradeWarning(base::Time t);
  // Runs `fn` on the out-of-date record and the time of the last warning
  // under one hold of their lock, for a read and a write that belong together.
  void UpdateOutOfDateInfo(const std::function<void(oxbeam1::OutOfDateInfo& info, base::Time& last_warning)>& fn);
  // Makes a passphrase cipher; fails when this program has none.
  base::Result<std::shared_ptr<Morwick>> NewMorwick(std::span<const uint8_t> passphrase,
                                                    std::span<const uint8_t> salt) const;
  // The trace logs of RPC connections; none when this program supplies none,
  // and the transport then logs as it does by default.
  std::shared_ptr<rpc::LogFactory> NewRPCLogFactory();

  // Settings through Env.
  std::string GetServerURI() const override { return GetEnv().GetServerURI(); }
  AppType GetAppType() const override { return GetEnv().GetAppType(); }
  RunMode GetRunMode() const { return GetEnv().GetRunMode(); }
  std::string GetConfigDir() const { return GetEnv().GetConfigDir(); }
  std::string GetCacheDir() const { return GetEnv().GetCacheDir(); }
  std::string GetDataDir() const { return GetEnv().GetDataDir(); }
  std::string GetLogDir() const { return GetEnv().GetLogDir(); }
  std::string GetRuntimeDir() const { return GetEnv().GetRuntimeDir(); }
  std::string GetServiceInfoPath() const { return GetEnv().GetServiceInfoPath(); }
  std::string GetTARNInfoPath() const { return GetEnv().GetTARNInfoPath(); }
  std::string GetStoredSecretServiceName() const { return GetEnv().GetStoredSecretServiceName(); }
  std::string GetStoredSecretAccessGroup() const { return GetEnv().GetStoredSecretAccessGroup(); }
  base::Result<std::string> GetMountDir() const { return GetEnv().GetMountDir(); }

  // Identity and accounts.
  // The local session's user, else the configured current user.
  oxbeam1::UID GetMyUID() const;
  // This process as a client of the local service: a command-line client.
  oxbeam1::ClientDetails GetMyClientDetails() const;
  base::Result<std::vector<oxbeam1::ConfiguredAccount>> GetConfiguredAccounts();
  // None without proof services.
  std::shared_ptr<AssertionContext> MakeAssertionContext() const;
  base::Result<AllUsernames> GetAllUserNames() const;
  // Empty without a secret store.
  base::Result<std::vector<std::string>> GetUsersWithStoredSecrets() const;
  base::Result<std::shared_ptr<User>> LoadUserByUID(const oxbeam1::UID& uid);
  base::Result<NormalizedUsername> UIDToUsername(const oxbeam1::UID& uid);

  // Logging and output.
  logger::Loggerf GetUnforwardedLogger() const;
  logger::Loggerf GetLogf() const { return logger::Loggerf(log_); }
  void OutputString(std::string_view text) const;
  void OutputBytes(std::span<const uint8_t> bytes) const;
  void StartupMessage() const;
  // Where OutputString and OutputBytes write; standard output once logging is configured.
  void SetOutput(std::function<void(std::string_view)> out);

  // Clones.
  GlobalContext CloneWithNetContext(const base::Context& ctx) const;
  GlobalContext CloneWithNetContextAndNewLogger(const base::Context& ctx) const;

  // Trace lines with the context's logger, clock and verbose-debug log.
  TraceExit Trace(std::string_view name, const base::Error* err, Where where = Where::current()) const;
  TraceExit CTrace(const base::Context& ctx, std::string_view name, const base::Error* err,
                   Where where = Where::current()) const;
  TraceExit CTraceTimed(const base::Context& ctx, std::string_view name, const base::Error* err,
                        Where where = Where::current()) const;
  TraceExit TraceOK(std::string_view name, const bool* ok, Where where = Where::current()) const;
  TraceExit CTraceOK(const base::Context& ctx, std::string_view name, const bool* ok,
                     Where where = Where::current()) const;
  TraceExit CVTrace(const base::Context& ctx, VDebugLevel level, std::string_view name, const base::Error* err,
                    Where where = Where::current()) const;
  TraceExit CVTraceOK(const base::Context& ctx, VDebugLevel level, std::string_view name, const bool* ok,
                      Where where = Where::current()) const;
  // Only the exit line, "| %s -> ...".
  TraceExit ExitTrace(std::string_view name, const base::Error* err, Where where = Where::current()) const;
  TraceExit ExitTraceOK(std::string_view name, const bool* ok, Where where = Where::current()) const;

  // Hooks, events and shutdown.
  void PushShutdownHook(ShutdownHook hook);
  void AddLoginHook(std::shared_ptr<LoginHook> hook);
  void AddLogoutHook(std::shared_ptr<LogoutHook> hook);
  void AddUserChangedHandler(std::shared_ptr<UserChangedHandler> handler);
  void CallLoginHooks();
  void CallLogoutHooks();
  base::Result<std::shared_ptr<PerUserKeyring>> GetPerUserKeyring();
  void ClearPerUserKeyring();
  void BustLocalUserCache(const oxbeam1::UID& uid);
  void KeyfamilyChanged(const oxbeam1::UID& uid);
  void UserChanged(const oxbeam1::UID& uid);
  base::Error Logout();
  base::Error LogoutIfRevoked();
  // Runs once; later calls do nothing and succeed.
  base::Error Shutdown();

  // Proof checking.
  // The proof-service registry; none until set.
  std::shared_ptr<ExternalServicesCollector> GetServices() const;

  struct State;

 private:
  GlobalContext(std::shared_ptr<State> state, std::shared_ptr<logger::Logger> log, base::Context net_context);
  void makeLoginStateLocked();
  void installMemCaches();

  std::shared_ptr<State> s_;
  std::shared_ptr<logger::Logger> log_;
  base::Context net_context_;
};

// The process-wide context.
GlobalContext& G();

// The holder of the global context that client-library components embed.
class Contextified {
 public:
  Contextified() = default;
  explicit Contextified(GlobalContext* g) : g_(g) {}
  // The held context, or G() when there is none.
  GlobalContext& G() const { return g_ != nullptr ? *g_ : libob::G(); }
  GlobalContext* GStrict() const { return g_; }
  void SetGlobalContext(GlobalContext* g) { g_ = g; }

 private:
  GlobalContext* g_ = nullptr;
};

}  // namespace libob
