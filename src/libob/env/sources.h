// The sources that the settings resolver consults: the command line and the
// configuration file, and the writer of the configuration file.
//
// Answers: a string getter gives "" for unset; a boolean, integer or duration
// getter nullopt; a list getter nullopt (an empty list is an answer); the run
// mode, Tor mode and feature flags come with an error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "base/time.h"
#include "jsonw/value.h"
#include "jsonw/wrapper.h"
#include "libob/env/modes.h"
#include "libob/env/user_config.h"
#include "libob/jsonfile/json_file.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "libob/util/feature_flags.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

using OptBool = std::optional<bool>;
using OptInt = std::optional<int>;
using OptDuration = std::optional<base::Duration>;
using OptStrings = std::optional<std::vector<std::string>>;

// Every getter is pure virtual, so a new one added here stops concrete subclasses such as
// FakeCommandLine from compiling as instantiable types until they override it too.
class CommandLine {
 public:
  // Virtual so that deleting an implementation through a CommandLine pointer runs the derived
  // destructor.
  virtual ~CommandLine() = default;
  // In a condition an OptBool tests whether it is set, not what it holds: an optional holding
  // false counts as true. Compare the value, or use value_or, to get the setting itself.
  virtual OptBool GetAPIDump() const = 0;
  virtual OptDuration GetAPITimeout() const = 0;
  virtual AppType GetAppType() const = 0;
  // Separate from GetNoAutoFork, and the interface does not stop both from being set, so the
  // caller has to decide which of the two wins.
  virtual OptBool GetAutoFork() const = 0;
  virtual OptBool GetBGIdentifierDisabled() const = 0;
  // It takes a default and still returns an optional, so a caller has to handle nullopt even after
  // passing a default.
  virtual OptBool GetBool(std::string_view name, bool dflt) const = 0;
  virtual std::string GetChatDbFilename() const = 0;
  virtual OptDuration GetChatDelivererInterval() const = 0;
  virtual OptStrings GetCodeSigningKIDs() const = 0;
  virtual std::string GetConfigFilename() const = 0;
  virtual std::string GetDbFilename() const = 0;
  virtual OptBool GetDebug() const = 0;
  virtual base::Result<FeatureFlags> GetFeatureFlags() const = 0;
  // Same signature as GetString, so swapping the two compiles without complaint; choose by the set
  // of names that is meant.
  virtual std::string GetGString(std::string_view name) const = 0;
  virtual std::string GetGpg() const = 0;
  virtual std::string GetGpgHome() const = 0;
  virtual OptStrings GetGpgOptions() const = 0;
  virtual OptBool GetPellumDisabled() const = 0;
  virtual OptDuration GetPellumPingInterval() const = 0;
  virtual OptDuration GetPellumPingTimeout() const = 0;
  virtual OptDuration GetPellumSaveInterval() const = 0;
  virtual std::string GetPellumURI() const = 0;
  virtual std::string GetHome() const = 0;
  // An optional holding 0 is an explicit zero and differs from nullopt, so test has_value() and
  // not the number.
  virtual OptInt GetLevelDBNumFiles() const = 0;
  virtual OptInt GetLinkCacheSize() const = 0;
  virtual std::string GetLocalRPCDebug() const = 0;
  virtual OptDuration GetLocalTrackMaxAge() const = 0;
  virtual std::string GetLogFile() const = 0;
  virtual std::string GetLogFormat() const = 0;
  virtual OptStrings GetMerkleKIDs() const = 0;
  virtual std::string GetMountDir() const = 0;
  virtual OptBool GetNoAutoFork() const = 0;
  // The answer rules at the top do not list this type: nullopt stands for no fingerprint given.
  virtual std::optional<PGPFingerprint> GetPGPFingerprint() const = 0;
  virtual std::string GetPidFile() const = 0;
  virtual std::string GetPinentry() const = 0;
  virtual OptInt GetProofCacheSize() const = 0;
  virtual std::string GetProxy() const = 0;
  virtual std::string GetPvlKitFilename() const = 0;
  virtual base::Result<RunMode> GetRunMode() const = 0;
  virtual OptDuration GetScraperTimeout() const = 0;
  virtual std::string GetSecretKeyringTemplate() const = 0;
  virtual std::string GetServerURI() const = 0;
  virtual std::string GetSessionFilename() const = 0;
  virtual std::string GetSocketFile() const = 0;
  virtual OptBool GetStandalone() const = 0;
  virtual std::string GetString(std::string_view name) const = 0;
  virtual std::string GetTimers() const = 0;
  virtual std::string GetTorHiddenAddress() const = 0;
  // There is no nullopt here, so an unset mode has to come back as an ordinary mode or as an
  // error. The fake answers TorMode::kNone, which a caller cannot tell from an explicit choice of
  // none.
  virtual base::Result<TorMode> GetTorMode() const = 0;
  virtual std::string GetTorProxy() const = 0;
  virtual std::string GetUpdaterConfigFilename() const = 0;
  virtual OptBool GetUpgradePerUserKey() const = 0;
  virtual OptDuration GetUserCacheMaxAge() const = 0;
  virtual std::string GetVDebugSetting() const = 0;
};

// The current user's name and the other configured users' names.
struct AllUsernames {
  NormalizedUsername current;
  // The current name is not repeated here, so code that wants all configured users has to join
  // both fields.
  std::vector<NormalizedUsername> others;
};

// Many getters repeat those of CommandLine by name and type, so that one setting can be asked of
// both sources in the same way. The getters that take a path, a host, a UID or a username have no
// counterpart there.
class ConfigReader {
 public:
  virtual ~ConfigReader() = default;
  virtual OptDuration GetAPITimeout() const = 0;
  // The names come together or not at all: on an error there is neither a current name nor a list
  // to use.
  virtual base::Result<AllUsernames> GetAllUsernames() const = 0;
  virtual AppType GetAppType() const = 0;
  virtual OptBool GetAutoFork() const = 0;
  virtual OptBool GetBGIdentifierDisabled() const = 0;
  // The signature can say only "a boolean" or nullopt, so the reason for a missing answer is lost.
  // A caller that cares about a stored null has to ask GetNullAtPath as well.
  virtual OptBool GetBoolAtPath(std::string_view path) const = 0;
  // The time belongs to one user; SetBug3964RepairTime takes the same key, so read and write with
  // the same normalized name.
  virtual base::Result<base::Time> GetBug3964RepairTime(const NormalizedUsername& name) const = 0;
  // By the rule for strings, "" means nothing is set for this host, so check for it before using
  // the text.
  virtual std::string GetBundledCA(std::string_view host) const = 0;
  virtual std::string GetChatDbFilename() const = 0;
  virtual OptDuration GetChatDelivererInterval() const = 0;
  virtual OptStrings GetCodeSigningKIDs() const = 0;
  virtual std::string GetConfigFilename() const = 0;
  virtual std::string GetDbFilename() const = 0;
  virtual OptBool GetDebug() const = 0;
  // A DeviceID has an empty form, tested with IsNil(), so the three device getters need no
  // optional to say that there is none.
  virtual oxbeam1::DeviceID GetDeviceID() const = 0;
  virtual oxbeam1::DeviceID GetDeviceIDForUID(const oxbeam1::UID& uid) const = 0;
  virtual oxbeam1::DeviceID GetDeviceIDForUsername(const NormalizedUsername& name) const = 0;
  virtual base::Result<FeatureFlags> GetFeatureFlags() const = 0;
  virtual std::string GetGpg() const = 0;
  virtual std::string GetGpgHome() const = 0;
  virtual OptStrings GetGpgOptions() const = 0;
  virtual OptBool GetPellumDisabled() const = 0;
  virtual OptDuration GetPellumPingInterval() const = 0;
  virtual OptDuration GetPellumPingTimeout() const = 0;
  virtual OptDuration GetPellumSaveInterval() const = 0;
  virtual std::string GetPellumURI() const = 0;
  virtual std::string GetHome() const = 0;
  virtual OptInt GetIntAtPath(std::string_view path) const = 0;
  // The value comes back untyped, so check its kind before use: get<T>() gives a null pointer when
  // the value is of another kind, as ReadText in user_config.cpp relies on.
  virtual base::Result<jsonw::Value> GetInterfaceAtPath(std::string_view path) const = 0;
  virtual OptInt GetLevelDBNumFiles() const = 0;
  virtual OptDuration GetLinkCacheCleanDur() const = 0;
  virtual OptInt GetLinkCacheSize() const = 0;
  virtual std::string GetLocalRPCDebug() const = 0;
  virtual OptDuration GetLocalTrackMaxAge() const = 0;
  virtual std::string GetLogFile() const = 0;
  virtual std::string GetLogFormat() const = 0;
  virtual OptStrings GetMerkleKIDs() const = 0;
  virtual std::string GetMountDir() const = 0;
  virtual OptBool GetNoPinentry() const = 0;
  // A plain bool has no third state: false cannot tell a missing key from a key that holds some
  // other value.
  virtual bool GetNullAtPath(std::string_view path) const = 0;
  virtual std::string GetPidFile() const = 0;
  virtual std::string GetPinentry() const = 0;
  // The three proof cache durations have no getter in CommandLine, so the command line cannot
  // override them through that interface.
  virtual OptDuration GetProofCacheLongDur() const = 0;
  virtual OptDuration GetProofCacheMediumDur() const = 0;
  virtual OptDuration GetProofCacheShortDur() const = 0;
  virtual OptInt GetProofCacheSize() const = 0;
  virtual std::string GetProxy() const = 0;
  // Unlike the OptStrings getters this one can fail and has no nullopt, so an empty list is the
  // only way to say without an error that none are set.
  virtual base::Result<std::vector<std::string>> GetProxyCACerts() const = 0;
  virtual std::string GetPvlKitFilename() const = 0;
  virtual base::Result<RunMode> GetRunMode() const = 0;
  // These are bytes, whereas UserConfig::Salt is hexadecimal text that Import decodes; the two are
  // not interchangeable.
  virtual base::Bytes GetSalt() const = 0;
  virtual OptDuration GetScraperTimeout() const = 0;
  virtual std::string GetSecretKeyringTemplate() const = 0;
  virtual OptBool GetSecurityAccessGroupOverride() const = 0;
  virtual std::string GetServerURI() const = 0;
  virtual std::string GetSessionFilename() const = 0;
  virtual std::string GetSocketFile() const = 0;
  virtual OptBool GetStandalone() const = 0;
  // Optional, unlike the other string getters, so a stored "" can be told from a missing value.
  virtual std::optional<std::string> GetStringAtPath(std::string_view path) const = 0;
  virtual std::string GetTimers() const = 0;
  virtual std::string GetTorHiddenAddress() const = 0;
  virtual base::Result<TorMode> GetTorMode() const = 0;
  virtual std::string GetTorProxy() const = 0;
  virtual oxbeam1::UID GetUID() const = 0;
  virtual OptBool GetUpdateDisabled() const = 0;
  // This uses the protocol's time type and not the base::Time of GetBug3964RepairTime, so do not
  // mix the two.
  virtual oxbeam1::Time GetUpdateLastChecked() const = 0;
  virtual OptBool GetUpdatePreferenceAuto() const = 0;
  virtual std::string GetUpdatePreferenceSkip() const = 0;
  virtual oxbeam1::Time GetUpdatePreferenceSnoozeUntil() const = 0;
  virtual std::string GetUpdateURL() const = 0;
  virtual std::string GetUpdaterConfigFilename() const = 0;
  virtual OptBool GetUpgradePerUserKey() const = 0;
  virtual OptDuration GetUserCacheMaxAge() const = 0;
  // There are three outcomes: an error, success without an entry, and success with one. Check the
  // Result first and the optional second.
  virtual base::Result<std::optional<UserConfig>> GetUserConfig() const = 0;
  virtual base::Result<std::optional<UserConfig>> GetUserConfigForUsername(const NormalizedUsername& name) const = 0;
  virtual NormalizedUsername GetUsername() const = 0;
  virtual std::string GetVDebugSetting() const = 0;
  virtual OptBool IsAdmin() const = 0;
};

class ConfigWriter {
 public:
  virtual ~ConfigWriter() = default;
  // Check the Result before using the shared transacter. The setters below take no transaction
  // argument, so a call does not show which transaction it belongs to.
  virtual base::Result<std::shared_ptr<ConfigWriterTransacter>> BeginTransaction() = 0;
  // Nothing is returned, so the caller does not learn whether the path existed. SetNullAtPath
  // differs in that it stores a null, which GetNullAtPath can ask for.
  virtual void DeleteAtPath(std::string_view path) = 0;
  virtual base::Error NukeUser(const NormalizedUsername& name) = 0;
  virtual void Reset() = 0;
  virtual base::Error SetBoolAtPath(std::string_view path, bool value) = 0;
  virtual base::Error SetBug3964RepairTime(const NormalizedUsername& name, base::Time t) = 0;
  virtual base::Error SetDeviceID(const oxbeam1::DeviceID& device) = 0;
  virtual base::Error SetIntAtPath(std::string_view path, int value) = 0;
  virtual base::Error SetNullAtPath(std::string_view path) = 0;
  virtual base::Error SetStringAtPath(std::string_view path, std::string_view value) = 0;
  virtual base::Error SetUpdateLastChecked(oxbeam1::Time t) = 0;
  virtual base::Error SetUpdatePreferenceAuto(bool value) = 0;
  virtual base::Error SetUpdatePreferenceSkip(std::string_view value) = 0;
  virtual base::Error SetUpdatePreferenceSnoozeUntil(oxbeam1::Time t) = 0;
  // The entry may be nullopt, so an implementation has to deal with that case before it reads any
  // field.
  virtual base::Error SetUserConfig(const std::optional<UserConfig>& entry, bool overwrite) = 0;
  // Takes JSON that the typed setters cannot express, such as the dictionary made by
  // UserConfig::ToJSON.
  virtual base::Error SetWrapperAtPath(std::string_view path, const jsonw::Wrapper& value) = 0;
  virtual base::Error SwitchUser(const NormalizedUsername& name) = 0;
};

// The install ID of the updater's file; empty when there is none.
class InstallID {
 public:
  InstallID() = default;
  // Explicit, so that a plain string is not turned into an install ID by accident.
  explicit InstallID(std::string id) : id_(std::move(id)) {}
  // Decided by the text alone: a file that stores "" as its ID counts as having none.
  bool Exists() const { return !id_.empty(); }
  // The reference lives only as long as this object. GetInstallID() returns by value, so keep the
  // InstallID, or copy the string, before holding on to the text.
  const std::string& String() const { return id_; }
  friend bool operator==(const InstallID&, const InstallID&) = default;

 private:
  std::string id_;
};

class UpdaterConfigReader {
 public:
  virtual ~UpdaterConfigReader() = default;
  // There is no way to report an error here, so a missing file and a missing ID look the same to
  // the caller.
  virtual InstallID GetInstallID() const = 0;
};

}  // namespace libob
