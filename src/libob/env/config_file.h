// JSONConfigFile: the client library's configuration file, one JSON object.
// It is the settings resolver's configuration-file source and the writer of
// the few things the library records: user entries with the current user and
// device, update preferences and maintenance times. Reads never touch the
// disk; every successful write saves the whole document.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "libob/env/sources.h"
#include "libob/jsonfile/json_file.h"
#include "libob/util/vdebug_log.h"

namespace libob {

// Most named getters bind a fixed path or key to one of a few typed readers, so how missing or
// malformed values are treated is decided in those readers and not setting by setting. The
// document itself lives in file_, and reads and writes both reach it through jw(). The user entry
// has its own mutex and cached copy, which the other settings do not use.
class JSONConfigFile : public ConfigReader, public ConfigWriter {
 public:
  JSONConfigFile(const VLogContext& g, std::string filename);

  // Passes straight through to the file and does not run Check, so a caller that wants the run
  // mode verified must call that as well.
  base::Error Load(bool warnOnNotFound) { return file_.Load(warnOnNotFound); }
  // The run mode must read; it is the one check.
  base::Error Check() const;
  const std::string& GetFilename() const { return file_.GetFilename(); }
  // Gives direct access to the document. Changes made this way do not take user_mu_ and do not
  // touch user_config_.
  JSONFile& file() { return file_; }

  // ConfigReader.
  OptDuration GetAPITimeout() const override { return GetDurationAtPath("timeouts.api"); }
  base::Result<AllUsernames> GetAllUsernames() const override;
  // Getters built on GetTopLevelString answer "" for a missing key, so a caller cannot tell it
  // from a key set to an empty string.
  AppType GetAppType() const override { return GetTopLevelString("app_type"); }
  // Getters built on GetTopLevelBool have three answers: none when the key is missing or null,
  // otherwise true or false, with an unreadable value counted as false.
  OptBool GetAutoFork() const override { return GetTopLevelBool("auto_fork"); }
  // Nested settings are read by dotted path: this is the member "disabled" inside "bg_identifier".
  // GetBoolAtPath does not turn an unreadable value into false the way GetTopLevelBool does.
  OptBool GetBGIdentifierDisabled() const override { return GetBoolAtPath("bg_identifier.disabled"); }
  OptBool GetBoolAtPath(std::string_view path) const override;
  base::Result<base::Time> GetBug3964RepairTime(const NormalizedUsername& name) const override;
  std::string GetBundledCA(std::string_view host) const override;
  std::string GetChatDbFilename() const override { return GetTopLevelString("chat_db"); }
  // Duration settings answer none both when missing and when the text does not parse; only the
  // second case logs a warning.
  OptDuration GetChatDelivererInterval() const override { return GetDurationAtPath("chat.deliverer_interval"); }
  // The argument names a list inside the top-level "keys" object, so this reads keys.codesigning
  // and GetMerkleKIDs reads keys.merkle.
  OptStrings GetCodeSigningKIDs() const override { return GetKIDs("codesigning"); }
  std::string GetConfigFilename() const override { return GetTopLevelString("config_file"); }
  std::string GetDbFilename() const override { return GetTopLevelString("db"); }
  OptBool GetDebug() const override { return GetTopLevelBool("debug"); }
  oxbeam1::DeviceID GetDeviceID() const override;
  oxbeam1::DeviceID GetDeviceIDForUID(const oxbeam1::UID& uid) const override;
  oxbeam1::DeviceID GetDeviceIDForUsername(const NormalizedUsername& name) const override;
  // A missing "features" member gives empty flags without an error; text that is present goes to
  // StringToFeatureFlags, whose result is returned as it is.
  base::Result<FeatureFlags> GetFeatureFlags() const override;
  // Turns a missing path into "", so these path getters answer like the top-level string ones.
  std::string GetGpg() const override { return GetStringAtPath("gpg.command").value_or(""); }
  std::string GetGpgHome() const override { return GetStringAtPath("gpg.home").value_or(""); }
  OptStrings GetGpgOptions() const override;
  OptBool GetPellumDisabled() const override { return GetBoolAtPath("push.disabled"); }
  OptDuration GetPellumPingInterval() const override { return GetDurationAtPath("push.ping_interval"); }
  OptDuration GetPellumPingTimeout() const override { return GetDurationAtPath("push.ping_timeout"); }
  OptDuration GetPellumSaveInterval() const override { return GetDurationAtPath("push.save_interval"); }
  std::string GetPellumURI() const override { return GetStringAtPath("push.server_uri").value_or(""); }
  std::string GetHome() const override { return GetTopLevelString("home"); }
  OptInt GetIntAtPath(std::string_view path) const override;
  // Returns the raw value, or the lookup's error, for callers that handle the JSON kind
  // themselves.
  base::Result<jsonw::Value> GetInterfaceAtPath(std::string_view path) const override;
  // Integer settings that do not fit a 32-bit int read as none, the same as missing ones.
  OptInt GetLevelDBNumFiles() const override { return GetIntAtPath("leveldb.num_files"); }
  OptDuration GetLinkCacheCleanDur() const override { return GetDurationAtPath("cache.clean_duration.links"); }
  OptInt GetLinkCacheSize() const override { return GetIntAtPath("cache.limits.links"); }
  std::string GetLocalRPCDebug() const override { return GetTopLevelString("local_rpc_debug"); }
  OptDuration GetLocalTrackMaxAge() const override { return GetDurationAtPath("local_track_max_age"); }
  std::string GetLogFile() const override { return GetTopLevelString("log_file"); }
  std::string GetLogFormat() const override { return GetTopLevelString("log_format"); }
  OptStrings GetMerkleKIDs() const override { return GetKIDs("merkle"); }
  std::string GetMountDir() const override { return GetTopLevelString("mountdir"); }
  OptBool GetNoPinentry() const override { return GetBoolAtPath("pinentry.disabled"); }
  bool GetNullAtPath(std::string_view path) const override;
  std::string GetPidFile() const override { return GetTopLevelString("pid_file"); }
  std::string GetPinentry() const override { return GetStringAtPath("pinentry.path").value_or(""); }
  OptDuration GetProofCacheLongDur() const override { return GetDurationAtPath("cache.long_duration.proofs"); }
  OptDuration GetProofCacheMediumDur() const override { return GetDurationAtPath("cache.medium_duration.proofs"); }
  OptDuration GetProofCacheShortDur() const override { return GetDurationAtPath("cache.short_duration.proofs"); }
  OptInt GetProofCacheSize() const override { return GetIntAtPath("cache.limits.proofs"); }
  std::string GetProxy() const override { return GetTopLevelString("proxy"); }
  base::Result<std::vector<std::string>> GetProxyCACerts() const override;
  std::string GetPvlKitFilename() const override { return GetTopLevelString("pvl_kit"); }
  base::Result<RunMode> GetRunMode() const override;
  base::Bytes GetSalt() const override;
  OptDuration GetScraperTimeout() const override { return GetDurationAtPath("timeouts.scraper"); }
  std::string GetSecretKeyringTemplate() const override { return GetTopLevelString("secret_keyring"); }
  // This source has no say in the setting: the answer is none whatever the file holds.
  OptBool GetSecurityAccessGroupOverride() const override { return std::nullopt; }
  std::string GetServerURI() const override { return GetTopLevelString("server"); }
  std::string GetSessionFilename() const override { return GetTopLevelString("session_file"); }
  std::string GetSocketFile() const override { return GetTopLevelString("socket_file"); }
  OptBool GetStandalone() const override { return GetTopLevelBool("standalone"); }
  std::optional<std::string> GetStringAtPath(std::string_view path) const override;
  std::string GetTimers() const override { return GetTopLevelString("timers"); }
  std::string GetTorHiddenAddress() const override { return GetStringAtPath("tor.hidden_address").value_or(""); }
  // A missing tor.mode means TorMode::kNone, not an error.
  base::Result<TorMode> GetTorMode() const override;
  std::string GetTorProxy() const override { return GetStringAtPath("tor.proxy").value_or(""); }
  oxbeam1::UID GetUID() const override;
  OptBool GetUpdateDisabled() const override { return GetBoolAtPath("updates.disabled"); }
  // 0 stands for a missing or malformed time as well as for a stored 0, so callers cannot tell
  // these apart.
  oxbeam1::Time GetUpdateLastChecked() const override { return GetTimeAtPath("updates.last_checked"); }
  OptBool GetUpdatePreferenceAuto() const override { return GetBoolAtPath("updates.auto"); }
  std::string GetUpdatePreferenceSkip() const override { return GetStringAtPath("updates.skip").value_or(""); }
  oxbeam1::Time GetUpdatePreferenceSnoozeUntil() const override { return GetTimeAtPath("updates.snooze"); }
  std::string GetUpdateURL() const override { return GetStringAtPath("updates.url").value_or(""); }
  std::string GetUpdaterConfigFilename() const override { return GetTopLevelString("updater_config_file"); }
  // Another setting that the file cannot give; the answer is none without a lookup.
  OptBool GetUpgradePerUserKey() const override { return std::nullopt; }
  OptDuration GetUserCacheMaxAge() const override { return GetDurationAtPath("cache.maxage.users"); }
  // Two layers of outcome: the Result can hold an error, and a good Result can still hold no
  // entry. Callers must test both before they use the entry.
  base::Result<std::optional<UserConfig>> GetUserConfig() const override;
  base::Result<std::optional<UserConfig>> GetUserConfigForUsername(const NormalizedUsername& name) const override;
  NormalizedUsername GetUsername() const override;
  std::string GetVDebugSetting() const override { return GetTopLevelString("vdebug"); }
  OptBool IsAdmin() const override { return GetBoolAtPath("is_admin"); }

  // Further reads.
  std::optional<base::Duration> GetDurationAtPath(std::string_view path) const;
  oxbeam1::Time GetTimeAtPath(std::string_view path) const;
  std::string GetTopLevelString(std::string_view key) const;
  OptBool GetTopLevelBool(std::string_view key) const;
  // The entry whose parsed ID is `uid`; none when no entry loads with it.
  base::Result<std::optional<UserConfig>> GetUserConfigForUID(const oxbeam1::UID& uid) const;

  // ConfigWriter.
  base::Result<std::shared_ptr<ConfigWriterTransacter>> BeginTransaction() override {
    // Goes directly to the file without taking user_mu_, so a transaction is not serialised with
    // the user reads and writes by that lock.
    return file_.BeginTransaction();
  }
  // Returns nothing, so a caller cannot learn from this call whether the deletion took effect.
  void DeleteAtPath(std::string_view path) override;
  base::Error NukeUser(const NormalizedUsername& name) override;
  void Reset() override;
  base::Error SetBoolAtPath(std::string_view path, bool value) override;
  base::Error SetBug3964RepairTime(const NormalizedUsername& name, base::Time t) override;
  base::Error SetDeviceID(const oxbeam1::DeviceID& device) override;
  base::Error SetIntAtPath(std::string_view path, int value) override;
  base::Error SetNullAtPath(std::string_view path) override;
  base::Error SetStringAtPath(std::string_view path, std::string_view value) override;
  // This setter and the three update preference setters below use the same path literals as their
  // getters above. Change both sides together, or a written value will no longer be found.
  base::Error SetUpdateLastChecked(oxbeam1::Time t) override { return SetTimeAtPath("updates.last_checked", t); }
  base::Error SetUpdatePreferenceAuto(bool value) override { return SetBoolAtPath("updates.auto", value); }
  base::Error SetUpdatePreferenceSkip(std::string_view value) override { return SetStringAtPath("updates.skip", value); }
  base::Error SetUpdatePreferenceSnoozeUntil(oxbeam1::Time t) override { return SetTimeAtPath("updates.snooze", t); }
  base::Error SetUserConfig(const std::optional<UserConfig>& entry, bool overwrite) override;
  base::Error SetWrapperAtPath(std::string_view path, const jsonw::Wrapper& value) override;
  base::Error SwitchUser(const NormalizedUsername& name) override;

  base::Error SetInt64AtPath(std::string_view path, int64_t value);
  base::Error SetTimeAtPath(std::string_view path, oxbeam1::Time t);

 private:
  // The repair time's path; BadUsernameError for a name that is not a valid
  // user name, which could step to another member.
  static base::Result<std::string> RepairTimePath(const NormalizedUsername& name);

  // None when the list is missing, empty or has an item that is not a string, so a returned list
  // is never empty.
  OptStrings GetKIDs(std::string_view list) const;
  // Keeps the full 64-bit range; GetIntAtPath narrows the result and adds the range check.
  std::optional<int64_t> GetInt64AtPath(std::string_view path) const;
  const jsonw::Wrapper& jw() const { return file_.GetWrapper(); }
  // Returns a reference into file_, not a copy, so a change made through it is seen by the next
  // read.
  jsonw::Wrapper& jw() { return file_.GetWrapper(); }
  base::Error SetValueAndSave(std::string_view path, const jsonw::Wrapper& value);

  // These expect the user lock to be held.
  base::Result<std::optional<UserConfig>> getUserConfigWithLock() const;
  // A method that already holds user_mu_ must call these two and not a public method that locks
  // it, because a std::mutex cannot be taken twice by one thread.
  base::Error setUserConfigWithLock(const std::optional<UserConfig>& entry, bool overwrite);

  // Borrowed from the constructor's argument, whose address is kept for logging, so the context
  // must outlive this object.
  const VLogContext* g_;
  JSONFile file_;
  mutable std::mutex user_mu_;  // guards user_config_ and serialises the user reads and writes
  // Being mutable, it can change even inside a const method, so a const read needs user_mu_ too.
  mutable std::optional<UserConfig> user_config_;
};

}  // namespace libob
