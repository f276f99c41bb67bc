#include "libob/syncer/secret_syncer.h"

#include "libob/api/api.h"
#include "libob/errors/device_errors.h"
#include "libob/localdb/db_key.h"
#include "libob/users/key_family.h"
#include "libob/util/text.h"
#include "libob/util/trace.h"

namespace libob {

namespace {

constexpr int64_t kDeviceActive = 1;

DbKey recordKey(const oxbeam1::UID& uid) { return DbKey{ObjTypeSyncedSecretKeys, uid.String()}; }

}  // namespace

base::Error SecretSyncer::Clear() {
  keys_.reset();
  return {};
}

base::Error SecretSyncer::loadFromStorage(const oxbeam1::UID& uid) {
  logger::Logger& log = *G().GetLog();
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  ServerPrivateKeys stored;
  base::Result<bool> found = db->GetInto(stored, recordKey(uid));
  log.Debug("| loadFromStorage -> found=%v, err=%s", found.value_or(false), found.error());
  if (!found.ok()) return found.error();
  if (!*found) {
    log.Debug("| Loaded empty record set");
  } else if (cachedSyncedSecretsOutOfDate(stored)) {
    log.Debug("| Synced secrets out of date");
  } else {
    log.Debug("| Loaded version %d", stored.Version);
    keys_ = std::move(stored);
  }
  return {};
}

bool SecretSyncer::cachedSyncedSecretsOutOfDate(const ServerPrivateKeys& keys) const {
  for (const auto& [id, device] : keys.Devices) {
    if (device.LastUsedTime == 0) {
      G().GetLog()->Debug("cachedSyncedSecretsOutOfDate noticed a cached device with no last used time");
      return true;
    }
  }
  return false;
}

base::Error SecretSyncer::syncFromServer(const oxbeam1::UID&, SessionReader* session) {
  logger::Logger& log = *G().GetLog();
  std::shared_ptr<API> api = G().GetAPI();
  if (api == nullptr) return base::NewError("the API engine is not configured");
  HTTPArgs args;
  if (keys_) {
    args.Add("version", I(keys_->Version));
    log.Debug("| adding version %d to fetch_private call", keys_->Version);
  }
  APIArg arg;
  arg.Endpoint = "key/fetch_private";
  arg.Args = args;
  arg.SessionType = APISessionType::REQUIRED;
  if (session != nullptr) arg.SessionR = std::shared_ptr<SessionReader>(std::shared_ptr<void>(), session);
  arg.RetryCount = 5;
  base::Result<APIRes> res = api->Get(arg);
  log.Debug("| syncFromServer -> %s", ErrToOk(res.error()));
  if (!res.ok()) return res.error();

  TARN_ASSIGN_OR_RETURN(std::string body, res->Body.Marshal());
  ServerPrivateKeys fetched;
  base::Error err = fetched.UnmarshalJSON(body);
  base::SecureWipe(body.data(), body.size());
  if (err) return err;
  if (keys_ && keys_->Version >= fetched.Version) {
    log.Debug("| not changing synced keys: synced version %d not newer than existing version %d", fetched.Version,
              keys_->Version);
    return {};
  }
  log.Debug("| upgrade to version -> %d", fetched.Version);
  keys_ = std::move(fetched);
  dirty_ = true;
  return {};
}

base::Error SecretSyncer::store(const oxbeam1::UID& uid) {
  if (!dirty_) return {};
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  TARN_RETURN_IF_ERROR(db->PutObj(recordKey(uid), {}, *keys_));
  dirty_ = false;
  return {};
}

base::Result<std::shared_ptr<SKB>> SecretSyncer::FindActiveKey(const ComputedKeyFamily& family) const {
  if (!keys_) return std::shared_ptr<SKB>();
  for (const auto& [kid, key] : keys_->PrivateKeys) {
    base::Result<std::shared_ptr<SKB>> skb = key.FindActiveKey(family);
    if (skb.ok() && *skb) return skb;
  }
  return std::shared_ptr<SKB>();
}

std::vector<std::shared_ptr<SKB>> SecretSyncer::AllActiveKeys(const ComputedKeyFamily& family) const {
  std::vector<std::shared_ptr<SKB>> out;
  if (!keys_) return out;
  for (const auto& [kid, key] : keys_->PrivateKeys) {
    base::Result<std::shared_ptr<SKB>> skb = key.FindActiveKey(family);
    if (skb.ok() && *skb) out.push_back(*skb);
  }
  return out;
}

std::optional<ServerPrivateKey> SecretSyncer::FindPrivateKey(const std::string& kid) const {
  if (!keys_) return std::nullopt;
  auto it = keys_->PrivateKeys.find(kid);
  if (it == keys_->PrivateKeys.end()) return std::nullopt;
  return it->second;
}

base::Result<DeviceKey> SecretSyncer::FindDevice(const oxbeam1::DeviceID& id) const {
  if (!keys_) return DeviceNotFoundError("SecretSyncer", id, false);
  auto it = keys_->Devices.find(id);
  if (it == keys_->Devices.end()) return DeviceNotFoundError("SecretSyncer", id, true);
  return it->second;
}

base::Result<DeviceKeyMap> SecretSyncer::Devices() const {
  if (!keys_) return base::NewError("no keys");
  return keys_->Devices;
}

base::Result<DeviceKeyMap> SecretSyncer::ActiveDevices(const DeviceTypeSet* includeTypes) const {
  if (!keys_) return base::NewError("no keys");
  if (includeTypes == nullptr) return base::NewError("need valid includeTypesSet");
  DeviceKeyMap out;
  for (const auto& [id, device] : keys_->Devices) {
    if (device.Status == kDeviceActive && includeTypes->contains(device.Type)) out.emplace(id, device);
  }
  return out;
}

base::Result<bool> SecretSyncer::HasActiveDevice(const DeviceTypeSet* includeTypes) const {
  TARN_ASSIGN_OR_RETURN(DeviceKeyMap active, ActiveDevices(includeTypes));
  return !active.empty();
}

bool SecretSyncer::IsDeviceNameTaken(const std::string& name, const DeviceTypeSet* includeTypes) const {
  base::Result<DeviceKeyMap> active = ActiveDevices(includeTypes);
  if (!active.ok()) return false;
  for (const auto& [id, device] : *active) {
    if (NameCmp(device.Description, name)) return true;
  }
  return false;
}

void SecretSyncer::DumpPrivateKeys() const {
  if (!keys_) return;
  logger::Logger& log = *G().GetLog();
  for (const auto& [id, key] : keys_->PrivateKeys) {
    log.Info("Private key: %s", id);
    log.Info("  -- kid: %s, keytype: %d, bits: %d, algo: %d", key.Kid, key.KeyType, key.KeyBits, key.KeyAlgo);
  }
}

}  // namespace libob
