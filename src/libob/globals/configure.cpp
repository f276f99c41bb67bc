// The configure steps of the global context, in the order the embedding
// programs run them.
#include "base/format.h"
#include "libob/env/config_file.h"
#include "libob/env/updater_config.h"
#include "libob/globals/state.h"
#include "libob/homefinder/settings_repair.h"
#include "libob/localdb/level_db.h"

namespace libob {

// Nothing reaches the env until the repair, the load and the check have all passed, so an error in
// any of them leaves the env with the config it had. SetConfig takes the same object for both of
// its arguments.
base::Error GlobalContext::ConfigureConfig() {
  Env& env = GetEnv();
  TARN_RETURN_IF_ERROR(RemoteSettingsRepairman(
      log_, [&env] { return env.getHomeFromCmdOrConfig(); }, [&env] { return env.GetRunMode(); }));
  auto file = std::make_shared<JSONConfigFile>(*this, env.GetConfigFilename());
  TARN_RETURN_IF_ERROR(file->Load(false));
  TARN_RETURN_IF_ERROR(file->Check());
  env.SetConfig(file, file);
  return {};
}

// A file that fails to load is logged at debug level and not installed. The error still goes back,
// so the caller decides whether it matters.
base::Error GlobalContext::ConfigureUpdaterConfig() {
  Env& env = GetEnv();
  auto file = std::make_shared<JSONUpdaterConfigFile>(*this, env.GetUpdaterConfigFilename());
  base::Error err = file->Load(false);
  if (err) {
    log_->Debug("Failed to open update config: %s\n", err);
  } else {
    env.SetUpdaterConfig(file);
  }
  return err;
}

// Both files are read even if the first fails, but only the main config's error is returned. A
// program with no loadable updater config still reloads successfully.
base::Error GlobalContext::ConfigReload() {
  base::Error err = ConfigureConfig();
  (void)ConfigureUpdaterConfig();
  return err;
}

// Configure puts the command line into the env before this runs, because format, debug flag and
// file name are all asked from the env here. Only a log file named there is rotated; with an empty
// name the default file is configured without rotation.
base::Error GlobalContext::ConfigureLogging() {
  Env& env = GetEnv();
  const std::string format = env.GetLogFormat();
  const bool debug = env.GetDebug();
  const std::string file = env.GetLogFile();
  if (!file.empty()) {
    log_->Configure(format, debug, file);
    (void)log_->RotateLogFile();
  } else {
    log_->Configure(format, debug, env.GetDefaultLogFile());
  }
  // Flushing on each call makes the text appear at once even when stdout is a pipe and fully
  // buffered.
  SetOutput([](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  });
  GetVDebugLog().Configure(env.GetVDebugSetting());
  return {};
}

// The caller holds cache_mu exclusively, because GetUPAKLoader and GetFullSelfer read their fields
// under it. For the same reason a maker called from here must not use those getters. A missing
// maker leaves its field as it was, so a loader made by Init stays in use.
void GlobalContext::installMemCaches() {
  Env& env = GetEnv();
  ComponentMakers& makers = Makers();
  if (s_->resolver) s_->resolver->EnableCaching();
  if (makers.NewTrackCache) s_->track_cache = makers.NewTrackCache(*this);
  const base::Duration max_age = env.GetUserCacheMaxAge();
  if (makers.NewIdentify2Cache) {
    s_->identify2_cache = makers.NewIdentify2Cache(*this, max_age);
    log_->Debug("Created Identify2Cache, max age: %s", max_age);
  }
  if (makers.NewProofCache) s_->proof_cache = makers.NewProofCache(*this, env.GetProofCacheSize());
  if (makers.NewLinkCache) {
    const int size = env.GetLinkCacheSize();
    const base::Duration clean = env.GetLinkCacheCleanDur();
    s_->link_cache = makers.NewLinkCache(*this, size, clean);
    log_->Debug("Created LinkCache, max size: %d, clean dur: %s", size, clean);
  }
  if (makers.NewUserCardCache) {
    s_->card_cache = makers.NewUserCardCache(*this, max_age);
    log_->Debug("Created CardCache, max age: %s", max_age);
  }
  if (makers.NewFullSelfer) {
    s_->full_selfer = makers.NewFullSelfer(*this, true);
    log_->Debug("made a new full self cache");
  }
  if (makers.NewUPAKLoader) {
    const base::Duration freshness = base::kMinute * 10;
    // Init made its loader with false and a zero duration; this one replaces it with a caching
    // loader and a freshness of ten minutes.
    s_->upak_loader = makers.NewUPAKLoader(*this, true, freshness);
    log_->Debug("made a new cached UPAK loader (timeout=%v)", freshness);
  }
}

void GlobalContext::ConfigureMemCaches() {
  std::unique_lock lock(s_->cache_mu);
  installMemCaches();
}

base::Error GlobalContext::ConfigureCaches() {
  std::unique_lock lock(s_->cache_mu);
  installMemCaches();
  Env& env = GetEnv();
  auto num_files = [&env] { return env.GetLevelDBNumFiles(); };
  // The file names go in as functions, so the env is asked for them when the database code calls,
  // not at this point.
  s_->local_db = std::make_unique<JSONLocalDb>(NewLevelDb(*this, [&env] { return env.GetDbFilename(); }, num_files));
  s_->local_chat_db =
      std::make_unique<JSONLocalDb>(NewLevelDb(*this, [&env] { return env.GetChatDbFilename(); }, num_files));
  // Both opens are tried before either error is looked at. If both fail, the error of local_db is
  // reported; if only the chat database fails, its error is.
  base::Error err = s_->local_db->Open();
  base::Error chat_err = s_->local_chat_db->Open();
  return err ? err : chat_err;
}

base::Error GlobalContext::ConfigureMerkleClient() {
  s_->merkle_client = Makers().NewMerkleClient ? Makers().NewMerkleClient(*this) : nullptr;
  return {};
}

base::Error GlobalContext::ConfigureSocketInfo() {
  // Dropped before anything can fail, so that after an error GetSocketInfo gives null and not the
  // socket of an earlier call.
  s_->socket_info.reset();
  if (!Makers().NewSocket) return base::NewError("no socket to the local service in this program");
  base::Result<std::shared_ptr<Socket>> socket = Makers().NewSocket(*this);
  if (!socket.ok()) return socket.error();
  s_->socket_info = *socket;
  return {};
}

base::Error GlobalContext::ConfigureSecretStore() {
  s_->secret_store_all = Makers().NewSecretStoreLocked ? Makers().NewSecretStoreLocked(*this) : nullptr;
  return {};
}

base::Error GlobalContext::ConfigureTimers() {
  s_->timers = std::make_unique<TimerSet>(NewTimerSet(this));
  return {};
}

base::Error GlobalContext::ConfigureKeyring() {
  s_->keyrings = Makers().NewKeyrings ? Makers().NewKeyrings(*this) : nullptr;
  return {};
}

base::Error GlobalContext::ConfigureAPI() {
  // Having no engine maker counts as success and leaves both fields alone. Otherwise the two are
  // set together, after the maker has succeeded.
  if (!Makers().NewAPIEngines) return {};
  auto engines = Makers().NewAPIEngines(*this);
  if (!engines.ok()) return base::Errorf("Failed to configure API access: %s", engines.error());
  s_->api = engines->first;
  s_->xapi = engines->second;
  return {};
}

base::Error GlobalContext::ConfigureExportedStreams() {
  s_->exported_streams = std::make_shared<ExportedStreams>();
  return {};
}

base::Error GlobalContext::Configure(std::shared_ptr<const CommandLine> cmd, const Usage& usage) {
  SetCommandLine(std::move(cmd));
  TARN_RETURN_IF_ERROR(ConfigureLogging());
  TARN_RETURN_IF_ERROR(ConfigureSecretStore());
  return ConfigureUsage(usage);
}

// The first error ends the sequence, and the steps already done stay done. A UI is configured only
// if SetUI came earlier.
base::Error GlobalContext::ConfigureUsage(const Usage& usage) {
  if (usage.Config) TARN_RETURN_IF_ERROR(ConfigReload());
  if (usage.UseKeyring()) TARN_RETURN_IF_ERROR(ConfigureKeyring());
  if (usage.API) TARN_RETURN_IF_ERROR(ConfigureAPI());
  // With Socket false, a standalone program skips this step, while one that is not standalone
  // still runs it and stops here if no socket can be had.
  if (usage.Socket || !GetEnv().GetStandalone()) TARN_RETURN_IF_ERROR(ConfigureSocketInfo());
  TARN_RETURN_IF_ERROR(ConfigureExportedStreams());
  TARN_RETURN_IF_ERROR(ConfigureCaches());
  TARN_RETURN_IF_ERROR(ConfigureMerkleClient());
  if (s_->ui) TARN_RETURN_IF_ERROR(s_->ui->Configure());
  return ConfigureTimers();
}

// Must follow Init, which sets service back to false. Both components are null when the program
// has no maker for them, so their users test the pointer.
void GlobalContext::SetService() {
  s_->service = true;
  s_->connection_manager = Makers().NewConnectionManager ? Makers().NewConnectionManager() : nullptr;
  s_->notify_router = Makers().NewNotifyRouter ? Makers().NewNotifyRouter(*this) : nullptr;
}

}  // namespace libob
