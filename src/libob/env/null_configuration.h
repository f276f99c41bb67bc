// NullConfiguration: a command line and a configuration file that set
// nothing. It stands in for a missing command line and, until the
// configuration file is loaded, for the file. Only the feature flags answer
// a present (empty) list.
#pragma once

#include "libob/env/sources.h"

namespace libob {

class NullConfiguration : public CommandLine, public ConfigReader {
 public:
  OptBool GetAPIDump() const override { return {}; }
  OptDuration GetAPITimeout() const override { return {}; }
  AppType GetAppType() const override { return {}; }
  OptBool GetAutoFork() const override { return {}; }
  OptBool GetBGIdentifierDisabled() const override { return {}; }
  OptBool GetBool(std::string_view, bool) const override { return {}; }
  std::string GetChatDbFilename() const override { return {}; }
  OptDuration GetChatDelivererInterval() const override { return {}; }
  OptStrings GetCodeSigningKIDs() const override { return {}; }
  std::string GetConfigFilename() const override { return {}; }
  std::string GetDbFilename() const override { return {}; }
  OptBool GetDebug() const override { return {}; }
  base::Result<FeatureFlags> GetFeatureFlags() const override { return FeatureFlags(); }
  std::string GetGString(std::string_view) const override { return {}; }
  std::string GetGpg() const override { return {}; }
  std::string GetGpgHome() const override { return {}; }
  OptStrings GetGpgOptions() const override { return {}; }
  OptBool GetPellumDisabled() const override { return {}; }
  OptDuration GetPellumPingInterval() const override { return {}; }
  OptDuration GetPellumPingTimeout() const override { return {}; }
  OptDuration GetPellumSaveInterval() const override { return {}; }
  std::string GetPellumURI() const override { return {}; }
  std::string GetHome() const override { return {}; }
  OptInt GetLevelDBNumFiles() const override { return {}; }
  OptInt GetLinkCacheSize() const override { return {}; }
  std::string GetLocalRPCDebug() const override { return {}; }
  OptDuration GetLocalTrackMaxAge() const override { return {}; }
  std::string GetLogFile() const override { return {}; }
  std::string GetLogFormat() const override { return {}; }
  OptStrings GetMerkleKIDs() const override { return {}; }
  std::string GetMountDir() const override { return {}; }
  OptBool GetNoAutoFork() const override { return {}; }
  std::optional<PGPFingerprint> GetPGPFingerprint() const override { return {}; }
  std::string GetPidFile() const override { return {}; }
  std::string GetPinentry() const override { return {}; }
  OptInt GetProofCacheSize() const override { return {}; }
  std::string GetProxy() const override { return {}; }
  std::string GetPvlKitFilename() const override { return {}; }
  base::Result<RunMode> GetRunMode() const override { return RunMode(NoRunMode); }
  OptDuration GetScraperTimeout() const override { return {}; }
  std::string GetSecretKeyringTemplate() const override { return {}; }
  std::string GetServerURI() const override { return {}; }
  std::string GetSessionFilename() const override { return {}; }
  std::string GetSocketFile() const override { return {}; }
  OptBool GetStandalone() const override { return {}; }
  std::string GetString(std::string_view) const override { return {}; }
  std::string GetTimers() const override { return {}; }
  std::string GetTorHiddenAddress() const override { return {}; }
  base::Result<TorMode> GetTorMode() const override { return TorMode::kNone; }
  std::string GetTorProxy() const override { return {}; }
  std::string GetUpdaterConfigFilename() const override { return {}; }
  OptBool GetUpgradePerUserKey() const override { return {}; }
  OptDuration GetUserCacheMaxAge() const override { return {}; }
  std::string GetVDebugSetting() const override { return {}; }
  base::Result<AllUsernames> GetAllUsernames() const override { return AllUsernames{}; }
  OptBool GetBoolAtPath(std::string_view) const override { return {}; }
  base::Result<base::Time> GetBug3964RepairTime(const NormalizedUsername&) const override { return base::Time(); }
  std::string GetBundledCA(std::string_view) const override { return {}; }
  oxbeam1::DeviceID GetDeviceID() const override { return {}; }
  oxbeam1::DeviceID GetDeviceIDForUID(const oxbeam1::UID&) const override { return {}; }
  oxbeam1::DeviceID GetDeviceIDForUsername(const NormalizedUsername&) const override { return {}; }
  OptInt GetIntAtPath(std::string_view) const override { return {}; }
  base::Result<jsonw::Value> GetInterfaceAtPath(std::string_view) const override;
  OptDuration GetLinkCacheCleanDur() const override { return {}; }
  OptBool GetNoPinentry() const override { return {}; }
  bool GetNullAtPath(std::string_view) const override { return false; }
  OptDuration GetProofCacheLongDur() const override { return {}; }
  OptDuration GetProofCacheMediumDur() const override { return {}; }
  OptDuration GetProofCacheShortDur() const override { return {}; }
  base::Result<std::vector<std::string>> GetProxyCACerts() const override { return std::vector<std::string>(); }
  base::Bytes GetSalt() const override { return {}; }
  OptBool GetSecurityAccessGroupOverride() const override { return {}; }
  std::optional<std::string> GetStringAtPath(std::string_view) const override { return {}; }
  oxbeam1::UID GetUID() const override { return {}; }
  OptBool GetUpdateDisabled() const override { return {}; }
  oxbeam1::Time GetUpdateLastChecked() const override { return 0; }
  OptBool GetUpdatePreferenceAuto() const override { return {}; }
  std::string GetUpdatePreferenceSkip() const override { return {}; }
  oxbeam1::Time GetUpdatePreferenceSnoozeUntil() const override { return 0; }
  std::string GetUpdateURL() const override { return {}; }
  base::Result<std::optional<UserConfig>> GetUserConfig() const override { return std::optional<UserConfig>(); }
  base::Result<std::optional<UserConfig>> GetUserConfigForUsername(const NormalizedUsername&) const override { return std::optional<UserConfig>(); }
  NormalizedUsername GetUsername() const override { return {}; }
  OptBool IsAdmin() const override { return {}; }
};

}  // namespace libob
