#include "libdokan/start.h"

#include <unistd.h>

#include <filesystem>

#include "base/shared_pools.h"
#include "libdokan/fs.h"
#include "libdokan/mount_point_use.h"
#include "libdokan/special_files.h"
#include "libob/startup/service_info.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/data/session_info.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/facade/testing_hooks.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/init.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/limiter/quota_usage.h"
#include "libtarn/service/oxbeam_service.h"
#include "libtarn/util/version.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "zevedadu/zevedadu.h"

namespace libdokan {
namespace {

constexpr const char* kServiceInfoVersion = "1.0.2";
constexpr const char* kServiceInfoName = "tarn.info";
// How long the orderly end may take before the process exits anyway. The
// folders' journals get two thirds of it to flush to local servers before the
// check of their state; what they still hold waits for the next start.
constexpr base::Duration kShutdownTimeout = base::kSecond * 45;

// The handle identifier over the registry's VEVUV, keeping it alive.
class registryHandleIdentifier final : public libtarn::vevuvHandleIdentifier {
 public:
  explicit registryHandleIdentifier(std::shared_ptr<libtarn::VEVUV> vevuv)
      : vevuvHandleIdentifier(*vevuv), vevuv_(std::move(vevuv)) {}

 private:
  std::shared_ptr<libtarn::VEVUV> vevuv_;
};

StartError Failed(int code, const base::Error& err) { return StartError{code, err.Message()}; }

std::string ServiceInfoPath(const std::string& runtimeDir) {
  return std::filesystem::path(runtimeDir + "/" + kServiceInfoName).lexically_normal().string();
}

// Mounts, then blocks until the mount's loop ends; gives the loop's error.
base::Error startMounting(const StartOptions& options, std::shared_ptr<logger::Logger> log,
                          libfs::MountInterrupter& interrupter, const StartHooks& hooks) {
  auto m = std::make_shared<mounter>(options, log, hooks.sleep);
  TARN_RETURN_IF_ERROR(interrupter.MountAndSetUnmount(m));
  log->Info("Mounting the filesystem was a success!");
  if (hooks.mounted) hooks.mounted(options.DokanConfig.Path);
  dokan::MountHandle* handle = m->handle();
  return handle ? handle->BlockTillDone() : base::Error();
}

// The steps after the library started; `config` is running.
std::optional<StartError> runMount(StartOptions& options, libtarn::Config& config,
                                   std::shared_ptr<logger::Logger> log, libfs::MountInterrupter& interrupter,
                                   const StartHooks& hooks) {
  const base::Context background = base::Context::Background();
  if (!options.RuntimeDir.empty()) {
    libob::ServiceInfo info = libob::NewServiceInfo(kServiceInfoVersion, libtarn::PrereleaseBuild(), options.Label,
                                                    static_cast<int>(getpid()));
    if (base::Error err = info.WriteFile(ServiceInfoPath(options.RuntimeDir), *log)) return Failed(1, err);
  }
  if (options.TarnParams.Debug) log->Configure("default", true, "");
  auto [ctx, cancel] = background.WithCancel();
  struct CancelOnReturn {
    base::CancelFunc f;
    ~CancelOnReturn() { f(); }
  } cancelOnReturn{cancel};

  if (options.MountPoint.empty()) {
    std::shared_ptr<libtarn::OxbeamService> service = config.OxbeamService();
    if (!service) return Failed(1, base::NewError("no local service to ask for a mount directory"));
    base::Result<std::string> dir = service->EstablishMountDir(ctx);
    if (!dir.ok()) return Failed(1, dir.error());
    log->Info("Got mount dir from service: %s", *dir);
    options.MountPoint = *dir;
  }
  options.DokanConfig.Path = options.MountPoint;

  std::string lower = options.MountPoint;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (options.SkipMount || lower == "none") {
    if (hooks.mounted) hooks.mounted("");
    (void)interrupter.Wait(background);
    return std::nullopt;
  }
  // The library takes absolute directories only.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(options.MountPoint, ec);
  if (!ec) options.DokanConfig.Path = absolute.lexically_normal().string();

  FSParts parts = NewFSParts(config, log);
  // As after an interrupt: the mount goes (the library allows that from its
  // own callback thread), the file system shuts down and the program ends
  // with 0.
  parts.special.exit = [&interrupter, log](int) {
    log->Info("Unmounting on request");
    interrupter.Done();
  };
  base::Result<std::shared_ptr<FS>> fs = FS::NewFS(ctx, std::move(parts));
  if (!fs.ok()) return Failed(1, fs.error());
  options.DokanConfig.FileSystem = *fs;

  base::Error err = startMounting(options, log, interrupter, hooks);
  // An occupied mount point ends the program in any mode: waiting would
  // leave the user without a drive and without a word.
  if (err && (options.ForceMount || base::causeIs<MountPointInUseError>(err))) {
    interrupter.Done();
    return Failed(2, err);
  }
  (void)interrupter.Wait(background);
  return std::nullopt;
}

}  // namespace

FSParts NewFSParts(libtarn::Config& config, std::shared_ptr<logger::Logger> log) {
  FSParts parts;
  parts.log = std::move(log);
  parts.status = [&config](const base::Context& ctx) {
    libfs::StatusAnswer answer;
    std::shared_ptr<libtarn::TARNOps> tarnOps = config.TARNOps();
    if (!tarnOps) {
      answer.err = base::NewError("the file system is not running");
      return answer;
    }
    base::Result<libtarn::TARNStatusAndSignal> status = tarnOps->Status(ctx);
    answer.err = status.error();
    if (status.has_value()) {
      answer.status.CurrentUser = status->status.CurrentUser;
      answer.status.FailingServices = status->status.FailingServices;
      answer.changed = status->changed;
    }
    return answer;
  };
  parts.quota = [&config](const base::Context& ctx, base::Duration bgTolerance, base::Duration blockTolerance) {
    QuotaAnswer answer;
    std::shared_ptr<libtarn::VEVUV> vevuv = config.VEVUV();
    if (!vevuv) {
      answer.err = base::NewError("the file system is not running");
      return answer;
    }
    base::Result<libtarn::SessionInfo> session = vevuv->GetCurrentSession(ctx);
    if (!session.ok()) {
      answer.err = session.error();
      return answer;
    }
    base::Result<libtarn::cachedQuotaUsage> usage =
        config.getQuotaUsage(session->UID.AsUserOrTeam())->Get(ctx, bgTolerance, blockTolerance);
    if (!usage.ok()) {
      answer.err = usage.error();
      return answer;
    }
    answer.usageBytes = usage->usageBytes;
    answer.limitBytes = usage->limitBytes;
    return answer;
  };
  parts.reporter = config.Reporter();
  parts.ops = config.TARNOps();
  parts.notifier = config.Notifier();
  parts.codec = config.Codec();
  if (std::shared_ptr<libtarn::VEVUV> vevuv = config.VEVUV()) {
    parts.names = NameService{vevuv, vevuv, vevuv, std::make_shared<registryHandleIdentifier>(vevuv)};
  }
  InstallSpecialFiles(parts);
  SpecialParts& sp = parts.special;
  sp.metrics = config.MetricsRegistry();
  sp.journalServer = [&config] { return libtarn::GetJournalServer(config); };
  sp.setTlfSyncState = [&config](const tlf::ID& id, bool synced) { return config.SetTlfSyncState(id, synced); };
  sp.resetCaches = [&config] { return config.ResetCaches(); };
  sp.togglePrefetcher = [&config](const base::Context& ctx, bool enable) {
    std::shared_ptr<libtarn::BlockOps> bops = config.BlockOps();
    return bops ? bops->TogglePrefetcher(ctx, enable) : base::NewError("the file system is not running");
  };
  sp.disableUpdates = [&config](const libtarn::FolderBranch& fb) {
    return libtarn::DisableUpdatesForTesting(config, fb);
  };
  sp.disableCR = [&config](const libtarn::FolderBranch& fb) { return libtarn::DisableCRForTesting(config, fb); };
  sp.restartCR = [&config](const base::Context& ctx, const libtarn::FolderBranch& fb) {
    return libtarn::RestartCRForTesting(ctx, config, fb);
  };
  sp.forceQuotaReclamation = [&config](const libtarn::FolderBranch& fb) {
    return libtarn::ForceQuotaReclamationForTesting(config, fb);
  };
  sp.rekeyAndWait = [&config](const base::Context& ctx, const tlf::ID& id) {
    std::shared_ptr<libtarn::TARNOps> ops = config.TARNOps();
    if (!ops) return base::NewError("the file system is not running");
    return libtarn::RequestRekeyAndWaitForOneFinishEvent(ctx, *ops, id).error();
  };
  sp.spawn = [](std::function<void()> task) {
    // A pool of their own: a user who writes the control files in a loop
    // queues work there, and takes no thread from the file system's pools.
    static base::Executor& spawned = base::NewSharedPool(base::ExecutorOptions{.max_threads = 4});
    // Refused only once the process's tasks stop: the task then runs here.
    if (!spawned.Submit(task)) task();
  };
  return parts;
}

std::optional<StartError> Start(StartOptions options, std::shared_ptr<libtarn::Context> env, StartHooks hooks) {
  // The service's connection serves the ZevedaDU protocol over this server.
  options.TarnParams.CreateZevedaDUInstance = zevedadu::NewZevedaDU;
  base::Result<std::shared_ptr<logger::Logger>> logged = libtarn::InitLog(options.TarnParams, *env);
  if (!logged.ok()) return Failed(1, logged.error());
  std::shared_ptr<logger::Logger> log = *logged;

  auto interrupter = std::make_shared<libfs::MountInterrupter>(log);
  const base::Context background = base::Context::Background();
  base::Result<std::shared_ptr<libtarn::Config>> config =
      libtarn::Init(background, env, options.TarnParams, nullptr, [interrupter] { interrupter->Done(); }, log);
  if (!config.ok()) return Failed(1, config.error());

  std::optional<StartError> result = runMount(options, **config, log, *interrupter, hooks);
  options.DokanConfig.FileSystem.reset();  // the drive goes before the file system under it
  // Whatever the outcome, the folders are flushed and the components stopped
  // before the process ends.
  // The folders' syncs need a context that may outlive a cancellation long
  // enough to finish what they started, as a request's does.
  const base::Context critical = libtarn::BackgroundContextWithCancellationDelayer();
  auto [ctx, cancel] = critical.WithTimeout(kShutdownTimeout);
  if (base::Error err = libtarn::Shutdown(ctx, **config)) {
    log->Errorf("Shutting down the file system: %v", err);
    // Writes may be lost: the run did not end well.
    if (!result) result = Failed(1, base::Wrap(err, "shutting down the file system"));
  }
  cancel();
  (void)libtarn::CleanupCancellationDelayer(critical);  // it always has one
  return result;
}

}  // namespace libdokan
