/*
 * Builds the records that describe each key of a replayed sig chain. A key enters as an eldest
 * record or through Delegate, which creates or renews its entry in Infos and points Sigs at the
 * same object, so a change made through one map shows in the other. Times are held as Unix seconds
 * and become base::Time again when read.
 */
#include "libob/keyfamily/key_infos.h"

#include "base/format.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyfamily/pgp_keys.h"
#include "logger/logger.h"

namespace libob {

base::Time ComputedKeyInfo::GetETime() const {
  // FromUnix(0) would be the start of 1970, an expiry long past, so 0 becomes the zero time
  // instead. An etime that Delegate stored from the zero time is -62135596800, and FromUnix turns
  // that back into the zero time.
  if (ETime == 0) return base::Time();
  return base::Time::FromUnix(ETime);
}

int64_t ToUnixSeconds(const base::Time& t) { return t.Unix(); }

std::optional<OxbeamTime> NowAsOxbeamTime(const GlobalContext& g, oxbeam1::Seqno seqno) {
  return OxbeamTime{.Unix = g.Clock().Now().Unix(), .Chain = seqno};
}

void ComputedKeyInfos::Insert(ComputedKeyInfoPtr info) {
  // Copied first, because info is moved into the map on the next line.
  oxbeam1::KID kid = info->KID;
  Infos[kid] = std::move(info);
  dirty = true;
}

std::vector<Device> ComputedKeyInfos::PaperDevices() const {
  std::vector<Device> out;
  for (const auto& [id, device] : Devices) {
    // Status is optional: a device without one does not equal 1 and is left out.
    if (device->Status == 1 && device->Type == "backup") out.push_back(*device);
  }
  return out;
}

ComputedKeyInfoPtr NewEldestInfo(const oxbeam1::KID& kid, int64_t ctime, int64_t etime) {
  auto info = std::make_shared<ComputedKeyInfo>();
  info->KID = kid;
  info->Eldest = true;
  info->Sibkey = true;
  info->Status = KeyStatusActive;
  info->CTime = ctime;
  info->ETime = etime;
  return info;
}

// Replaces any record under this KID. The zero etime means that the key does not expire.
void ComputedKeyInfos::InsertLocalEldestKey(const oxbeam1::KID& kid) { Infos[kid] = NewEldestInfo(kid, 0, 0); }

base::Error ComputedKeyInfos::InsertServerEldestKey(const GenericKey& key, const std::string& username) {
  if (!IsPGPKey(key)) return KeyFamilyError("InsertServerEldestKey found a non-PGP key.");
  // The identity for this username supplies both times; without a match nothing is inserted.
  std::optional<IdentityTimes> times = GetPGPKeyOps()->CheckOxbeamIdentity(key, username);
  if (!times) return KeyFamilyError("InsertServerEldestKey found a non-matching eldest key.");
  oxbeam1::KID kid = key.GetKID();
  Infos[kid] = NewEldestInfo(kid, times->ctime, times->etime);
  return {};
}

base::Error ComputedKeyInfos::Delegate(const DelegationArg& arg) {
  G().GetLog()->Debug("ComputeKeyInfos#Delegate To %s with %s at sig %s", arg.kid, arg.signing_kid,
                      arg.sig_id.ToDisplayString(true));
  ComputedKeyInfoPtr info;
  // A known key is made active again with new times but keeps its ActivePGPHash and DelegatedAt,
  // which are set only on a new record. The fields after this branch are refreshed in both cases.
  if (auto it = Infos.find(arg.kid); it != Infos.end()) {
    info = it->second;
    info->Status = KeyStatusActive;
    info->CTime = ToUnixSeconds(arg.ctime);
    info->ETime = ToUnixSeconds(arg.etime);
  } else {
    info = std::make_shared<ComputedKeyInfo>();
    info->KID = arg.kid;
    info->Sibkey = arg.is_sibkey;
    info->Status = KeyStatusActive;
    info->CTime = ToUnixSeconds(arg.ctime);
    info->ETime = ToUnixSeconds(arg.etime);
    info->ActivePGPHash = arg.pgp_hash;
    info->DelegatedAt = arg.tm;
    Infos[arg.kid] = info;
  }
  info->Delegations[arg.sig_id] = arg.signing_kid;
  // The list keeps the order of calls. Repeating a sig_id overwrites its map entry but adds
  // another element here.
  info->DelegationsList.push_back(Delegation{.KID = arg.signing_kid, .SigID = arg.sig_id});
  info->Sibkey = arg.is_sibkey;
  info->DelegatedAtHashMeta = arg.merkle_hash_meta;
  info->DelegatedAtSigChainLocation = arg.sig_chain_location;
  info->FirstAppearedUnverified = arg.first_appeared_unverified;
  Sigs[arg.sig_id] = info;
  if (arg.parent_kid.Exists()) {
    info->Parent = arg.parent_kid;
    // An unknown parent is not an error. With several subkeys, the parent's Subkey names the one
    // delegated last.
    if (auto parent = Infos.find(arg.parent_kid); parent != Infos.end()) parent->second->Subkey = arg.kid;
  }
  return {};
}

base::Error ComputedKeyInfos::DelegatePerUserKey(const oxbeam1::PerUserKey& puk) {
  // All checks come before the write, so a rejected key leaves PerUserKeys unchanged. Generation 1
  // is the lowest accepted, and a repeated generation replaces the earlier key.
  if (puk.Gen <= 0) return base::NewError(base::Format("invalid per-user-key generation %v", puk.Gen));
  if (puk.SigKID.IsNil()) return base::NewError("nil per-user-key sig kid");
  if (puk.EncKID.IsNil()) return base::NewError("nil per-user-key enc kid");
  PerUserKeys[puk.Gen] = puk;
  return {};
}

// Delegate on the copy for a key already present changes the record that the original sees too,
// while a new key enters only the copy's maps. Devices are shared as well; per-user keys are
// copied by value.
std::shared_ptr<ComputedKeyInfos> ComputedKeyInfos::ShallowCopy() const {
  auto out = std::make_shared<ComputedKeyInfos>();
  out->Version = Version;
  out->dirty = dirty;
  out->Infos = Infos;
  out->Sigs = Sigs;
  out->Devices = Devices;
  out->KIDToDeviceID = KIDToDeviceID;
  out->PerUserKeys = PerUserKeys;
  return out;
}

}  // namespace libob
