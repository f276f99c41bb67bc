/*
 * Turns a user's computed keys into protocol records of two versions. For version 1, a key source
 * such as ActiveKeys feeds ExportSorted, which filters with a predicate, fills records through
 * exportPublicKey and sorts them; revoked keys bypass that helper and keep their source order. For
 * version 2, the caller names a KID, the lookup starts from its computed info, and
 * publicKeyV2BaseFromComputedKeyInfo supplies the part that device and PGP records share. Missing
 * data is not returned as an error: version 1 leaves fields at their defaults, while version 2
 * logs and returns an empty record when the key can't be resolved.
 */
#include "libob/userexim/key_exports.h"

#include <algorithm>
#include <numeric>

#include "logger/logger.h"

namespace libob {
namespace {

// Stored times are Unix seconds; the protocol's are milliseconds.
oxbeam1::Time ToProtocolTime(int64_t unix_seconds) { return oxbeam1::Time(unix_seconds * 1000); }

const PGPKeyBundle* AsPGPKeyBundle(const GenericKey& key) { return dynamic_cast<const PGPKeyBundle*>(&key); }

// An entry in either list is enough, so a revocation that has not been verified also marks the
// bundle as revoked. A bundle without an entity counts as not revoked.
bool HasRevocation(const PGPKeyBundle& bundle) {
  return bundle.Entity != nullptr && (!bundle.Entity->Revocations.empty() || !bundle.Entity->UnverifiedRevocations.empty());
}

// The list arrives by value, but its keys member is a reference, so the final assignment reaches
// the caller's vector. Indices are sorted instead of elements because Less takes positions, which
// stay meaningful only while the vector is unchanged.
template <typename List>
void SortList(List list) {
  std::vector<size_t> order(list.Len());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list.Less(a, b); });
  // auto drops the reference, so this is a real copy. With order {2, 0, 1}, slot 0 receives old
  // element 2, slot 1 old element 0 and slot 2 old element 1.
  auto sorted = list.keys;
  for (size_t i = 0; i < order.size(); ++i) sorted[i] = list.keys[order[i]];
  list.keys = std::move(sorted);
}

std::vector<std::shared_ptr<GenericKey>> ActiveKeys(const ComputedKeyFamilyStandard& ckf) {
  std::vector<std::shared_ptr<GenericKey>> keys = ckf.GetAllActiveSibkeys();
  for (auto& key : ckf.GetAllActiveSubkeys()) keys.push_back(std::move(key));
  return keys;
}

// Null entries are dropped before keep runs, so a predicate can rely on a real key. keep is a
// plain function pointer and therefore can't capture state.
std::vector<oxbeam1::PublicKey> ExportSorted(const ComputedKeyFamilyStandard& ckf,
                                             const std::vector<std::shared_ptr<GenericKey>>& keys,
                                             bool (*keep)(const GenericKey&)) {
  std::vector<oxbeam1::PublicKey> out;
  for (const auto& key : keys) {
    if (key != nullptr && keep(*key)) out.push_back(exportPublicKey(ckf, *key));
  }
  // The temporary list refers to out, so sorting it reorders the result itself.
  PublicKeyList{out}.Sort();
  return out;
}

bool IsBundle(const GenericKey& key) { return AsPGPKeyBundle(key) != nullptr; }
bool IsDeviceKey(const GenericKey& key) { return !IsBundle(key); }
bool Any(const GenericKey&) { return true; }

// The Chain part of the time becomes the root's Seqno; the Unix part is left to the caller. A time
// of {Unix 10, Chain 4} gives a root with Seqno 4.
oxbeam1::MerkleRootV2 MerkleRootAt(const OxbeamTime& at, const oxbeam1::HashMeta& hash_meta) {
  oxbeam1::MerkleRootV2 root;
  root.Seqno = at.Chain;
  root.HashMeta = hash_meta;
  return root;
}

// The format needs exactly one placeholder, for the KID. Without a logger the message is dropped
// and the export carries on.
void LogMissing(const ComputedKeyInfos& cki, const char* format, const oxbeam1::KID& kid) {
  if (auto log = cki.G().GetLog()) log->Errorf(format, kid);
}

}  // namespace

bool PublicKeyList::Less(size_t i, size_t j) const {
  const oxbeam1::PublicKey& a = keys[i];
  const oxbeam1::PublicKey& b = keys[j];
  if (a.CTime != b.CTime) return a.CTime < b.CTime;
  if (a.IsEldest != b.IsEldest) return a.IsEldest;
  // The KID text settles the remaining ties, so keys with equal CTime and eldest flag don't depend
  // on the order of their source.
  return a.KID.String() < b.KID.String();
}

void PublicKeyList::Sort() { SortList(*this); }
void PerUserKeysList::Sort() { SortList(*this); }

oxbeam1::PublicKey Export(const PGPKeyBundle& bundle) {
  oxbeam1::PublicKey out;
  out.KID = bundle.GetKID();
  out.PGPFingerprint = bundle.GetFingerprint().String();
  out.PGPIdentities = bundle.GetPGPIdentities();
  return out;
}

std::vector<oxbeam1::PublicKey> Export(const KeyFamily& kf) {
  std::vector<oxbeam1::PublicKey> out;
  for (const oxbeam1::KID& kid : kf.AllKIDs) {
    auto set = kf.PGPKeySets.find(kid);
    const PGPKeyBundle* bundle = nullptr;
    // A missing set, a null set and a set without a merged key all leave bundle null, and the KID
    // then still gets a bare record below.
    if (set != kf.PGPKeySets.end() && set->second != nullptr && set->second->PermissivelyMergedKey != nullptr) {
      bundle = AsPGPKeyBundle(*set->second->PermissivelyMergedKey);
    }
    if (bundle != nullptr) {
      out.push_back(Export(*bundle));
    } else {
      oxbeam1::PublicKey key;
      key.KID = kid;
      out.push_back(std::move(key));
    }
  }
  return out;
}

oxbeam1::PublicKey exportPublicKey(const ComputedKeyFamilyStandard& ckf, const GenericKey& key) {
  oxbeam1::PublicKey out;
  const PGPKeyBundle* bundle = AsPGPKeyBundle(key);
  if (bundle != nullptr) {
    // This replaces the whole record, so it has to come before the fields that are set one by one.
    out = Export(*bundle);
    out.IsRevoked = HasRevocation(*bundle);
  }
  // Set for both kinds of key, and needed before the lookups below, which use out.KID.
  out.KID = key.GetKID();
  // Without computed infos the record keeps only what the key itself tells: its KID and, for a PGP
  // key, fingerprint, identities and revocation.
  if (ckf.cki() == nullptr) return out;
  const ComputedKeyInfos& cki = *ckf.cki();
  if (auto device = cki.KIDToDeviceID.find(out.KID); device != cki.KIDToDeviceID.end()) {
    // The device ID is kept even when no device record is found; only the description and type
    // then stay at their defaults.
    out.DeviceID = device->second;
    if (auto found = cki.Devices.find(device->second); found != cki.Devices.end() && found->second != nullptr) {
      if (found->second->Description) out.DeviceDescription = *found->second->Description;
      out.DeviceType = found->second->Type;
    }
  }
  // A key without computed info, such as one the chain no longer lists, keeps the default times
  // and flags.
  if (auto info = cki.Infos.find(out.KID); info != cki.Infos.end() && info->second != nullptr) {
    if (info->second->Parent.Exists()) out.ParentID = info->second->Parent.String();
    out.IsSibkey = info->second->Sibkey;
    out.IsEldest = info->second->Eldest;
    out.CTime = ToProtocolTime(info->second->CTime);
    out.ETime = ToProtocolTime(info->second->ETime);
  }
  return out;
}

std::vector<oxbeam1::PublicKey> Export(const ComputedKeyFamilyStandard& ckf) {
  return ExportSorted(ckf, ActiveKeys(ckf), Any);
}

DeviceKeysExport ExportDeviceKeys(const ComputedKeyFamilyStandard& ckf) {
  std::vector<std::shared_ptr<GenericKey>> keys = ActiveKeys(ckf);
  DeviceKeysExport out;
  // The count and the export below read the same list of active keys, so each non-null key is
  // either counted here or exported.
  out.pgp_key_count =
      static_cast<int>(std::count_if(keys.begin(), keys.end(), [](const auto& k) { return k && IsBundle(*k); }));
  out.keys = ExportSorted(ckf, keys, IsDeviceKey);
  return out;
}

std::vector<oxbeam1::PublicKey> ExportAllPGPKeys(const ComputedKeyFamilyStandard& ckf) {
  return ExportSorted(ckf, ActiveKeys(ckf), IsBundle);
}

std::vector<oxbeam1::PublicKey> ExportDeletedDeviceKeys(const ComputedKeyFamilyStandard& ckf) {
  return ExportSorted(ckf, ckf.GetDeletedKeys(), IsDeviceKey);
}

std::vector<oxbeam1::RevokedKey> ExportRevokedDeviceKeys(const ComputedKeyFamilyStandard& ckf) {
  std::vector<oxbeam1::RevokedKey> out;
  for (const RevokedKey& revoked : ckf.GetRevokedKeys()) {
    // Null is tested first because IsBundle needs a real key. PGP keys are skipped without being
    // counted.
    if (revoked.Key == nullptr || IsBundle(*revoked.Key)) continue;
    oxbeam1::RevokedKey key;
    key.Key = exportPublicKey(ckf, *revoked.Key);
    // Without a revocation time, key.Time keeps its default, but the key is still listed.
    if (revoked.RevokedAt) {
      key.Time.Unix = ToProtocolTime(revoked.RevokedAt->Unix);
      key.Time.Chain = revoked.RevokedAt->Chain;
    }
    key.By = revoked.RevokedBy;
    out.push_back(std::move(key));
  }
  return out;
}

std::vector<oxbeam1::PerUserKey> ExportPerUserKeys(const ComputedKeyInfos& cki) {
  std::vector<oxbeam1::PerUserKey> out;
  for (const auto& [gen, key] : cki.PerUserKeys) out.push_back(key);
  // Sorting by the records' own Gen makes the result independent of how the source map is ordered.
  PerUserKeysList{out}.Sort();
  return out;
}

std::vector<oxbeam1::PerUserKey> ExportPerUserKeys(const ComputedKeyFamilyStandard& ckf) {
  if (ckf.cki() == nullptr) return {};
  return ExportPerUserKeys(*ckf.cki());
}

oxbeam1::PublicKeyV2Base publicKeyV2BaseFromComputedKeyInfo(const oxbeam1::KID& kid, const ComputedKeyInfo& info) {
  oxbeam1::PublicKeyV2Base base;
  base.Kid = kid;
  base.IsSibkey = info.Sibkey;
  base.IsEldest = info.Eldest;
  base.CTime = ToProtocolTime(info.CTime);
  base.ETime = ToProtocolTime(info.ETime);
  // The location is copied even when DelegatedAt is unset; the other provisioning fields depend on
  // that time.
  base.Provisioning.SigChainLocation = info.DelegatedAtSigChainLocation;
  if (info.DelegatedAt) {
    base.Provisioning.Time = ToProtocolTime(info.DelegatedAt->Unix);
    base.Provisioning.PrevMerkleRootSigned = MerkleRootAt(*info.DelegatedAt, info.DelegatedAtHashMeta);
    base.Provisioning.FirstAppearedUnverified = info.FirstAppearedUnverified;
    // The last delegation names the signer: a list of {A, B} gives B. With an empty list
    // SigningKID keeps its default.
    if (!info.DelegationsList.empty()) base.Provisioning.SigningKID = info.DelegationsList.back().KID;
  }
  // Revocation is set only when there is a revocation time, so its presence tells a reader that
  // the key was revoked.
  if (info.RevokedAt) {
    oxbeam1::SignatureMetadata revocation;
    revocation.SigningKID = info.RevokedBy;
    revocation.Time = ToProtocolTime(info.RevokedAt->Unix);
    revocation.PrevMerkleRootSigned = MerkleRootAt(*info.RevokedAt, info.RevokedAtHashMeta);
    revocation.FirstAppearedUnverified = info.FirstAppearedUnverified;
    if (info.RevokedAtSigChainLocation) revocation.SigChainLocation = *info.RevokedAtSigChainLocation;
    base.Revocation = std::move(revocation);
  }
  return base;
}

oxbeam1::PublicKeyV2NaCl exportDeviceKeyV2(const ComputedKeyInfos& cki, const oxbeam1::KID& kid) {
  auto info = cki.Infos.find(kid);
  if (info == cki.Infos.end() || info->second == nullptr) {
    LogMissing(cki, "Tried to export nonexistent KID: %s", kid);
    return {};
  }
  oxbeam1::PublicKeyV2NaCl out;
  out.Base = publicKeyV2BaseFromComputedKeyInfo(kid, *info->second);
  // Parent stays unset, rather than set to an empty KID, when the key has none.
  if (info->second->Parent.Exists()) out.Parent = info->second->Parent;
  if (auto device = cki.KIDToDeviceID.find(kid); device != cki.KIDToDeviceID.end()) {
    out.DeviceID = device->second;
    if (auto found = cki.Devices.find(device->second); found != cki.Devices.end() && found->second != nullptr) {
      out.DeviceType = found->second->Type;
      if (found->second->Description) out.DeviceDescription = *found->second->Description;
    }
  }
  return out;
}

oxbeam1::PublicKeyV2PGPSummary exportPGPKeyV2(const ComputedKeyInfos& cki, const oxbeam1::KID& kid,
                                              const KeyFamily& kf) {
  auto info = cki.Infos.find(kid);
  if (info == cki.Infos.end() || info->second == nullptr) {
    LogMissing(cki, "Tried to export nonexistent KID: %s", kid);
    return {};
  }
  auto set = kf.PGPKeySets.find(kid);
  if (set == kf.PGPKeySets.end() || set->second == nullptr) {
    LogMissing(cki, "Tried to export PGP key with no key set, KID: %s", kid);
    return {};
  }
  std::shared_ptr<GenericKey> key;
  // A recorded hash selects exactly that version of the key. If the set lacks it, key stays null
  // and the export ends in the log below; the merged key is used only when no hash is recorded.
  if (!info->second->ActivePGPHash.empty()) {
    auto by_hash = set->second->KeysByHash.find(info->second->ActivePGPHash);
    if (by_hash != set->second->KeysByHash.end()) key = by_hash->second;
  } else {
    key = set->second->PermissivelyMergedKey;
  }
  const PGPKeyBundle* bundle = key != nullptr ? AsPGPKeyBundle(*key) : nullptr;
  if (bundle == nullptr) {
    LogMissing(cki, "Tried to export PGP key with no bundle, KID: %s", kid);
    return {};
  }
  oxbeam1::PublicKeyV2PGPSummary out;
  // The record is filled only after the lookups have succeeded, so a failed export is entirely
  // empty and never half filled.
  out.Base = publicKeyV2BaseFromComputedKeyInfo(kid, *info->second);
  out.Fingerprint = bundle->GetFingerprint();
  out.Identities = bundle->GetPGPIdentities();
  return out;
}

}  // namespace libob
