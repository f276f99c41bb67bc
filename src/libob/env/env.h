// Env: the client library's settings resolver. Each typed getter consults its
// sources in a fixed order and takes the first that supplies a value: as a
// rule a test parameter, the command line, an "OXBEAM_" environment variable,
// the configuration file, then a built-in default that may depend on the run
// mode. Nothing is cached, so a source replaced by SetConfig answers at the
// next call.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libob/env/modes.h"
#include "libob/env/sources.h"
#include "libob/homefinder/home_finder.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

// Test hooks; all zero outside tests.
struct TestParameters {
  std::string ConfigFilename;
  std::string Home;
  std::string GPG;
  std::string GPGHome;
  std::optional<std::vector<std::string>> GPGOptions;
  bool Debug = false;        // true turns debug on; false decides nothing
  bool Devel = false;        // forces run mode "devel" unless it is "devel" or "staging"
  std::string DevelName;     // in the test suffix of the secret-store name
  std::string RuntimeDir;
  bool DisableUpgradePerUserKey = false;
  bool UseProductionRunMode = false;  // "prod" and the production server, whatever else says
};

// One entry of a negatable boolean chain: the source's answer, negated when `neg`.
struct NegBoolFunc {
  bool neg;
  std::function<OptBool()> f;
};

class Env {
 public:
  using StringSource = std::function<std::string()>;
  using BoolSource = std::function<OptBool()>;
  using IntSource = std::function<OptInt()>;
  using DurationSource = std::function<OptDuration()>;
  using ListSource = std::function<OptStrings()>;

  // Absent sources are NullConfiguration; the home finder is chosen by
  // `os_name` ("windows" for this program).
  Env(std::shared_ptr<const CommandLine> cmd, std::shared_ptr<const ConfigReader> config,
      std::shared_ptr<logger::Logger> log, std::string_view os_name);
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // Sources.
  void SetCommandLine(std::shared_ptr<const CommandLine> cmd);
  void SetConfig(std::shared_ptr<const ConfigReader> config, std::shared_ptr<ConfigWriter> writer);
  void SetUpdaterConfig(std::shared_ptr<const UpdaterConfigReader> updater);
  std::shared_ptr<const CommandLine> GetCommandLine() const;
  std::shared_ptr<const ConfigReader> GetConfig() const;
  std::shared_ptr<ConfigWriter> GetConfigWriter() const;
  std::shared_ptr<const UpdaterConfigReader> GetUpdaterConfig() const;

  TestParameters Test;

  // Resolution chains.
  static std::string GetString(std::initializer_list<StringSource> sources);
  static bool GetBool(bool dflt, std::initializer_list<BoolSource> sources);
  static bool GetNegBool(bool dflt, std::initializer_list<NegBoolFunc> sources);
  static int GetInt(int dflt, std::initializer_list<IntSource> sources);
  static base::Duration GetDuration(base::Duration dflt, std::initializer_list<DurationSource> sources);
  static std::vector<std::string> GetStringList(std::initializer_list<ListSource> sources);

  // Folders.
  std::string GetHome() const;
  std::string GetConfigDir() const;
  std::string GetCacheDir() const;
  std::string GetSandboxCacheDir() const;
  std::string GetDataDir() const;
  std::string GetLogDir() const;
  base::Result<std::string> GetServiceSpawnDir() const;
  std::string GetRuntimeDir() const;
  const HomeFinder& GetHomeFinder() const { return *home_finder_; }

  // Files.
  std::string GetConfigFilename() const;
  std::string GetUpdaterConfigFilename() const;
  std::string GetSessionFilename() const;
  std::string GetDbFilename() const;
  std::string GetChatDbFilename() const;
  std::string GetPvlKitFilename() const;
  std::string GetSecretKeyringTemplate() const;
  base::Result<std::string> GetPidFile() const;
  base::Result<std::string> GetSocketBindFile() const;
  base::Result<std::vector<std::string>> GetSocketDialFiles() const;
  base::Result<std::string> GetMountDir() const;
  std::string GetLogFile() const;
  std::string GetDefaultLogFile() const;
  std::string GetServiceInfoPath() const;
  std::string GetTARNInfoPath() const;

  // Switches and limits.
  bool GetDebug() const;
  bool GetAutoFork() const;
  bool GetStandalone() const;
  std::string GetLogFormat() const;
  std::string GetLabel() const;
  std::string GetServiceType() const;
  bool GetAPIDump() const;
  bool GetPellumDisabled() const;
  bool GetBGIdentifierDisabled() const;
  base::Duration GetPellumSaveInterval() const;
  base::Duration GetPellumPingInterval() const;
  base::Duration GetPellumPingTimeout() const;
  base::Duration GetChatDelivererInterval() const;
  std::string GetEmail() const;
  std::string GetProxy() const;
  std::string GetGpg() const;
  std::string GetGpgHome() const;
  std::vector<std::string> GetGpgOptions() const;
  std::string GetPinentry() const;
  bool GetNoPinentry() const;
  base::Duration GetUserCacheMaxAge() const;
  base::Duration GetAPITimeout() const;
  base::Duration GetScraperTimeout() const;
  base::Duration GetLocalTrackMaxAge() const;
  int GetProofCacheSize() const;
  base::Duration GetProofCacheLongDur() const;
  base::Duration GetProofCacheMediumDur() const;
  base::Duration GetProofCacheShortDur() const;
  int GetLinkCacheSize() const;
  int GetLevelDBNumFiles() const;
  base::Duration GetLinkCacheCleanDur() const;
  AppType GetAppType() const;
  FeatureFlags GetFeatureFlags() const;
  std::string GetLocalRPCDebug() const;
  bool GetDoLogForward() const { return GetLocalRPCDebug().empty(); }
  std::string GetTimers() const;
  std::string GetConvSourceType() const;
  std::string GetInboxSourceType() const;
  std::string GetVDebugSetting() const;
  bool RunningInCI() const;
  bool GetUpgradePerUserKey() const { return !Test.DisableUpgradePerUserKey; }

  // The run mode and what depends on it.
  RunMode GetRunMode() const;
  std::string GetRunModeAsString() const { return GetRunMode(); }
  std::string GetServerURI() const;
  std::string GetPellumURI() const;
  std::string GetBundledCA(std::string_view host) const;
  std::vector<oxbeam1::KID> GetMerkleKIDs() const;
  std::vector<oxbeam1::KID> GetCodeSigningKIDs() const;
  std::string GetStoredSecretServiceName() const;
  std::string GetStoredSecretAccessGroup() const;
  TorMode GetTorMode() const;
  std::string GetTorHiddenAddress() const;
  std::string GetTorProxy() const;

  // The home folder that the settings name: the test parameter, the command
  // line, then the file's "home".
  std::string getHomeFromCmdOrConfig() const;

  // Read through to the configuration file.
  NormalizedUsername GetUsername() const;
  std::string GetEmailOrUsername() const;
  oxbeam1::UID GetUID() const;
  base::Bytes GetSalt() const;
  oxbeam1::DeviceID GetDeviceID() const;
  oxbeam1::DeviceID GetDeviceIDForUsername(const NormalizedUsername& name) const;
  oxbeam1::DeviceID GetDeviceIDForUID(const oxbeam1::UID& uid) const;
  OptBool GetUpdatePreferenceAuto() const;
  std::string GetUpdatePreferenceSkip() const;
  oxbeam1::Time GetUpdatePreferenceSnoozeUntil() const;
  oxbeam1::Time GetUpdateLastChecked() const;
  std::string GetUpdateURL() const;
  OptBool GetUpdateDisabled() const;
  bool IsAdmin() const;
  InstallID GetInstallID() const;
  base::Result<std::string> GetUpdateDefaultInstructions() const;

  // Written through the configuration writer; an error without one.
  base::Error SetUpdatePreferenceAuto(bool value);
  base::Error SetUpdatePreferenceSkip(std::string_view value);
  base::Error SetUpdatePreferenceSnoozeUntil(oxbeam1::Time t);
  base::Error SetUpdateLastChecked(oxbeam1::Time t);

 private:
  std::shared_ptr<const CommandLine> cmd() const { return GetCommandLine(); }
  std::shared_ptr<const ConfigReader> config() const { return GetConfig(); }
  std::string defaultSocketFile() const;
  std::string sandboxSocketFile() const;
  std::vector<std::string> defaultKIDs(const std::vector<std::string>& prod, const std::vector<std::string>& test,
                                       const std::vector<std::string>& staging) const;

  mutable std::shared_mutex mu_;
  std::shared_ptr<const CommandLine> cmd_;
  std::shared_ptr<const ConfigReader> config_;
  std::unique_ptr<HomeFinder> home_finder_;
  std::shared_ptr<ConfigWriter> writer_;
  std::shared_ptr<const UpdaterConfigReader> updater_config_;
};

// The operating system whose home finder this program uses.
inline constexpr std::string_view kHomeFinderOS = "windows";

std::unique_ptr<Env> NewEnv(std::shared_ptr<const CommandLine> cmd, std::shared_ptr<const ConfigReader> config,
                            std::shared_ptr<logger::Logger> log);

}  // namespace libob
