/*
 * Keeps a user's keys and devices and answers which of them may be used at a given time. kf_ holds
 * the key material by KID; cki_ holds what the sig chain says about it: status, expiry, role,
 * parent, active PGP hash and devices. Links change cki_ through InsertEldestLink, Delegate,
 * Revoke and UpdateDevices, which need it to be set, and take effect in the order they are
 * applied. The active-key lookups first judge a KID by its entry in cki_ and only then fetch the
 * key from kf_. Lookups named unsafe or unchecked skip that judgement.
 */
#include "libob/keyfamily/computed_key_family.h"

#include "base/format.h"
#include "base/time_format.h"
#include "libob/env/env.h"
#include "libob/errors/device_errors.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyfamily/pgp_keys.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

// Pairs the link's creation time in seconds with its merkle seqno. The result always holds a
// value; the optional fits fields such as RevokedAt, where empty means that it never happened.
std::optional<OxbeamTime> TclToOxbeamTime(const DelegatingLink& link) {
  return OxbeamTime{.Unix = ToUnixSeconds(link.GetCTime()), .Chain = link.GetMerkleSeqno()};
}

// Searches the single keys, then the PGP key sets, without looking at status, expiry or role.
// GetRevokedKeys and GetDeletedKeys depend on that, so a caller that means to use the key must
// check it first, as the FindActive methods do.
base::Result<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::FindKeyWithKIDUnsafe(
    const oxbeam1::KID& kid) const {
  if (kf_ != nullptr) {
    if (auto it = kf_->SingleKeys.find(kid); it != kf_->SingleKeys.end()) return it->second;
    if (auto it = kf_->PGPKeySets.find(kid); it != kf_->PGPKeySets.end()) {
      const PGPKeySet& set = *it->second;
      if (cki_ != nullptr) {
        auto info = cki_->Infos.find(kid);
        // Once the chain has named a hash, only that version of the key will do. If it is absent
        // the lookup fails, because the merged key could differ from the version the chain named.
        if (info != cki_->Infos.end() && !info->second->ActivePGPHash.empty()) {
          const std::string& hash = info->second->ActivePGPHash;
          auto version = set.KeysByHash.find(hash);
          if (version == set.KeysByHash.end()) {
            return NoKeyError(base::Format(
                "Sigchain specified that KID %s is a PGP key with hash %s but no version of the key with that "
                "hash was found",
                kid, hash));
          }
          return version->second;
        }
      }
      // Reached when no hash is active for the KID: never set, cleared by a revocation, or no
      // computed info at all. The merged key then stands for every version.
      if (set.PermissivelyMergedKey == nullptr) return KeyFamilyError(base::Format("No key found for %s", kid));
      return set.PermissivelyMergedKey;
    }
  }
  return KeyFamilyError(base::Format("No key found for %s", kid));
}

namespace {

constexpr std::string_view kWarnLayout = "%Y-%m-%d %H:%M:%S %z";

}  // namespace

// The gate behind the active-key lookups. Each refusal has its own error: not found, no longer
// active, expired. Only expiry is judged at t; the status is the one the chain has reached now, so
// a key revoked yesterday is refused even when t is last week.
base::Result<ComputedKeyInfoPtr> ComputedKeyFamilyStandard::getCkiIfActiveAtTime(const oxbeam1::KID& kid,
                                                                                  base::Time t) const {
  ComputedKeyInfoPtr info;
  if (cki_ != nullptr) {
    if (auto it = cki_->Infos.find(kid); it != cki_->Infos.end()) info = it->second;
  }
  if (info == nullptr) return NoKeyError(base::Format("The key '%s' wasn't found", kid));
  // Tested before expiry, so a key that is both revoked and expired is reported as revoked.
  if (info->Status != KeyStatusActive) return KeyRevokedError(base::Format("The key '%s' is no longer active", kid));
  // An ETime of 0 means no expiry. The expiry second itself still counts as active: with ETime
  // 1000, t at 1000 passes and t at 1001 fails.
  if (info->ETime > 0 && t.Unix() > info->ETime) {
    base::Time expiry = base::Time::FromUnix(info->ETime);
    G().GetLog()->Warning("Checking status of key %s\n    with respect to time [%s],\n    found it had expired at [%s].",
                          kid, base::FormatTime(t, kWarnLayout), base::FormatTime(expiry.Local(), kWarnLayout));
    return KeyExpiredError(base::Format("The key '%s' expired at %s", kid, expiry.String()));
  }
  return info;
}

base::Result<ComputedKeyInfoPtr> ComputedKeyFamilyStandard::getCkiIfActiveNow(const oxbeam1::KID& kid) const {
  return getCkiIfActiveAtTime(kid, Now());
}

base::Result<KeyAndInfo> ComputedKeyFamilyStandard::FindActiveSibkeyAtTime(const oxbeam1::KID& kid,
                                                                           base::Time t) const {
  TARN_ASSIGN_OR_RETURN(ComputedKeyInfoPtr info, getCkiIfActiveAtTime(kid, t));
  // The role is checked before the key is fetched, so an active subkey gives a wrong-role error
  // even if its key material is absent.
  if (!info->Sibkey) return BadKeyError(base::Format("The key '%s' wasn't delegated as a sibkey", kid));
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, FindKeyWithKIDUnsafe(kid));
  return KeyAndInfo{std::move(key), *info};
}

base::Result<KeyAndInfo> ComputedKeyFamilyStandard::FindActiveSibkey(const oxbeam1::KID& kid) const {
  return FindActiveSibkeyAtTime(kid, Now());
}

// The key must pass three tests: active now, delegated as a subkey, and able to encrypt. The last
// one turns away subkeys that can only sign.
base::Result<KeyAndInfo> ComputedKeyFamilyStandard::FindActiveEncryptionSubkey(const oxbeam1::KID& kid) const {
  TARN_ASSIGN_OR_RETURN(ComputedKeyInfoPtr info, getCkiIfActiveNow(kid));
  if (info->Sibkey) return BadKeyError(base::Format("The key '%s' was delegated as a sibkey", kid));
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<GenericKey> key, FindKeyWithKIDUnsafe(kid));
  if (!key->CanEncrypt()) return BadKeyError(base::Format("The key '%s' cannot encrypt", kid));
  return KeyAndInfo{std::move(key), *info};
}

// Reads the key family alone, so a KID comes back for revoked and expired keys too.
base::Result<oxbeam1::KID> ComputedKeyFamilyStandard::FindKIDFromFingerprint(const PGPFingerprint& fp) const {
  if (kf_ != nullptr) {
    if (auto it = kf_->pgp2kid.find(fp); it != kf_->pgp2kid.end()) return it->second;
  }
  return NoKeyError(base::Format("No key found in key family for %q", fp.String()));
}

// Folds every refusal, whether unknown, revoked or expired, into kNone. The reason goes only to
// the debug log; callers that need it must use getCkiIfActiveAtTime.
KeyRole ComputedKeyFamilyStandard::GetKeyRoleAtTime(const oxbeam1::KID& kid, base::Time t) const {
  base::Result<ComputedKeyInfoPtr> info = getCkiIfActiveAtTime(kid, t);
  if (!info.ok()) {
    G().GetLog()->Debug("GetKeyRoleAtTime %s, %s => err %s", kid, t.String(), info.error().Message());
    return KeyRole::kNone;
  }
  return (*info)->Sibkey ? KeyRole::kSibkey : KeyRole::kSubkey;
}

KeyRole ComputedKeyFamilyStandard::GetKeyRole(const oxbeam1::KID& kid) const { return GetKeyRoleAtTime(kid, Now()); }

// True when an active PGP sibkey carries the user's name in its identities. It searches the merged
// key of each set, not the version that the active hash names.
bool ComputedKeyFamilyStandard::FindOxbeamName(const std::string& username) const {
  if (kf_ == nullptr) return false;
  std::shared_ptr<const PGPKeyOps> ops = GetPGPKeyOps();
  for (const auto& [kid, set] : kf_->PGPKeySets) {
    base::Result<ComputedKeyInfoPtr> info = getCkiIfActiveNow(kid);
    if (!info.ok() || !(*info)->Sibkey || set->PermissivelyMergedKey == nullptr) continue;
    if (ops->FindOxbeamEmail(*set->PermissivelyMergedKey, username)) {
      G().GetLog()->Debug("| Found self-sig for %s in key ID: %s", username, kid);
      return true;
    }
  }
  return false;
}

// Returns keys of one role whatever their status or expiry. A KID without computed info has no
// known role and is left out of both lists; GetDeletedKeys reports those.
std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetAllKeysUnchecked(bool sibkey) const {
  std::vector<std::shared_ptr<GenericKey>> out;
  if (kf_ == nullptr || cki_ == nullptr) return out;
  for (const oxbeam1::KID& kid : kf_->AllKIDs) {
    auto info = cki_->Infos.find(kid);
    if (info == cki_->Infos.end() || info->second->Sibkey != sibkey) continue;
    base::Result<std::shared_ptr<GenericKey>> key = FindKeyWithKIDUnsafe(kid);
    // One key that can't be found is logged and skipped, so the rest of the list still comes back.
    if (!key.ok()) {
      G().GetLog()->Warning("GetAllSibkeys: Error in getting KID %s: %s", kid, key.error().Message());
      continue;
    }
    out.push_back(*key);
  }
  return out;
}

std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetAllSibkeysUnchecked() const {
  return GetAllKeysUnchecked(true);
}

std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetAllSubkeysUnchecked() const {
  return GetAllKeysUnchecked(false);
}

// Walks AllKIDs, so the result follows that order. The role test also drops inactive keys, since
// GetKeyRoleAtTime gives them kNone.
std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetAllActiveKeysWithRoleAtTime(
    KeyRole role, base::Time t) const {
  std::vector<std::shared_ptr<GenericKey>> out;
  if (kf_ == nullptr) return out;
  for (const oxbeam1::KID& kid : kf_->AllKIDs) {
    if (GetKeyRoleAtTime(kid, t) != role) continue;
    base::Result<std::shared_ptr<GenericKey>> key = FindKeyWithKIDUnsafe(kid);
    if (!key.ok()) {
      G().GetLog()->Warning("GetAllActiveKeysWithRoleAtTime: Error in getting KID %s: %s", kid,
                            key.error().Message());
    } else if (*key == nullptr) {
      G().GetLog()->Warning("GetAllActiveKeysWithRoleAtTime: Null key for KID %s", kid);
    } else {
      out.push_back(*key);
    }
  }
  return out;
}

std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetAllActiveSibkeysAtTime(base::Time t) const {
  return GetAllActiveKeysWithRoleAtTime(KeyRole::kSibkey, t);
}

std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetAllActiveSubkeysAtTime(base::Time t) const {
  return GetAllActiveKeysWithRoleAtTime(KeyRole::kSubkey, t);
}

std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetAllActiveSibkeys() const {
  return GetAllActiveSibkeysAtTime(Now());
}

std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetAllActiveSubkeys() const {
  return GetAllActiveSubkeysAtTime(Now());
}

// Lists each active sibkey of the device followed by the active subkeys whose parent it is: sibkey
// A with subkeys B and C gives A, B, C. An unknown device is an error, while a known one without
// active keys gives an empty list.
base::Result<std::vector<oxbeam1::KID>> ComputedKeyFamilyStandard::GetAllActiveKeysForDevice(
    const oxbeam1::DeviceID& device) const {
  if (cki_ == nullptr || !cki_->Devices.contains(device)) {
    return base::Errorf("Device %s does not exist.", device);
  }
  std::vector<oxbeam1::KID> out;
  // One instant serves both walks, so a key can't expire between the sibkey and the subkey check.
  base::Time now = Now();
  for (const std::shared_ptr<GenericKey>& sibkey : GetAllActiveSibkeysAtTime(now)) {
    oxbeam1::KID kid = sibkey->GetKID();
    auto owner = cki_->KIDToDeviceID.find(kid);
    // A sibkey with no device on record is skipped, just like one of another device.
    if (owner == cki_->KIDToDeviceID.end() || owner->second != device) continue;
    out.push_back(kid);
    for (const std::shared_ptr<GenericKey>& subkey : GetAllActiveSubkeysAtTime(now)) {
      // Subkeys are tied to the device through their parent sibkey, not through KIDToDeviceID.
      auto info = cki_->Infos.find(subkey->GetKID());
      if (info != cki_->Infos.end() && info->second->Parent == kid) out.push_back(subkey->GetKID());
    }
  }
  return out;
}

// Only sibkeys count: a family whose active keys are all subkeys gives false.
bool ComputedKeyFamilyStandard::HasActiveKey() const {
  if (kf_ == nullptr) return false;
  base::Time now = Now();
  for (const oxbeam1::KID& kid : kf_->AllKIDs) {
    if (GetKeyRoleAtTime(kid, now) == KeyRole::kSibkey) return true;
  }
  return false;
}

// Without sibkeys_only, both roles are returned; inactive keys are dropped either way. Each key is
// the version of the active hash, or the merged key when none is set.
std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetActivePGPKeys(bool sibkeys_only) const {
  std::vector<std::shared_ptr<GenericKey>> out;
  if (kf_ == nullptr) return out;
  base::Time now = Now();
  for (const auto& [kid, set] : kf_->PGPKeySets) {
    KeyRole role = GetKeyRoleAtTime(kid, now);
    if (role == KeyRole::kNone || (sibkeys_only && role != KeyRole::kSibkey)) continue;
    base::Result<std::shared_ptr<GenericKey>> key = FindKeyWithKIDUnsafe(kid);
    if (!key.ok()) {
      G().GetLog()->Errorf("KID %s was in a KeyFamily's list of PGP keys, but the key doesn't exist: %s", kid,
                           key.error().Message());
      continue;
    }
    out.push_back(*key);
  }
  return out;
}

std::vector<RevokedKey> ComputedKeyFamilyStandard::GetRevokedKeys() const {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ GetRevokedKeys");
  std::vector<RevokedKey> out;
  if (kf_ != nullptr && cki_ != nullptr) {
    for (const oxbeam1::KID& kid : kf_->AllKIDs) {
      auto it = cki_->Infos.find(kid);
      // A key can be in the family without being in the current computed state. It counts as
      // deleted, not revoked.
      if (it == cki_->Infos.end()) {
        log.Debug("KID %s not in cki.Infos (likely belongs to a previous subchain). Skipping.", kid);
        continue;
      }
      const ComputedKeyInfo& info = *it->second;
      if (info.Status != KeyStatusRevoked) continue;
      // A revoked key must carry the time of its revocation; one without it is logged as an error
      // and left out.
      if (!info.RevokedAt) {
        log.Errorf("KID %s: status is KeyRevoked, but RevokedAt is nil", kid);
        continue;
      }
      // Only worth a log line: the key is still returned, with a nil RevokedBy, so callers must
      // accept that.
      if (info.RevokedBy.IsNil()) {
        log.Debug("KID %s: RevokedAt is non-nil, but RevokedBy is nil, probably just old", kid);
      }
      // Revoking a PGP key clears its active hash, so unless one was set again this yields the
      // merged key.
      base::Result<std::shared_ptr<GenericKey>> key = FindKeyWithKIDUnsafe(kid);
      if (!key.ok()) {
        log.Errorf("No key found for %s in ckf", kid);
        continue;
      }
      out.push_back(RevokedKey{*key, info.RevokedAt, info.RevokedBy});
    }
  }
  log.Debug("- GetRevokedKeys");
  return out;
}

// Deleted here means present in the key family but with no computed info. With no computed state
// at all, every key of the family qualifies.
std::vector<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetDeletedKeys() const {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ GetDeletedKeys");
  std::vector<std::shared_ptr<GenericKey>> out;
  if (kf_ != nullptr) {
    for (const oxbeam1::KID& kid : kf_->AllKIDs) {
      if (cki_ != nullptr && cki_->Infos.contains(kid)) continue;
      base::Result<std::shared_ptr<GenericKey>> key = FindKeyWithKIDUnsafe(kid);
      if (!key.ok()) {
        log.Errorf("No key found for %s in ckf", kid);
        continue;
      }
      out.push_back(*key);
    }
  }
  log.Debug("- GetDeletedKeys");
  return out;
}

base::Error ComputedKeyFamilyStandard::InsertEldestLink(const DelegatingLink& link, const std::string&) {
  G().GetLog()->Debug("ComputedKeyFamily#InsertEldestLink %s", link.ToDebugString());
  oxbeam1::KID kid = link.GetKID();
  // The key itself must already be in the family; otherwise no info is inserted.
  TARN_RETURN_IF_ERROR(FindKeyWithKIDUnsafe(kid).error());
  ComputedKeyInfoPtr info = NewEldestInfo(kid, ToUnixSeconds(link.GetCTime()), ToUnixSeconds(link.GetETime()));
  info->ActivePGPHash = link.GetPGPFullHash();
  cki_->Insert(std::move(info));
  return {};
}

// Checks the link and then hands its fields to cki_, which records the delegation. The checks and
// the merkle hash lookup come first, so a failure in any of them leaves the computed state as it
// was.
base::Error ComputedKeyFamilyStandard::Delegate(const DelegatingLink& link) {
  oxbeam1::KID kid = link.GetDelegatedKid();
  oxbeam1::SigID sig = link.GetSigID();
  std::optional<OxbeamTime> tm = TclToOxbeamTime(link);
  if (kid.IsNil()) {
    G().GetLog()->Warning("Delegated KID is nil in a %s", link.TypeName());
    return KeyFamilyError(base::Format("Delegated KID is nil %s", link.TypeName()));
  }
  if (!FindKeyWithKIDUnsafe(kid).ok()) {
    return KeyFamilyError(base::Format("Delegated KID %s is not in the key family", kid));
  }
  TARN_ASSIGN_OR_RETURN(oxbeam1::HashMeta hash, link.GetMerkleHashMeta());
  // kid is the key being delegated, signing_kid the key that signed the link; they must not be
  // swapped.
  return cki_->Delegate(DelegationArg{
      .kid = kid,
      .tm = tm,
      .sig_id = sig,
      .signing_kid = link.GetKID(),
      .parent_kid = link.GetParentKid(),
      .pgp_hash = link.GetPGPFullHash(),
      .is_sibkey = link.GetRole() == KeyRole::kSibkey,
      .ctime = link.GetCTime(),
      .etime = link.GetETime(),
      .merkle_hash_meta = hash,
      .first_appeared_unverified = link.GetFirstAppearedMerkleSeqnoUnverified(),
      .sig_chain_location = link.ToSigChainLocation(),
  });
}

// Revokes the whole key that the signature delegated, not just the one delegation: if a key was
// delegated by s1 and s2, revoking either makes its status revoked.
base::Error ComputedKeyFamilyStandard::RevokeSig(const oxbeam1::SigID& sig, const DelegatingLink& link) {
  auto it = cki_->Sigs.find(sig);
  // A signature that delegated no key is no error, since a revocation can name other kinds of
  // links.
  if (it == cki_->Sigs.end()) return {};
  ComputedKeyInfo& info = *it->second;
  // Sigs and the key's own delegation list must agree; a signature found only in the first is
  // refused before anything changes.
  if (!info.Delegations.contains(sig)) {
    return BadRevocationError(base::Format("Can't find sigID %s in delegation list", sig));
  }
  info.Status = KeyStatusRevoked;
  info.RevokedAt = TclToOxbeamTime(link);
  info.RevokedBy = link.GetKID();
  info.RevokedAtSigChainLocation = link.ToSigChainLocation();
  TARN_ASSIGN_OR_RETURN(info.RevokedAtHashMeta, link.GetMerkleHashMeta());
  // With the hash cleared, FindKeyWithKIDUnsafe stops insisting on one version and returns the
  // merged key.
  if (KIDIsPGP(info.KID)) ClearActivePGPHash(info.KID);
  return {};
}

// Like RevokeSig, but names the key directly, so no delegation list is checked. A KID without
// computed info is passed over without error.
base::Error ComputedKeyFamilyStandard::RevokeKid(const oxbeam1::KID& kid, const DelegatingLink& link) {
  auto it = cki_->Infos.find(kid);
  if (it == cki_->Infos.end()) return {};
  ComputedKeyInfo& info = *it->second;
  info.Status = KeyStatusRevoked;
  info.RevokedAt = TclToOxbeamTime(link);
  info.RevokedBy = link.GetKID();
  TARN_ASSIGN_OR_RETURN(info.RevokedAtHashMeta, link.GetMerkleHashMeta());
  if (KIDIsPGP(kid)) ClearActivePGPHash(kid);
  return {};
}

// Applies the revoked signatures first, then the revoked KIDs, skipping nil IDs. The first error
// stops the walk, and revocations already applied stay in place.
base::Error ComputedKeyFamilyStandard::Revoke(const DelegatingLink& link) {
  for (const oxbeam1::SigID& sig : link.GetRevocations()) {
    if (sig.Exists()) TARN_RETURN_IF_ERROR(RevokeSig(sig, link));
  }
  for (const oxbeam1::KID& kid : link.GetRevokeKids()) {
    if (kid.Exists()) TARN_RETURN_IF_ERROR(RevokeKid(kid, link));
  }
  return {};
}

// Stores the hash even when no such version is in the family, after a warning. Later lookups of
// the KID then fail with a missing-version error instead of returning the merged key. A key that
// was never delegated has no info to hold the hash and is left alone.
void ComputedKeyFamilyStandard::SetActivePGPHash(const oxbeam1::KID& kid, const std::string& hash) {
  bool known = false;
  if (kf_ != nullptr) {
    auto set = kf_->PGPKeySets.find(kid);
    known = set != kf_->PGPKeySets.end() && set->second->KeysByHash.contains(hash);
  }
  if (!known) G().GetLog()->Warning("Didn't have a PGP key for %s with hash %s", kid, hash);
  if (auto it = cki_->Infos.find(kid); it != cki_->Infos.end()) {
    it->second->ActivePGPHash = hash;
  } else {
    G().GetLog()->Debug("| Skipped setting active hash, since key was never delegated");
  }
}

void ComputedKeyFamilyStandard::ClearActivePGPHash(const oxbeam1::KID& kid) {
  if (auto it = cki_->Infos.find(kid); it != cki_->Infos.end()) {
    it->second->ActivePGPHash.clear();
  } else {
    G().GetLog()->Debug("| Skipped clearing active hash, since key was never delegated");
  }
}

// Applies a link's device to two maps that must match: Devices, from device ID to record, and
// KIDToDeviceID, from sibkey back to device. A link without a device changes nothing.
base::Error ComputedKeyFamilyStandard::UpdateDevices(const DelegatingLink& link) {
  std::optional<Device> device = link.GetDevice();
  if (!device) {
    G().GetVDebugLog().Log(VLog1, "Short-circuit of UpdateDevices(); not a device link");
    return {};
  }
  logger::Logger& log = *G().GetLog();
  base::Error err;
  TraceExit trace = Trace(log, "UpdateDevice", &err);
  log.Debug("| Device ID=%s; KID=%s", device->ID, device->Kid);
  oxbeam1::KID old_kid;
  if (auto it = cki_->Devices.find(device->ID); it != cki_->Devices.end()) {
    log.Debug("| merge with existing");
    // Read before the merge, so that the entry erased below is the one that stood before this
    // link.
    old_kid = it->second->Kid;
    // Changes the shared record in place, so pointers handed out earlier by GetAllDevices see the
    // update.
    it->second->Merge(*device);
  } else {
    log.Debug("| New insert");
    cki_->Devices[device->ID] = std::make_shared<Device>(*device);
  }
  if (device->Kid.Exists()) {
    // When a device moves from key K1 to K2, the K1 entry has to go; otherwise GetDeviceForKID
    // would still find the device under its old key.
    if (old_kid.Exists()) {
      log.Debug("| Clear out old key");
      cki_->KIDToDeviceID.erase(old_kid);
    }
    cki_->KIDToDeviceID[device->Kid] = device->ID;
  }
  return err;
}

// Copies each half by its own ShallowCopy; a null half stays null.
std::shared_ptr<ComputedKeyFamilyStandard> ComputedKeyFamilyStandard::ShallowCopy() const {
  return std::make_shared<ComputedKeyFamilyStandard>(&G(), kf_ ? kf_->ShallowCopy() : nullptr,
                                                     cki_ ? cki_->ShallowCopy() : nullptr);
}

// Gives the KID on record for the device without asking whether that key is active. An unknown
// device and a device without a KID are separate errors. Needs cki_ to be set.
base::Result<oxbeam1::KID> ComputedKeyFamilyStandard::getSibkeyKidForDevice(const oxbeam1::DeviceID& device) const {
  logger::Logger& log = *G().GetLog();
  log.Debug("+ getSibkeyKidForDevice(%v)", device);
  std::string devices;
  for (const auto& [id, d] : cki_->Devices) devices += base::Format("%s:%s ", id, d->Kid);
  log.Debug("| Devices map: %+v", devices);
  auto it = cki_->Devices.find(device);
  if (it == cki_->Devices.end()) {
    log.Debug("device %s not found in cki.Devices", device);
    return NoDeviceError(base::Format("for device ID %s", device));
  }
  if (it->second->Kid.IsNil()) {
    log.Debug("device found, but Kid invalid");
    return base::Errorf("invalid kid for device %s", device);
  }
  log.Debug("device found, kid: %s", it->second->Kid);
  return it->second->Kid;
}

base::Result<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetSibkeyForDevice(
    const oxbeam1::DeviceID& device) const {
  TARN_ASSIGN_OR_RETURN(oxbeam1::KID kid, getSibkeyKidForDevice(device));
  // The recorded KID may since have been revoked or have expired; this step turns that into an
  // error.
  TARN_ASSIGN_OR_RETURN(KeyAndInfo found, FindActiveSibkey(kid));
  return found.key;
}

base::Result<std::shared_ptr<GenericKey>> ComputedKeyFamilyStandard::GetEncryptionSubkeyForDevice(
    const oxbeam1::DeviceID& device) const {
  TARN_ASSIGN_OR_RETURN(oxbeam1::KID kid, getSibkeyKidForDevice(device));
  auto info = cki_->Infos.find(kid);
  // A device key without a subkey gives a null key and no error, so callers must test the pointer.
  // A subkey that exists but is inactive or can't encrypt is an error instead.
  if (info == cki_->Infos.end() || info->second->Subkey.IsNil()) return std::shared_ptr<GenericKey>();
  TARN_ASSIGN_OR_RETURN(KeyAndInfo found, FindActiveEncryptionSubkey(info->second->Subkey));
  return found.key;
}

bool ComputedKeyFamilyStandard::HasActiveEncryptionSubkey() const {
  if (cki_ == nullptr) return false;
  for (const auto& [kid, info] : cki_->Infos) {
    // Sibkeys are tried too, but fail the role check inside, so only subkeys can answer true.
    if (FindActiveEncryptionSubkey(kid).ok()) return true;
  }
  return false;
}

base::Result<std::shared_ptr<Device>> ComputedKeyFamilyStandard::GetCurrentDevice(const GlobalContext& g) const {
  oxbeam1::DeviceID id = g.GetEnv().GetDeviceID();
  // Two cases are kept apart: no device ID is configured at all, or the configured one is not
  // among this user's devices.
  if (id.IsNil()) return NotProvisionedError();
  auto it = cki_->Devices.find(id);
  if (it == cki_->Devices.end()) return NotFoundError();
  return it->second;
}

// Looks for the KID's own device, then for its parent's, which is how a subkey leads to the device
// of its sibkey. Only one parent step is taken.
base::Result<std::shared_ptr<Device>> ComputedKeyFamilyStandard::GetDeviceForKID(const oxbeam1::KID& kid) const {
  auto device_of = [this](const oxbeam1::KID& k) -> std::shared_ptr<Device> {
    auto id = cki_->KIDToDeviceID.find(k);
    if (id == cki_->KIDToDeviceID.end()) return nullptr;
    auto device = cki_->Devices.find(id->second);
    return device == cki_->Devices.end() ? nullptr : device->second;
  };
  if (std::shared_ptr<Device> device = device_of(kid)) return device;
  auto info = cki_->Infos.find(kid);
  // Null without an error when the parent has no device either; GetDeviceForKey turns that into an
  // empty optional.
  if (info != cki_->Infos.end() && info->second->Parent.Exists()) return device_of(info->second->Parent);
  return NoDeviceError(base::Format("for key ID %s", kid));
}

base::Result<std::optional<Device>> ComputedKeyFamilyStandard::GetDeviceForKey(const oxbeam1::KID& kid) const {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Device> device, GetDeviceForKID(kid));
  if (device == nullptr) return std::optional<Device>();
  // Returns a copy, so changes by the caller don't reach the shared record.
  return std::optional<Device>(*device);
}

std::vector<std::shared_ptr<Device>> ComputedKeyFamilyStandard::GetAllDevices() const {
  std::vector<std::shared_ptr<Device>> out;
  if (cki_ == nullptr) return out;
  for (const auto& [id, device] : cki_->Devices) out.push_back(device);
  return out;
}

std::vector<std::shared_ptr<Device>> ComputedKeyFamilyStandard::GetAllActiveDevices() const {
  std::vector<std::shared_ptr<Device>> out;
  // Moves pointers out of the temporary list only; the map in cki_ keeps its own.
  for (std::shared_ptr<Device>& device : GetAllDevices()) {
    if (device->Status == 1) out.push_back(std::move(device));
  }
  return out;
}

bool ComputedKeyFamilyStandard::HasActiveDevice() const { return !GetAllActiveDevices().empty(); }

// An empty optional means the key is still active. A revoked key reports REVOKED even if it has
// also expired, because status is tested first.
base::Result<std::optional<oxbeam1::VeldraSenderType>> ComputedKeyFamilyStandard::GetVeldraSenderTypeIfInactive(
    const oxbeam1::KID& kid) const {
  // The null case only needs an iterator of the right type; the next line tests cki_ before it
  // uses the iterator.
  auto it = cki_ == nullptr ? decltype(cki_->Infos.end()){} : cki_->Infos.find(kid);
  if (cki_ == nullptr || it == cki_->Infos.end()) return base::Errorf("Key %s not found in key infos", kid);
  const ComputedKeyInfo& info = *it->second;
  if (info.Status == KeyStatusRevoked) return std::optional(oxbeam1::VeldraSenderType::REVOKED);
  // A status that is neither active nor revoked is an error, so it can't pass for an active key.
  if (info.Status != KeyStatusActive) {
    return base::Errorf("Key %s neither active nor revoked (%d)", kid, info.Status);
  }
  base::Time etime = info.GetETime();
  // A zero expiry time means that the key doesn't expire.
  if (!etime.IsZero() && etime < Now()) return std::optional(oxbeam1::VeldraSenderType::EXPIRED);
  return std::optional<oxbeam1::VeldraSenderType>();
}

std::optional<oxbeam1::PerUserKey> ComputedKeyFamilyStandard::GetLatestPerUserKey() const {
  if (cki_ == nullptr || cki_->PerUserKeys.empty()) return std::nullopt;
  // The map is ordered by generation, so the last entry is the newest: with generations 1, 2 and 3
  // this takes 3.
  const auto& [gen, key] = *cki_->PerUserKeys.rbegin();
  // Valid generations start at 1; if even the highest is lower, there is no usable key.
  if (gen <= 0) return std::nullopt;
  return key;
}

}  // namespace libob
