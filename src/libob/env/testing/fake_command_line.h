// A command line whose answers a test sets by name: the getter's name
// without "Get" ("ServerURI", "Debug", ...), or the name given to GetString
// and GetBool.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "libob/env/sources.h"

namespace libob::testing {

// A value goes into the map of its type under the getter's key. A misspelt key or the wrong map
// raises no error; the setting just looks unset. For example, strings["Debug"] has no effect on
// GetDebug(), which reads bools.
class FakeCommandLine : public CommandLine {
 public:
  // bools["APIDump"] = false gives an optional holding false; only a missing key gives nullopt.
  OptBool GetAPIDump() const override { return Find(bools, "APIDump"); }
  OptDuration GetAPITimeout() const override { return Find(durations, "APITimeout"); }
  // value_or("") folds a missing key and a stored "" into one answer here and in the other plain
  // string getters.
  AppType GetAppType() const override { return Find(strings, "AppType").value_or(""); }
  OptBool GetAutoFork() const override { return Find(bools, "AutoFork"); }
  OptBool GetBGIdentifierDisabled() const override { return Find(bools, "BGIdentifierDisabled"); }
  // The default is left unnamed because it is not used: GetBool("x", true) is nullopt until the
  // test sets bools["x"].
  OptBool GetBool(std::string_view name, bool) const override { return Find(bools, std::string(name)); }
  std::string GetChatDbFilename() const override { return Find(strings, "ChatDbFilename").value_or(""); }
  OptDuration GetChatDelivererInterval() const override { return Find(durations, "ChatDelivererInterval"); }
  // lists["CodeSigningKIDs"] = {} gives a set but empty list, which lets a test tell it from an
  // unset one.
  OptStrings GetCodeSigningKIDs() const override { return Find(lists, "CodeSigningKIDs"); }
  std::string GetConfigFilename() const override { return Find(strings, "ConfigFilename").value_or(""); }
  std::string GetDbFilename() const override { return Find(strings, "DbFilename").value_or(""); }
  OptBool GetDebug() const override { return Find(bools, "Debug"); }
  // The text is parsed on each call, so a later change to the map takes effect and an error from
  // the parser reaches the caller. An unset value goes to the parser as "".
  base::Result<FeatureFlags> GetFeatureFlags() const override {
    return StringToFeatureFlags(Find(strings, "FeatureFlags").value_or(""));
  }
  // GetString, GetGString and the fixed string getters share one map: strings["Home"] = "/h"
  // answers GetHome(), GetString("Home") and GetGString("Home") alike.
  std::string GetGString(std::string_view name) const override { return Find(strings, std::string(name)).value_or(""); }
  std::string GetGpg() const override { return Find(strings, "Gpg").value_or(""); }
  std::string GetGpgHome() const override { return Find(strings, "GpgHome").value_or(""); }
  OptStrings GetGpgOptions() const override { return Find(lists, "GpgOptions"); }
  OptBool GetPellumDisabled() const override { return Find(bools, "PellumDisabled"); }
  OptDuration GetPellumPingInterval() const override { return Find(durations, "PellumPingInterval"); }
  OptDuration GetPellumPingTimeout() const override { return Find(durations, "PellumPingTimeout"); }
  OptDuration GetPellumSaveInterval() const override { return Find(durations, "PellumSaveInterval"); }
  std::string GetPellumURI() const override { return Find(strings, "PellumURI").value_or(""); }
  std::string GetHome() const override { return Find(strings, "Home").value_or(""); }
  OptInt GetLevelDBNumFiles() const override { return Find(ints, "LevelDBNumFiles"); }
  OptInt GetLinkCacheSize() const override { return Find(ints, "LinkCacheSize"); }
  std::string GetLocalRPCDebug() const override { return Find(strings, "LocalRPCDebug").value_or(""); }
  OptDuration GetLocalTrackMaxAge() const override { return Find(durations, "LocalTrackMaxAge"); }
  std::string GetLogFile() const override { return Find(strings, "LogFile").value_or(""); }
  std::string GetLogFormat() const override { return Find(strings, "LogFormat").value_or(""); }
  OptStrings GetMerkleKIDs() const override { return Find(lists, "MerkleKIDs"); }
  std::string GetMountDir() const override { return Find(strings, "MountDir").value_or(""); }
  OptBool GetNoAutoFork() const override { return Find(bools, "NoAutoFork"); }
  // No map holds fingerprints, so a test cannot set this one.
  std::optional<PGPFingerprint> GetPGPFingerprint() const override { return std::nullopt; }
  std::string GetPidFile() const override { return Find(strings, "PidFile").value_or(""); }
  std::string GetPinentry() const override { return Find(strings, "Pinentry").value_or(""); }
  OptInt GetProofCacheSize() const override { return Find(ints, "ProofCacheSize"); }
  std::string GetProxy() const override { return Find(strings, "Proxy").value_or(""); }
  std::string GetPvlKitFilename() const override { return Find(strings, "PvlKitFilename").value_or(""); }
  // Unset is passed on as "", so StringToRunMode decides what it means; GetTorMode treats unset
  // itself.
  base::Result<RunMode> GetRunMode() const override { return StringToRunMode(Find(strings, "RunMode").value_or("")); }
  OptDuration GetScraperTimeout() const override { return Find(durations, "ScraperTimeout"); }
  std::string GetSecretKeyringTemplate() const override { return Find(strings, "SecretKeyringTemplate").value_or(""); }
  std::string GetServerURI() const override { return Find(strings, "ServerURI").value_or(""); }
  std::string GetSessionFilename() const override { return Find(strings, "SessionFilename").value_or(""); }
  std::string GetSocketFile() const override { return Find(strings, "SocketFile").value_or(""); }
  OptBool GetStandalone() const override { return Find(bools, "Standalone"); }
  std::string GetString(std::string_view name) const override { return Find(strings, std::string(name)).value_or(""); }
  std::string GetTimers() const override { return Find(strings, "Timers").value_or(""); }
  std::string GetTorHiddenAddress() const override { return Find(strings, "TorHiddenAddress").value_or(""); }
  base::Result<TorMode> GetTorMode() const override {
    // The optional is kept here rather than reduced with value_or, so that a missing key can skip
    // the parser. A stored "" still goes to StringToTorMode, while no key at all gives kNone.
    auto mode = Find(strings, "TorMode");
    return mode ? StringToTorMode(*mode) : base::Result<TorMode>(TorMode::kNone);
  }
  std::string GetTorProxy() const override { return Find(strings, "TorProxy").value_or(""); }
  std::string GetUpdaterConfigFilename() const override { return Find(strings, "UpdaterConfigFilename").value_or(""); }
  OptBool GetUpgradePerUserKey() const override { return Find(bools, "UpgradePerUserKey"); }
  OptDuration GetUserCacheMaxAge() const override { return Find(durations, "UserCacheMaxAge"); }
  std::string GetVDebugSetting() const override { return Find(strings, "VDebugSetting").value_or(""); }

  // The maps are public so that tests write to them directly; the getters read them anew on each
  // call and cache nothing.
  std::map<std::string, std::string> strings;
  std::map<std::string, bool> bools;
  std::map<std::string, int> ints;
  std::map<std::string, base::Duration> durations;
  std::map<std::string, std::vector<std::string>> lists;

 private:
  // T is deduced from the map, so one lookup serves all five. Keys match exactly, including case:
  // "debug" does not answer for "Debug".
  template <typename T>
  static std::optional<T> Find(const std::map<std::string, T>& m, const std::string& key) {
    // find() leaves the map as it is. operator[] would not compile on a const map, and on a
    // mutable one it would insert a default and turn unset into set.
    auto it = m.find(key);
    // The optional<T> is spelled out because nullopt and a bare T have no common type for the
    // conditional. The value is copied, so the answer stays valid when the map changes.
    return it == m.end() ? std::nullopt : std::optional<T>(it->second);
  }
};

}  // namespace libob::testing
