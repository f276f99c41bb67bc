// The user entries of the configuration file: the current user, the entries
// under "users" and the device of this installation.
#include "libob/env/config_file.h"
#include "libob/env/json_values.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"

namespace libob {
namespace {

constexpr std::string_view kCurrentUser = "current_user";
constexpr std::string_view kUsers = "users";

}  // namespace

// Takes no lock, so methods that already hold user_mu_ can call it. A name without an entry comes
// back as an error about an empty UID, not as an empty optional.
base::Result<std::optional<UserConfig>> JSONConfigFile::GetUserConfigForUsername(const NormalizedUsername& name) const {
  const jsonw::Wrapper entry = jw().AtKey(kUsers).AtKey(name.String());
  return ImportUserConfigFromJSONWrapper(&entry);
}

// The caller must hold user_mu_. The first successful lookup fills user_config_ and later calls
// return that copy, so code that changes the current user or its entry has to reset or replace it.
// Failures are not cached, and the next call looks again.
base::Result<std::optional<UserConfig>> JSONConfigFile::getUserConfigWithLock() const {
  if (user_config_) return user_config_;
  base::Result<std::string> current = jw().AtKey(kCurrentUser).GetString();
  if (!current.ok()) return current.error();
  // The stored text may be in mixed case while the keys are normalized: "Ann" finds the entry
  // "ann".
  const NormalizedUsername name = NewNormalizedUsername(*current);
  base::Result<std::optional<UserConfig>> entry = GetUserConfigForUsername(name);
  if (!entry.ok()) return entry.error();
  if (!entry->has_value()) {
    return ConfigError(GetFilename(), base::Format("Didn't find a UserConfig for %s", name));
  }
  user_config_ = *entry;
  return entry;
}

base::Result<std::optional<UserConfig>> JSONConfigFile::GetUserConfig() const {
  std::lock_guard lock(user_mu_);
  return getUserConfigWithLock();
}

// Scans the entries one by one and takes no lock, because GetDeviceIDForUID calls it with user_mu_
// held. Entries that fail to import are skipped, so a damaged one does not hide the others.
base::Result<std::optional<UserConfig>> JSONConfigFile::GetUserConfigForUID(const oxbeam1::UID& uid) const {
  base::Result<std::vector<std::string>> keys = jw().AtKey(kUsers).Keys();
  if (!keys.ok()) return std::optional<UserConfig>();
  for (const std::string& key : *keys) {
    base::Result<std::optional<UserConfig>> entry = GetUserConfigForUsername(NewNormalizedUsername(key));
    if (entry.ok() && entry->has_value() && (*entry)->GetUID() == uid) return entry;
  }
  return std::optional<UserConfig>();
}

base::Result<AllUsernames> JSONConfigFile::GetAllUsernames() const {
  AllUsernames all;
  // The text is kept as stored for the comparison below. If it is "Ann", the normalized name "ann"
  // differs from it and is listed among the others too.
  const std::string stored = TextOf(jw().AtKey(kCurrentUser)).value_or("");
  all.current = NewNormalizedUsername(stored);
  const jsonw::Wrapper users = jw().AtKey(kUsers);
  if (users.IsNil()) return all;
  base::Result<std::vector<std::string>> keys = users.Keys();
  if (!keys.ok()) return keys.error();
  for (const std::string& key : *keys) {
    base::Result<std::string> name = users.AtKey(key).AtKey("name").GetString();
    // The names gathered so far are returned together with the error.
    if (!name.ok()) return base::Result<AllUsernames>(all, name.error());
    NormalizedUsername normalized = NewNormalizedUsername(*name);
    if (normalized.String() != stored) all.others.push_back(std::move(normalized));
  }
  return all;
}

oxbeam1::DeviceID JSONConfigFile::GetDeviceIDForUsername(const NormalizedUsername& name) const {
  std::lock_guard lock(user_mu_);
  base::Result<std::optional<UserConfig>> entry = GetUserConfigForUsername(name);
  if (!entry.ok() || !entry->has_value()) return {};
  return (*entry)->GetDeviceID();
}

oxbeam1::DeviceID JSONConfigFile::GetDeviceIDForUID(const oxbeam1::UID& uid) const {
  std::lock_guard lock(user_mu_);
  base::Result<std::optional<UserConfig>> entry = GetUserConfigForUID(uid);
  if (!entry.ok() || !entry->has_value()) return {};
  return (*entry)->GetDeviceID();
}

// This getter and the three after it turn a failed lookup into an empty value. They lock through
// GetUserConfig, so code that already holds user_mu_ uses getUserConfigWithLock instead.
NormalizedUsername JSONConfigFile::GetUsername() const {
  base::Result<std::optional<UserConfig>> entry = GetUserConfig();
  return entry.ok() && entry->has_value() ? (*entry)->GetUsername() : NormalizedUsername();
}

oxbeam1::UID JSONConfigFile::GetUID() const {
  base::Result<std::optional<UserConfig>> entry = GetUserConfig();
  return entry.ok() && entry->has_value() ? (*entry)->GetUID() : oxbeam1::UID();
}

base::Bytes JSONConfigFile::GetSalt() const {
  base::Result<std::optional<UserConfig>> entry = GetUserConfig();
  return entry.ok() && entry->has_value() ? (*entry)->GetSalt() : base::Bytes();
}

oxbeam1::DeviceID JSONConfigFile::GetDeviceID() const {
  base::Result<std::optional<UserConfig>> entry = GetUserConfig();
  return entry.ok() && entry->has_value() ? (*entry)->GetDeviceID() : oxbeam1::DeviceID();
}

// The caller must hold user_mu_. Without an entry it only clears the current user and leaves
// "users" alone. With one it stores the entry if it is new or `overwrite` is set, makes that user
// current, and saves once at the end.
base::Error JSONConfigFile::setUserConfigWithLock(const std::optional<UserConfig>& entry, bool overwrite) {
  auto log = g_->GetLog();
  if (!entry) {
    log->Debug("| SetUserConfig(nil)");
    TARN_RETURN_IF_ERROR(jw().DeleteKey(kCurrentUser));
    user_config_.reset();
    return file_.Save();
  }
  const std::string name = entry->GetUsername().String();
  log->Debug("| SetUserConfig(%s)", name);
  // The dictionary has to exist before the handle below is taken, since the new entry is stored
  // through that handle.
  if (jw().AtKey(kUsers).IsNil()) TARN_RETURN_IF_ERROR(jw().SetKey(kUsers, jsonw::Wrapper::NewDictionary()));
  jsonw::Wrapper users = jw().AtKey(kUsers);
  if (users.AtKey(name).IsNil() || overwrite) {
    TARN_RETURN_IF_ERROR(users.SetKey(name, entry->ToJSON()));
    user_config_ = entry;
  }
  if (TextOf(jw().AtKey(kCurrentUser)) != name) {
    TARN_RETURN_IF_ERROR(jw().SetKey(kCurrentUser, jsonw::Wrapper::NewString(name)));
    // The cache may still hold the previous user. If "bob" is cached and an existing "ann" is made
    // current without `overwrite`, the block above is skipped, and only this reset stops later
    // reads from returning "bob".
    user_config_.reset();
  }
  return file_.Save();
}

base::Error JSONConfigFile::SetUserConfig(const std::optional<UserConfig>& entry, bool overwrite) {
  std::lock_guard lock(user_mu_);
  return setUserConfigWithLock(entry, overwrite);
}

base::Error JSONConfigFile::SetDeviceID(const oxbeam1::DeviceID& device) {
  std::lock_guard lock(user_mu_);
  g_->GetLog()->Debug("| Setting DeviceID to %v\n", device);
  base::Result<std::optional<UserConfig>> entry = getUserConfigWithLock();
  if (!entry.ok()) return entry.error();
  if (!entry->has_value()) return NoUserConfigError();
  // The change is made on a copy, so the cached entry is replaced only after the new one is in the
  // document.
  UserConfig updated = **entry;
  updated.SetDevice(device);
  // Overwriting is required here: the entry already exists, and without it the new device would be
  // dropped.
  return setUserConfigWithLock(updated, true);
}

base::Error JSONConfigFile::SwitchUser(const NormalizedUsername& name) {
  std::lock_guard lock(user_mu_);
  if (TextOf(jw().AtKey(kCurrentUser)) == name.String()) {
    g_->GetLog()->Debug("| Already configured as user=%s", name);
    return {};
  }
  // The error for an unknown user is held back until the cleared current user has been saved. It
  // then takes precedence over an error from the save.
  base::Error missing;
  if (!jw().AtKey(kUsers).AtKey(name.String()).IsNil()) {
    TARN_RETURN_IF_ERROR(jw().SetKey(kCurrentUser, jsonw::Wrapper::NewString(name.String())));
  } else {
    TARN_RETURN_IF_ERROR(jw().SetKey(kCurrentUser, jsonw::Wrapper::NewNil()));
    missing = UserNotFoundError(oxbeam1::UID(), name.String());
  }
  user_config_.reset();
  base::Error saved = file_.Save();
  return missing ? missing : saved;
}

base::Error JSONConfigFile::NukeUser(const NormalizedUsername& name) {
  std::lock_guard lock(user_mu_);
  NormalizedUsername target = name;
  // Read before the key is deleted, because an empty `name` is resolved from this text afterwards.
  const std::string stored = TextOf(jw().AtKey(kCurrentUser)).value_or("");
  if (name.IsNil() || name.String() == stored) {
    TARN_RETURN_IF_ERROR(jw().DeleteKey(kCurrentUser));
    user_config_.reset();
    // The empty name stands for the former current user.
    if (name.IsNil()) target = NewNormalizedUsername(stored);
  }
  // A user without an entry is not an error; the deletion is skipped and the file is still saved.
  if (!target.IsNil() && !jw().AtKey(kUsers).AtKey(target.String()).IsNil()) {
    TARN_RETURN_IF_ERROR(jw().AtKey(kUsers).DeleteKey(target.String()));
  }
  return file_.Save();
}

}  // namespace libob
