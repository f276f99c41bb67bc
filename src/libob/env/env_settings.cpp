// The settings of the catalogue that do not depend on the run mode, each with
// its sources in the order they are consulted.
#include "libob/env/env.h"
#include "libob/env/env_values.h"
#include "libob/env/updater_config.h"
#include "libob/errors/general_errors.h"
#include "libob/util/filepath.h"

namespace libob {
namespace {

using base::kHour;
using base::kMinute;
using base::kSecond;

// Wraps an environment variable as a source. The variable is read when the source is called, not
// when the list is built. The lambda holds only a view of the name, so the name must outlive it;
// string literals do.
Env::StringSource Var(std::string_view name) {
  return [name] { return getEnvString(name); };
}

}  // namespace

std::string Env::GetConfigFilename() const {
  // The test override comes before the command line here. The default is a source like the others,
  // placed last, so the config folder is worked out only if that source is called.
  return GetString({[&] { return Test.ConfigFilename; }, [&] { return cmd()->GetConfigFilename(); },
                    Var("OXBEAM_CONFIG_FILE"), [&] { return config()->GetConfigFilename(); },
                    [&] { return FilepathJoin({GetConfigDir(), "config.json"}); }});
}

std::string Env::GetUpdaterConfigFilename() const {
  return GetString({[&] { return cmd()->GetUpdaterConfigFilename(); }, Var("OXBEAM_UPDATER_CONFIG_FILE"),
                    [&] { return config()->GetUpdaterConfigFilename(); },
                    [&] { return FilepathJoin({GetConfigDir(), "updater.json"}); }});
}

std::string Env::GetSessionFilename() const {
  // The session file falls back to the cache folder, while the two config files above fall back to
  // the config folder. Moving one folder therefore need not move the other files.
  return GetString({[&] { return cmd()->GetSessionFilename(); }, Var("OXBEAM_SESSION_FILE"),
                    [&] { return config()->GetSessionFilename(); },
                    [&] { return FilepathJoin({GetCacheDir(), "session.json"}); }});
}

std::string Env::GetDbFilename() const {
  return GetString({[&] { return cmd()->GetDbFilename(); }, Var("OXBEAM_DB_FILE"),
                    [&] { return config()->GetDbFilename(); },
                    [&] { return FilepathJoin({GetDataDir(), "oxbeam.leveldb"}); }});
}

std::string Env::GetChatDbFilename() const {
  return GetString({[&] { return cmd()->GetChatDbFilename(); }, Var("OXBEAM_CHAT_DB_FILE"),
                    [&] { return config()->GetChatDbFilename(); },
                    [&] { return FilepathJoin({GetDataDir(), "oxbeam.chat.leveldb"}); }});
}

std::string Env::GetPvlKitFilename() const {
  // There is no default source, so an empty result means that nobody named a kit file and the
  // caller has to handle that.
  return GetString({[&] { return cmd()->GetPvlKitFilename(); }, Var("OXBEAM_PVL_KIT_FILE"),
                    [&] { return config()->GetPvlKitFilename(); }});
}

std::string Env::GetSecretKeyringTemplate() const {
  // The template is returned as it stands, with "%u" still in it; nothing is filled in here.
  return GetString({[&] { return cmd()->GetSecretKeyringTemplate(); }, Var("OXBEAM_SECRET_KEYRING_TEMPLATE"),
                    [&] { return config()->GetSecretKeyringTemplate(); },
                    [&] { return FilepathJoin({GetConfigDir(), "secretkeys.%u.mpack"}); }});
}

base::Result<std::string> Env::GetPidFile() const {
  // The plain string converts to a successful Result, so this body never produces an error itself.
  // The default lies in the runtime folder, next to the default socket.
  return GetString({[&] { return cmd()->GetPidFile(); }, Var("OXBEAM_PID_FILE"),
                    [&] { return config()->GetPidFile(); },
                    [&] { return FilepathJoin({GetRuntimeDir(), "oxbeamd.pid"}); }});
}

// Resolves the socket path without regard to a sandbox. Both the bind path and the dial list fall
// back on it, which keeps service and client in agreement when no sandbox folder exists.
std::string Env::defaultSocketFile() const {
  return GetString({[&] { return cmd()->GetSocketFile(); }, Var("OXBEAM_SOCKET_FILE"),
                    [&] { return config()->GetSocketFile(); },
                    [&] { return FilepathJoin({GetRuntimeDir(), "oxbeamd.sock"}); }});
}

// Empty means that there is no sandbox cache folder. The check comes before the join because
// joining an empty folder with the file name would give a path that no longer reads as "none".
std::string Env::sandboxSocketFile() const {
  const std::string sandbox = GetSandboxCacheDir();
  return sandbox.empty() ? std::string() : FilepathJoin({sandbox, "oxbeamd.sock"});
}

base::Result<std::string> Env::GetSocketBindFile() const {
  std::string sandbox = sandboxSocketFile();
  // A sandbox folder outranks every other source, so a socket file named on the command line takes
  // effect only when no sandbox folder exists.
  return sandbox.empty() ? defaultSocketFile() : sandbox;
}

base::Result<std::vector<std::string>> Env::GetSocketDialFiles() const {
  std::vector<std::string> files;
  // The sandbox path goes first because that is where GetSocketBindFile binds when it exists. The
  // ordinary path follows in any case, so a service that bound outside the sandbox can still be
  // reached. The list has one or two entries and is never empty.
  if (std::string sandbox = sandboxSocketFile(); !sandbox.empty()) files.push_back(std::move(sandbox));
  files.push_back(defaultSocketFile());
  return files;
}

base::Result<std::string> Env::GetMountDir() const {
  return GetString({[&] { return cmd()->GetMountDir(); }, Var("OXBEAM_MOUNTDIR"),
                    [&] { return config()->GetMountDir(); }});
}

// The config file is not a source for this setting, so a log file can be named only on the command
// line or in the environment.
std::string Env::GetLogFile() const { return GetString({[&] { return cmd()->GetLogFile(); }, Var("OXBEAM_LOG_FILE")}); }

bool Env::GetDebug() const {
  // Test.Debug can only switch debugging on. When it is false the source gives nullopt, not false,
  // since a present false would decide the setting and hide the command line, the environment and
  // the config file.
  return GetBool(false, {[&] { return Test.Debug ? OptBool(true) : std::nullopt; }, [&] { return cmd()->GetDebug(); },
                         [] { return getEnvBool("OXBEAM_DEBUG"); }, [&] { return config()->GetDebug(); }});
}

bool Env::GetAutoFork() const {
  // The flag in each pair says whether the source is phrased negatively and its answer must be
  // inverted: NoAutoFork set to true gives false here. Within the command line and within the
  // environment the positive form is asked first, so it wins if both are given. The config file
  // has only the positive form.
  return GetNegBool(true, {{false, [&] { return cmd()->GetAutoFork(); }},
                           {true, [&] { return cmd()->GetNoAutoFork(); }},
                           {false, [] { return getEnvBool("OXBEAM_AUTO_FORK"); }},
                           {true, [] { return getEnvBool("OXBEAM_NO_AUTO_FORK"); }},
                           {false, [&] { return config()->GetAutoFork(); }}});
}

bool Env::GetStandalone() const {
  return GetBool(false, {[&] { return cmd()->GetStandalone(); }, [] { return getEnvBool("OXBEAM_STANDALONE"); },
                         [&] { return config()->GetStandalone(); }});
}

std::string Env::GetLogFormat() const {
  return GetString({[&] { return cmd()->GetLogFormat(); }, Var("OXBEAM_LOG_FORMAT"),
                    [&] { return config()->GetLogFormat(); }});
}

// The label is read by key through the command line's general GetString, not through a getter of
// its own.
std::string Env::GetLabel() const { return GetString({[&] { return cmd()->GetString("label"); }, Var("OXBEAM_LABEL")}); }

std::string Env::GetServiceType() const { return getEnvString("OXBEAM_SERVICE_TYPE"); }

bool Env::GetAPIDump() const {
  // The config file is left out, so dumping has to be asked for on each run or in the environment.
  return GetBool(false, {[&] { return cmd()->GetAPIDump(); }, [] { return getEnvBool("OXBEAM_API_DUMP"); }});
}

bool Env::GetPellumDisabled() const {
  return GetBool(false, {[&] { return cmd()->GetPellumDisabled(); }, [] { return getEnvBool("OXBEAM_PUSH_DISABLED"); },
                         [&] { return config()->GetPellumDisabled(); }});
}

bool Env::GetBGIdentifierDisabled() const {
  // The default is true, unlike the other switches phrased as "disabled": the feature stays off
  // until a source gives an explicit false, for example OXBEAM_BG_IDENTIFIER_DISABLED=0.
  return GetBool(true, {[&] { return cmd()->GetBGIdentifierDisabled(); },
                        [] { return getEnvBool("OXBEAM_BG_IDENTIFIER_DISABLED"); },
                        [&] { return config()->GetBGIdentifierDisabled(); }});
}

// The push settings and the chat deliverer interval put the environment first.
base::Duration Env::GetPellumSaveInterval() const {
  // The command line comes last, even after the config file. With "2m" in the environment and 4
  // seconds on the command line the result is two minutes.
  return GetDuration(kMinute, {[] { return getEnvDuration("OXBEAM_PUSH_SAVE_INTERVAL"); },
                               [&] { return config()->GetPellumSaveInterval(); },
                               [&] { return cmd()->GetPellumSaveInterval(); }});
}

base::Duration Env::GetPellumPingInterval() const {
  return GetDuration(kSecond * 10, {[] { return getEnvDuration("OXBEAM_PUSH_PING_INTERVAL"); },
                                    [&] { return config()->GetPellumPingInterval(); },
                                    [&] { return cmd()->GetPellumPingInterval(); }});
}

base::Duration Env::GetPellumPingTimeout() const {
  // The timeout is resolved apart from the ping interval. The defaults are 5 and 10 seconds, and
  // changing one setting does not scale the other.
  return GetDuration(kSecond * 5, {[] { return getEnvDuration("OXBEAM_PUSH_PING_TIMEOUT"); },
                                   [&] { return config()->GetPellumPingTimeout(); },
                                   [&] { return cmd()->GetPellumPingTimeout(); }});
}

base::Duration Env::GetChatDelivererInterval() const {
  return GetDuration(kSecond * 30, {[] { return getEnvDuration("OXBEAM_CHAT_DELIVERER_INTERVAL"); },
                                    [&] { return config()->GetChatDelivererInterval(); },
                                    [&] { return cmd()->GetChatDelivererInterval(); }});
}

std::string Env::GetEmail() const { return getEnvString("OXBEAM_EMAIL"); }

std::string Env::GetProxy() const {
  // https_proxy is asked before http_proxy, so with both set the first one is used for everything
  // that relies on this getter. An empty result means no proxy was configured.
  return GetString({[&] { return cmd()->GetProxy(); }, Var("https_proxy"), Var("http_proxy"),
                    [&] { return config()->GetProxy(); }});
}

std::string Env::GetGpg() const {
  // No default path is supplied. An empty result leaves it to the caller to find a gpg program.
  return GetString({[&] { return Test.GPG; }, [&] { return cmd()->GetGpg(); }, Var("GPG"),
                    [&] { return config()->GetGpg(); }});
}

std::string Env::GetGpgHome() const {
  // GNUPGHOME is GnuPG's own variable, so gpg and this program agree on the folder when it is set.
  // The last resort is built on GetHome(), which follows the home overrides and need not be the
  // user's login folder.
  return GetString({[&] { return Test.GPGHome; }, [&] { return cmd()->GetGpgHome(); }, Var("GNUPGHOME"),
                    [&] { return config()->GetGpgHome(); }, [&] { return FilepathJoin({GetHome(), ".gnupg"}); }});
}

std::vector<std::string> Env::GetGpgOptions() const {
  // There is no environment source. If no source answers, the list is empty and no extra options
  // are passed on.
  return GetStringList({[&] { return Test.GPGOptions; }, [&] { return cmd()->GetGpgOptions(); },
                        [&] { return config()->GetGpgOptions(); }});
}

std::string Env::GetPinentry() const {
  // The text is returned unfiltered. A word such as "NONE", which GetNoPinentry reads as a
  // refusal, comes back here like a path, so ask GetNoPinentry before treating the result as a
  // program.
  return GetString({[&] { return cmd()->GetPinentry(); }, Var("OXBEAM_PINENTRY"),
                    [&] { return config()->GetPinentry(); }});
}

bool Env::GetNoPinentry() const {
  // The command line and the environment use one text both for a path and for a refusal. A path
  // yields nullopt instead of false, so it leaves the question to the next source. OptBool(true)
  // is spelled out because a bare true and nullopt have no common type.
  auto refusal = [](const std::string& text) { return IsPinentryRefusal(text) ? OptBool(true) : std::nullopt; };
  return GetBool(false, {[&] { return refusal(cmd()->GetPinentry()); },
                         [&] { return refusal(getEnvString("OXBEAM_PINENTRY")); },
                         [&] { return config()->GetNoPinentry(); }});
}

base::Duration Env::GetUserCacheMaxAge() const {
  // A duration text needs a unit: OXBEAM_USER_CACHE_MAX_AGE=90 does not parse and falls through to
  // the config file or the five minutes, while "90s" gives a minute and a half.
  return GetDuration(kMinute * 5, {[&] { return cmd()->GetUserCacheMaxAge(); },
                                   [] { return getEnvDuration("OXBEAM_USER_CACHE_MAX_AGE"); },
                                   [&] { return config()->GetUserCacheMaxAge(); }});
}

base::Duration Env::GetAPITimeout() const {
  return GetDuration(kMinute, {[&] { return cmd()->GetAPITimeout(); },
                               [] { return getEnvDuration("OXBEAM_API_TIMEOUT"); },
                               [&] { return config()->GetAPITimeout(); }});
}

base::Duration Env::GetScraperTimeout() const {
  return GetDuration(kSecond * 10, {[&] { return cmd()->GetScraperTimeout(); },
                                    [] { return getEnvDuration("OXBEAM_SCRAPER_TIMEOUT"); },
                                    [&] { return config()->GetScraperTimeout(); }});
}

base::Duration Env::GetLocalTrackMaxAge() const {
  return GetDuration(kHour * 48, {[&] { return cmd()->GetLocalTrackMaxAge(); },
                                  [] { return getEnvDuration("OXBEAM_LOCAL_TRACK_MAX_AGE"); },
                                  [&] { return config()->GetLocalTrackMaxAge(); }});
}

int Env::GetProofCacheSize() const {
  // The environment value may carry a base prefix, so "0x100" means 256.
  return GetInt(4096, {[&] { return cmd()->GetProofCacheSize(); }, [] { return getEnvInt("OXBEAM_PROOF_CACHE_SIZE"); },
                       [&] { return config()->GetProofCacheSize(); }});
}

base::Duration Env::GetProofCacheLongDur() const {
  // The three proof cache durations have no command-line source. Each is resolved alone, and
  // nothing here checks that long, medium and short stay in that order, so whoever overrides one
  // has to keep the order.
  return GetDuration(kHour * 48, {[] { return getEnvDuration("OXBEAM_PROOF_CACHE_LONG_DUR"); },
                                  [&] { return config()->GetProofCacheLongDur(); }});
}

base::Duration Env::GetProofCacheMediumDur() const {
  return GetDuration(kHour * 6, {[] { return getEnvDuration("OXBEAM_PROOF_CACHE_MEDIUM_DUR"); },
                                 [&] { return config()->GetProofCacheMediumDur(); }});
}

base::Duration Env::GetProofCacheShortDur() const {
  return GetDuration(kMinute * 30, {[] { return getEnvDuration("OXBEAM_PROOF_CACHE_SHORT_DUR"); },
                                    [&] { return config()->GetProofCacheShortDur(); }});
}

int Env::GetLinkCacheSize() const {
  // A leading zero marks an octal number in the environment: "010" gives a size of 8, not 10.
  return GetInt(65536, {[&] { return cmd()->GetLinkCacheSize(); }, [] { return getEnvInt("OXBEAM_LINK_CACHE_SIZE"); },
                        [&] { return config()->GetLinkCacheSize(); }});
}

int Env::GetLevelDBNumFiles() const {
  return GetInt(64, {[&] { return cmd()->GetLevelDBNumFiles(); }, [] { return getEnvInt("OXBEAM_LEVELDB_NUM_FILES"); },
                     [&] { return config()->GetLevelDBNumFiles(); }});
}

base::Duration Env::GetLinkCacheCleanDur() const {
  return GetDuration(kMinute, {[] { return getEnvDuration("OXBEAM_LINK_CACHE_CLEAN_DUR"); },
                               [&] { return config()->GetLinkCacheCleanDur(); }});
}

AppType Env::GetAppType() const {
  return GetString({[&] { return cmd()->GetAppType(); },
                    [] {
                      const std::string v = getEnvString("OXBEAM_APP_TYPE");
                      // Only the two known types pass. Any other text, such as "tablet", becomes
                      // an empty string, which counts as no answer and lets the config file
                      // decide. The two comparisons bind tighter than the conditional, so no
                      // brackets are needed.
                      return v == MobileAppType || v == DesktopAppType ? v : std::string();
                    },
                    [&] { return config()->GetAppType(); }});
}

FeatureFlags Env::GetFeatureFlags() const {
  const std::function<base::Result<FeatureFlags>()> sources[] = {
      [&] { return cmd()->GetFeatureFlags(); },
      [] { return base::Result<FeatureFlags>(StringToFeatureFlags(getEnvString("OXBEAM_FEATURES"))); },
      [&] { return config()->GetFeatureFlags(); },
  };
  for (const auto& source : sources) {
    base::Result<FeatureFlags> flags = source();
    // The first source with at least one flag supplies the whole set; sets are never merged. With
    // "gamma" in the environment, "admin,beta" in the config file is ignored. A failing source is
    // passed over like an empty one.
    if (flags.ok() && !flags->Empty()) return *flags;
  }
  return {};
}

std::string Env::GetLocalRPCDebug() const {
  return GetString({[&] { return cmd()->GetLocalRPCDebug(); }, Var("OXBEAM_LOCAL_RPC_DEBUG"),
                    [&] { return config()->GetLocalRPCDebug(); }});
}

std::string Env::GetTimers() const {
  return GetString({[&] { return cmd()->GetTimers(); }, Var("OXBEAM_TIMERS"), [&] { return config()->GetTimers(); }});
}

std::string Env::GetConvSourceType() const {
  // Only the environment can change this, and the text is not checked against a list of known
  // types.
  return GetString({Var("OXBEAM_CONV_SOURCE_TYPE"), [] { return std::string("hybrid"); }});
}

std::string Env::GetInboxSourceType() const {
  return GetString({Var("OXBEAM_INBOX_SOURCE_TYPE"), [] { return std::string("hybrid"); }});
}

std::string Env::GetVDebugSetting() const {
  return GetString({[&] { return cmd()->GetVDebugSetting(); }, Var("OXBEAM_VDEBUG"),
                    [&] { return config()->GetVDebugSetting(); }});
}

bool Env::RunningInCI() const { return GetBool(false, {[] { return getEnvBool("OXBEAM_RUN_CI"); }}); }

NormalizedUsername Env::GetUsername() const { return config()->GetUsername(); }

std::string Env::GetEmailOrUsername() const {
  const NormalizedUsername name = GetUsername();
  // The username wins and the email is only the fallback, despite the order in the method's name.
  // With neither set the result is empty.
  return name.IsNil() ? GetEmail() : name.String();
}

// The identity values are read straight from the config file. No test, command-line or environment
// override applies, so they can be changed only through the config.
oxbeam1::UID Env::GetUID() const { return config()->GetUID(); }
base::Bytes Env::GetSalt() const { return config()->GetSalt(); }
oxbeam1::DeviceID Env::GetDeviceID() const { return config()->GetDeviceID(); }

oxbeam1::DeviceID Env::GetDeviceIDForUsername(const NormalizedUsername& name) const {
  return config()->GetDeviceIDForUsername(name);
}

oxbeam1::DeviceID Env::GetDeviceIDForUID(const oxbeam1::UID& uid) const { return config()->GetDeviceIDForUID(uid); }
// The optional is passed on as it is, so a caller can tell "never chosen" from an explicit false.
OptBool Env::GetUpdatePreferenceAuto() const { return config()->GetUpdatePreferenceAuto(); }
std::string Env::GetUpdatePreferenceSkip() const { return config()->GetUpdatePreferenceSkip(); }
oxbeam1::Time Env::GetUpdatePreferenceSnoozeUntil() const { return config()->GetUpdatePreferenceSnoozeUntil(); }
oxbeam1::Time Env::GetUpdateLastChecked() const { return config()->GetUpdateLastChecked(); }
std::string Env::GetUpdateURL() const { return config()->GetUpdateURL(); }
OptBool Env::GetUpdateDisabled() const { return config()->GetUpdateDisabled(); }
// An unset value counts as not being an admin.
bool Env::IsAdmin() const { return config()->IsAdmin().value_or(false); }

InstallID Env::GetInstallID() const {
  // The local shared_ptr keeps the reader alive for the call even if the updater config is
  // replaced meanwhile. Without an updater config the result is a default InstallID, for which
  // Exists() is false.
  std::shared_ptr<const UpdaterConfigReader> updater = GetUpdaterConfig();
  return updater ? updater->GetInstallID() : InstallID();
}

base::Result<std::string> Env::GetUpdateDefaultInstructions() const { return PlatformSpecificUpgradeInstructionsString(); }

base::Error Env::SetUpdatePreferenceAuto(bool value) {
  // The writer may be null, as when no config file has been set up; then nothing is stored and the
  // caller gets an error. The other setters follow the same pattern, and the local shared_ptr
  // keeps the writer alive through the write.
  std::shared_ptr<ConfigWriter> w = GetConfigWriter();
  return w ? w->SetUpdatePreferenceAuto(value) : NoConfigWriterError();
}

base::Error Env::SetUpdatePreferenceSkip(std::string_view value) {
  std::shared_ptr<ConfigWriter> w = GetConfigWriter();
  return w ? w->SetUpdatePreferenceSkip(value) : NoConfigWriterError();
}

base::Error Env::SetUpdatePreferenceSnoozeUntil(oxbeam1::Time t) {
  std::shared_ptr<ConfigWriter> w = GetConfigWriter();
  return w ? w->SetUpdatePreferenceSnoozeUntil(t) : NoConfigWriterError();
}

base::Error Env::SetUpdateLastChecked(oxbeam1::Time t) {
  std::shared_ptr<ConfigWriter> w = GetConfigWriter();
  return w ? w->SetUpdateLastChecked(t) : NoConfigWriterError();
}

}  // namespace libob
