#include "libtarn/init/init.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/event.h"
#include "base/fatal.h"
#include "base/format.h"
#include "base/hand_off.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_ops_standard.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/bserver/bserver_measured.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/diskcache/disk_block_cache_wrapped.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folderblocks/block_changes_reader.h"
#include "libtarn/init/engine_parts.h"
#include "libtarn/init/interrupt.h"
#include "libtarn/init/registry_views.h"
#include "libtarn/init/servers.h"
#include "libtarn/init/storage_root_lock.h"
#include "libtarn/keys/key_manager_standard.h"
#include "libtarn/keys/keys_measured.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/mdops/md_ops_standard.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/reporter/reporter_vevuv.h"
#include "libtarn/service/oxbeam_service_measured.h"
#include "libtarn/servicecn/oxbeam_service_cn.h"
#include "libtarn/util/version.h"
#include "libtarn/vevuv/vevuv_client.h"
#include "logger/setup.h"
#include "logger/standard.h"

namespace libtarn {
namespace {

constexpr int64_t kDesiredBlockSize = 524288;
constexpr uint64_t kBlockChangeEmbedMaxSize = 8192;
constexpr int kReporterErrors = 10;
constexpr int kReporterQueue = 1000;
constexpr base::Duration kInitTimeout = base::kSecond * 10;
constexpr const char* kJournalFolder = "tarn_journal";

std::shared_ptr<logger::Logger> newLogger(const std::string& name, bool debug) {
  std::shared_ptr<logger::Standard> log = logger::NewWithCallDepth(name, 1);
  if (debug) log->Configure("default", true, "");
  return log;
}

base::Result<InitMode> parseMode(const std::string& mode, logger::Logger& log, const base::Context& ctx) {
  if (mode == InitDefaultString) {
    log.CDebugf(ctx, "Initializing in default mode");
    return InitMode::Default;
  }
  if (mode == InitMinimalString) {
    log.CDebugf(ctx, "Initializing in minimal mode");
    return InitMode::Minimal;
  }
  if (mode == InitSingleOpString) {
    log.CDebugf(ctx, "Initializing in singleOp mode");
    return InitMode::SingleOp;
  }
  return base::NewError(base::Format("Unexpected mode: %s", mode));
}

// The fake service answers as the named user without any login, and its
// keys are built in: only servers of this process, or a developer's run
// mode, may see it.
base::Error checkLocalUser(const InitParams& params, const Context& env) {
  if (params.LocalUser.empty() || env.GetRunMode() == "devel") return {};
  if (isLocalServerAddress(params.BServerAddr) && isLocalServerAddress(params.MDServerAddr)) return {};
  return base::NewError(base::Format(
      "-localuser %s needs local servers (memory or dir:) or the devel run mode, not -bserver=%s -mdserver=%s",
      params.LocalUser, params.BServerAddr, params.MDServerAddr));
}

// Who holds the storage root, for a second program to tell its user.
std::string storageRootHolder(const InitParams& params) {
  return base::Format("%s, process %d, on -mdserver=%s -bserver=%s", program_invocation_short_name, ::getpid(),
                      params.MDServerAddr, params.BServerAddr);
}

// The journal over the servers just made, only for their journals: its
// wrappers take the servers' place for everything made after it.
base::Result<std::shared_ptr<JournalServer>> stackJournal(const base::Context& ctx, ConfigLocal& config,
                                                          const InitParams& params, logger::Logger& log) {
  TARN_ASSIGN_OR_RETURN(ServerSet servers, nameServers(params.MDServerAddr, params.BServerAddr));
  const std::string root = params.StorageRoot.empty() ? kJournalFolder : params.StorageRoot + "/" + kJournalFolder;
  base::Result<std::shared_ptr<JournalServer>> journal = config.StackJournalWrappers(root, servers);
  if (journal.has_value()) log.CDebugf(ctx, "Journal wraps the block server, metadata operations and block caches");
  return journal;
}

oxbeam1::FSNotification diskCacheErrorNotification() {
  oxbeam1::FSNotification n;
  n.StatusCode = oxbeam1::FSStatusCode::ERROR;
  n.NotificationType = oxbeam1::FSNotificationType::INITIALIZED;
  n.ErrorType = oxbeam1::FSErrorType::DISK_CACHE_ERROR_LOG_SEND;
  return n;
}

// The block operations, over the block server and caches as they stand.
void installBlockOps(ConfigLocal& config) {
  const bool minimal = config.Mode() == InitMode::Minimal;
  config.SetBlockOps(newRegistryBlockOps(
      config, minimal ? BlockOpsStandard::kMinimalWorkers : BlockOpsStandard::DefaultWorkers(),
      minimal ? BlockOpsStandard::kMinimalPrefetchWorkers : BlockOpsStandard::kDefaultPrefetchWorkers));
}

}  // namespace

base::Result<std::shared_ptr<logger::Logger>> InitLogWithPrefix(const InitParams& params, const Context&,
                                                                const std::string& prefix,
                                                                const std::string& defaultLogPath) {
  logger::LogFileConfig fileConfig = params.LogFileConfig;
  if (params.LogToFile) {
    if (!fileConfig.Path.empty()) return base::NewError("log-to-file and log-file flags can't be specified together");
    fileConfig.Path = defaultLogPath;
  }
  std::shared_ptr<logger::Standard> log = logger::NewWithCallDepth(prefix, 1);
  base::Error fileErr;
  if (!fileConfig.Path.empty()) fileErr = logger::SetLogFileConfig(fileConfig);
  log->Configure("default", params.Debug, "");
  log->Info("TARN version %s", VersionString());
  if (fileErr) log->Warning("Failed to setup log file %q: %+v", fileConfig.Path, fileErr);
  return {std::shared_ptr<logger::Logger>(log), fileErr};
}

base::Result<std::shared_ptr<logger::Logger>> InitLog(const InitParams& params, const Context& ctx) {
  return InitLogWithPrefix(params, ctx, "tarn", defaultLogPath(ctx));
}

namespace {

// The settings and the block cache's capacity, the splitter and, with
// metrics, the measured key caches.
base::Error installSettings(const base::Context& ctx, ConfigLocal& config, const InitParams& params,
                            logger::Logger& log) {
  if (params.CleanBlockCacheCapacity != 0) {
    log.CDebugf(ctx, "overriding default clean block cache capacity from %d to %d",
                config.BlockCache()->GetCleanBytesCapacity(), params.CleanBlockCacheCapacity);
    config.BlockCache()->SetCleanBytesCapacity(params.CleanBlockCacheCapacity);
  }
  TARN_ASSIGN_OR_RETURN(auto splitter,
                        NewBlockSplitterSimple(kDesiredBlockSize, kBlockChangeEmbedMaxSize, *config.Codec()));
  config.SetBlockSplitter(std::move(splitter));
  if (std::shared_ptr<metricsutil::Registry> metrics = config.MetricsRegistry()) {
    config.SetKeyCache(NewKeyCacheMeasured(config.KeyCache(), *metrics));
    config.SetKeyBundleCache(NewKeyBundleCacheMeasured(config.KeyBundleCache(), *metrics));
  }
  config.SetMetadataVersion(params.MetadataVersion);
  config.SetTLFValidDuration(params.TLFValidDuration);
  config.SetBGFlushPeriod(params.BGFlushPeriod);
  return {};
}

// The service client, the users and teams over it, the service's reporter
// and the crypto.
base::Error installServiceClients(ConfigLocal& config, Context& env, const InitParams& params,
                                  std::shared_ptr<OxbeamServiceCn> serviceCn) {
  std::shared_ptr<metricsutil::Registry> metrics = config.MetricsRegistry();
  std::shared_ptr<logger::Logger> mainLog = config.MakeLogger("");
  if (!serviceCn) serviceCn = std::make_shared<oxbeamDaemon>();
  TARN_RETURN_IF_ERROR(checkLocalUser(params, env));
  base::Result<std::shared_ptr<OxbeamService>> service = serviceCn->NewOxbeamService(config, params, env, mainLog);
  if (!service.ok()) return base::NewError(base::Format("problem creating service: %s", service.error()));
  std::shared_ptr<OxbeamService> serviceClient = std::move(service).value();
  if (metrics) serviceClient = NewOxbeamServiceMeasured(std::move(serviceClient), *metrics);
  config.SetOxbeamService(std::move(serviceClient));
  config.SetVEVUV(NewVEVUVClient(config));
  config.SetReporter(NewReporterVEVUV(config, kReporterErrors, kReporterQueue));

  base::Result<std::shared_ptr<Crypto>> crypto = serviceCn->NewCrypto(config, params, env, mainLog);
  if (!crypto.ok()) return base::NewError(base::Format("problem creating crypto: %s", crypto.error()));
  config.SetCrypto(std::move(crypto).value());
  return {};
}

// The metadata server, the key server over the same address, the block
// server and the disk limiter the journal and the disk cache share.
base::Error installServers(const base::Context& ctx, ConfigLocal& config, Context& env, const InitParams& params,
                           const std::shared_ptr<logger::Logger>& log) {
  std::shared_ptr<metricsutil::Registry> metrics = config.MetricsRegistry();
  base::Result<std::shared_ptr<MDServer>> mdserv = makeMDServer(config, params.MDServerAddr, env.NewRPCLogFactory(), log);
  if (!mdserv.ok()) return base::Wrap(mdserv.error(), "problem creating MD server");
  config.SetMDServer(std::move(mdserv).value());

  base::Result<std::shared_ptr<KeyServer>> keyserv = makeKeyServer(config, params.MDServerAddr, log);
  if (!keyserv.ok()) return base::Wrap(keyserv.error(), "problem creating key server");
  std::shared_ptr<KeyServer> keyServer = std::move(keyserv).value();
  if (metrics) keyServer = NewKeyServerMeasured(std::move(keyServer), *metrics);
  config.SetKeyServer(std::move(keyServer));

  base::Result<std::shared_ptr<BlockServer>> bserv =
      makeBlockServer(config, params.BServerAddr, env.NewRPCLogFactory(), log);
  if (!bserv.ok()) return base::Wrap(bserv.error(), "cannot open block database");
  std::shared_ptr<BlockServer> blockServer = std::move(bserv).value();
  if (metrics) blockServer = NewBlockServerMeasured(std::move(blockServer), *metrics);
  config.SetBlockServer(std::move(blockServer));

  if (base::Error err = config.EnableDiskLimiter(params.StorageRoot)) {
    log->CWarningf(ctx, "Could not enable disk limiter: %+v", err);
    return err;
  }
  return {};
}

// What reads revisions: the key manager, the reader of the changes a
// revision moved into blocks (through the block layer, wherever revisions
// are decrypted) and the metadata operations over the metadata server.
void installRevisionReaders(ConfigLocal& config) {
  config.SetKeyManager(NewKeyManagerStandard(config));
  config.SetBlockChangesReader(newBlockChangesReader(config, config.MakeLogger("")));
  config.SetMDOps(newRegistryMDOps(config));
}

// The construction into `config`, in the order each part needs the last:
// the servers, the journal's wrappers over them, the block operations over
// those, and the facade, whose engines use them all.
base::Error buildComponents(const base::Context& ctx, Context& env, const InitParams& params,
                            std::shared_ptr<OxbeamServiceCn> serviceCn, const std::shared_ptr<logger::Logger>& log,
                            const std::shared_ptr<ConfigLocal>& config) {
  // Before anything reads or writes below the root.
  TARN_ASSIGN_OR_RETURN(FolderLock rootLock,
                        lockStorageRoot(params.StorageRoot.empty() ? "." : params.StorageRoot,
                                        storageRootHolder(params),
                                        {kJournalFolder, kWorkingSetCacheFolder, kSyncCacheFolder}));
  config->HoldStorageRoot(std::make_shared<FolderLock>(std::move(rootLock)));
  TARN_RETURN_IF_ERROR(installSettings(ctx, *config, params, *log));
  TARN_RETURN_IF_ERROR(installServiceClients(*config, env, params, std::move(serviceCn)));
  TARN_RETURN_IF_ERROR(installServers(ctx, *config, env, params, log));
  installRevisionReaders(*config);

  const bool journaling = params.EnableJournal && config->Mode() != InitMode::Minimal;
  base::Result<std::shared_ptr<JournalServer>> journal = std::shared_ptr<JournalServer>();
  // Its wrappers take the servers' place before anything is made over them.
  if (journaling) journal = stackJournal(ctx, *config, params, *log);
  installBlockOps(*config);
  (void)NewTARNOpsStandard(*config, standardEngineMaker());  // installs itself as facade and notifier

  auto [initCtx, cancel] = ctx.WithTimeout(kInitTimeout);
  if (journaling) {
    // Their flushes go to the facade, made by now.
    if (base::Error err = config->EnableExistingJournals(initCtx, journal, params.TLFJournalBackgroundWorkStatus)) {
      log->CWarningf(ctx, "Could not initialize journal server: %+v", err);
    } else {
      log->CDebugf(ctx, "Journaling enabled");
    }
  }
  bool diskCacheFailed = false;
  if (params.EnableDiskCache) {
    if (base::Error err = config->MakeDiskBlockCacheIfNotExists()) {
      log->CWarningf(ctx, "Could not initialize disk cache: %+v", err);
      diskCacheFailed = true;
    } else {
      log->CDebugf(ctx, "Disk cache enabled");
    }
  }
  base::Error result;
  if (params.BGFlushDirOpBatchSize < 1) {
    result = base::NewError(base::Format("Illegal sync batch size: %d", params.BGFlushDirOpBatchSize));
  } else {
    log->CDebugf(ctx, "Enabling a dir op batch size of %d", params.BGFlushDirOpBatchSize);
    config->SetBGFlushDirOpBatchSize(params.BGFlushDirOpBatchSize);
  }
  if (diskCacheFailed) config->Reporter()->Notify(initCtx, diskCacheErrorNotification());
  cancel();
  return result;
}

}  // namespace

base::Result<std::shared_ptr<Config>> doInit(const base::Context& ctx, Context& env, const InitParams& params,
                                             std::shared_ptr<OxbeamServiceCn> serviceCn,
                                             std::shared_ptr<logger::Logger> log, const std::string& prefix) {
  TARN_ASSIGN_OR_RETURN(InitMode mode, parseMode(params.Mode, *log, ctx));
  const bool debug = params.Debug;
  std::shared_ptr<ConfigLocal> config = NewConfigLocal(
      mode, [prefix, debug](const std::string& module) { return newLogger(ModuleLoggerName(prefix, module), debug); },
      params.StorageRoot);
  if (base::Error err = buildComponents(ctx, env, params, std::move(serviceCn), log, config)) {
    // The components built so far run tasks that reach the registry: stop
    // them before it goes.
    (void)config->Shutdown(ctx);
    return err;
  }
  // Callers rely on these: a start-up that left one unset is a bug.
  if (std::vector<std::string> unset = UnsetRequiredParts(*config); !unset.empty()) {
    base::Fatal(base::Format("start-up left the registry without %v", unset));
  }
  return std::shared_ptr<Config>(config);
}

namespace {

// The constructions whose callers stopped waiting: each ends on its own, soon
// once its context is cancelled, and the process joins them as it exits.
// Made by the first abandonment, so that it goes before the statics those
// constructions use.
class Abandoned {
 public:
  ~Abandoned() {
    std::lock_guard lock(mu_);
    for (std::thread& t : threads_) t.join();
  }
  void Keep(std::thread thread) {
    std::lock_guard lock(mu_);
    threads_.push_back(std::move(thread));
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

Abandoned& AbandonedStarts() {
  static Abandoned starts;
  return starts;
}

}  // namespace

base::Result<std::shared_ptr<Config>> InitWithLogPrefix(const base::Context& ctx, std::shared_ptr<Context> env,
                                                        InitParams params, std::shared_ptr<OxbeamServiceCn> serviceCn,
                                                        InterruptCallback onInterrupt,
                                                        std::shared_ptr<logger::Logger> log,
                                                        const std::string& prefix) {
  base::Event interrupted;
  TARN_RETURN_IF_ERROR(callOnEveryInterrupt([interrupted, onInterrupt = std::move(onInterrupt)] {
    interrupted.Set();
    if (onInterrupt) onInterrupt();
  }));

  // Whoever sees the registry last after the caller gave up shuts it down,
  // since its tasks would otherwise outlive it.
  struct Outcome {
    std::mutex mu;
    bool abandoned = false;  // under mu
    base::HandOff<std::shared_ptr<Config>> built;
  };
  auto outcome = std::make_shared<Outcome>();
  // Cancelled only when the caller gives up, so that the construction ends
  // soon after; the registry's components keep the context otherwise.
  auto [buildCtx, giveUp] = ctx.WithCancel();
  std::thread builder([outcome, ctx, buildCtx = buildCtx, env = std::move(env), params = std::move(params),
                       serviceCn = std::move(serviceCn), log, prefix] {
    base::Result<std::shared_ptr<Config>> config =
        doInit(buildCtx, *env, params, serviceCn, log, prefix);
    {
      std::lock_guard lock(outcome->mu);
      if (!outcome->abandoned) {
        (void)outcome->built.Put(std::move(config));
        return;
      }
    }
    if (config.ok()) (void)(*config)->Shutdown(ctx);
  });

  const int first = base::WaitAny({&interrupted, &outcome->built.Ready(), &ctx.Done()});
  if (first == 1) {
    builder.join();  // it has handed the registry over
    return outcome->built.Take(base::Context::Background());
  }
  {
    std::lock_guard lock(outcome->mu);
    outcome->abandoned = true;
  }
  if (outcome->built.Ready().IsSet()) {
    builder.join();
    base::Result<std::shared_ptr<Config>> config = outcome->built.Take(base::Context::Background());
    if (config.ok()) (void)(*config)->Shutdown(ctx);
  } else {
    giveUp();
    AbandonedStarts().Keep(std::move(builder));
  }
  return first == 0 ? base::NewError("interrupt") : ctx.Err();
}

base::Result<std::shared_ptr<Config>> Init(const base::Context& ctx, std::shared_ptr<Context> env,
                                           InitParams params, std::shared_ptr<OxbeamServiceCn> serviceCn,
                                           InterruptCallback onInterrupt, std::shared_ptr<logger::Logger> log) {
  return InitWithLogPrefix(ctx, std::move(env), std::move(params), std::move(serviceCn), std::move(onInterrupt),
                           std::move(log), "tarn");
}

namespace {

// Writes outlast a cancellation only with a delayer: the caller's own if it
// brought one, else a new one within the caller's deadline.
base::Context shutdownSyncContext(const base::Context& ctx) {
  base::Result<base::Context> delayed = NewContextWithCancellationDelayer(ctx);
  if (delayed.ok()) return *delayed;
  if (base::isType<ContextAlreadyHasCancellationDelayerError>(delayed.error())) return ctx;
  base::Context background = BackgroundContextWithCancellationDelayer();
  if (std::optional<base::Time> deadline = ctx.Deadline()) {
    // The deadline's timer goes with the process; the context ends with it.
    return background.WithDeadline(*deadline).first;
  }
  return background;
}

}  // namespace

base::Error Shutdown(const base::Context& ctx, Config& config) {
  std::vector<base::Error> errs;
  if (auto* tarnOps = dynamic_cast<TARNOpsStandard*>(config.TARNOps().get())) {
    if (base::Error err = tarnOps->SyncAllEngines(shutdownSyncContext(ctx))) {
      errs.push_back(base::Wrap(err, "syncing before shutdown"));
    }
  }
  if (base::Error err = config.Shutdown(ctx)) errs.push_back(err);
  return combineShutdownErrors(errs);
}

}  // namespace libtarn
