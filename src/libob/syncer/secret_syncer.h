// SecretSyncer: the account's copy of the server's record of the user's
// stored key bundles and devices (see server_keys.h). RunSyncer fills it from
// the local database, then from the server. The queries take no lock: they
// run inside login-state requests, one at a time; RunSyncer takes the mutex.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libob/globals/global_context.h"
#include "libob/syncer/server_keys.h"
#include "libob/syncer/syncer.h"

namespace libob {

using DeviceTypeSet = std::set<std::string, std::less<>>;

class SecretSyncer : public Syncer, public Contextified {
 public:
  explicit SecretSyncer(GlobalContext* g) : Contextified(g) {}
  SecretSyncer(const SecretSyncer&) = delete;
  SecretSyncer& operator=(const SecretSyncer&) = delete;

  // Syncer.
  GlobalContext& G() const override { return Contextified::G(); }
  void Lock() override { mu_.lock(); }
  void Unlock() override { mu_.unlock(); }
  base::Error loadFromStorage(const oxbeam1::UID& uid) override;
  bool needsLogin() const override { return true; }
  base::Error store(const oxbeam1::UID& uid) override;
  base::Error syncFromServer(const oxbeam1::UID& uid, SessionReader* session) override;

  base::Error Clear();
  // The first stored key that is an active sibkey of the family; none when
  // there is none. Keys that fail to decode are skipped.
  base::Result<std::shared_ptr<SKB>> FindActiveKey(const ComputedKeyFamily& family) const;
  std::vector<std::shared_ptr<SKB>> AllActiveKeys(const ComputedKeyFamily& family) const;
  std::optional<ServerPrivateKey> FindPrivateKey(const std::string& kid) const;
  // DeviceNotFoundError with Loaded telling whether there are keys at all.
  base::Result<DeviceKey> FindDevice(const oxbeam1::DeviceID& id) const;
  // None without keys.
  const DeviceKeyMap* AllDevices() const { return keys_ ? &keys_->Devices : nullptr; }
  bool HasDevices() const { return keys_ && !keys_->Devices.empty(); }
  // "no keys" without keys.
  base::Result<DeviceKeyMap> Devices() const;
  // The active devices of the given types; "no keys" first, then "need valid
  // includeTypesSet" for no set.
  base::Result<DeviceKeyMap> ActiveDevices(const DeviceTypeSet* includeTypes) const;
  base::Result<bool> HasActiveDevice(const DeviceTypeSet* includeTypes) const;
  // Names compared as NameCmp does; false when there are no keys.
  bool IsDeviceNameTaken(const std::string& name, const DeviceTypeSet* includeTypes) const;
  void DumpPrivateKeys() const;
  bool cachedSyncedSecretsOutOfDate(const ServerPrivateKeys& keys) const;

  bool dirty() const { return dirty_; }
  const std::optional<ServerPrivateKeys>& keys() const { return keys_; }

 private:
  std::mutex mu_;
  bool dirty_ = false;
  std::optional<ServerPrivateKeys> keys_;
};

}  // namespace libob
