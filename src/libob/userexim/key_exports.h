// The protocol forms of a user's keys: the version-1 key lists that current
// keys fill, and the version-2 records that keep each key's provisioning and
// revocation. Each export reads its source and makes new records.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "libob/keyfamily/computed_key_family.h"
#include "libob/keyfamily/key_family.h"
#include "libob/keyfamily/key_infos.h"
#include "libob/pgp/key_bundle.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/upak.h"

namespace libob {

// By CTime, then eldest first, then by KID bytes.
struct PublicKeyList {
  std::vector<oxbeam1::PublicKey>& keys;
  size_t Len() const { return keys.size(); }
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j) { std::swap(keys[i], keys[j]); }
  void Sort();
};

// By generation.
struct PerUserKeysList {
  std::vector<oxbeam1::PerUserKey>& keys;
  size_t Len() const { return keys.size(); }
  bool Less(size_t i, size_t j) const { return keys[i].Gen < keys[j].Gen; }
  void Swap(size_t i, size_t j) { std::swap(keys[i], keys[j]); }
  void Sort();
};

// One key per KID, in no fixed order; a key without a PGP key set has only
// its KID.
std::vector<oxbeam1::PublicKey> Export(const KeyFamily& kf);
// KID, fingerprint and identities only.
oxbeam1::PublicKey Export(const PGPKeyBundle& bundle);

oxbeam1::PublicKey exportPublicKey(const ComputedKeyFamilyStandard& ckf, const GenericKey& key);
// Active sibkeys and subkeys, sorted.
std::vector<oxbeam1::PublicKey> Export(const ComputedKeyFamilyStandard& ckf);

struct DeviceKeysExport {
  std::vector<oxbeam1::PublicKey> keys;
  int pgp_key_count = 0;
};
// Active non-PGP keys, sorted, and how many active PGP keys were skipped.
DeviceKeysExport ExportDeviceKeys(const ComputedKeyFamilyStandard& ckf);
std::vector<oxbeam1::PublicKey> ExportAllPGPKeys(const ComputedKeyFamilyStandard& ckf);
std::vector<oxbeam1::PublicKey> ExportDeletedDeviceKeys(const ComputedKeyFamilyStandard& ckf);
// In the family's order, not sorted.
std::vector<oxbeam1::RevokedKey> ExportRevokedDeviceKeys(const ComputedKeyFamilyStandard& ckf);
std::vector<oxbeam1::PerUserKey> ExportPerUserKeys(const ComputedKeyInfos& cki);
std::vector<oxbeam1::PerUserKey> ExportPerUserKeys(const ComputedKeyFamilyStandard& ckf);

oxbeam1::PublicKeyV2Base publicKeyV2BaseFromComputedKeyInfo(const oxbeam1::KID& kid, const ComputedKeyInfo& info);
// An unknown key is logged and exports as an empty record.
oxbeam1::PublicKeyV2NaCl exportDeviceKeyV2(const ComputedKeyInfos& cki, const oxbeam1::KID& kid);
oxbeam1::PublicKeyV2PGPSummary exportPGPKeyV2(const ComputedKeyInfos& cki, const oxbeam1::KID& kid,
                                              const KeyFamily& kf);

}  // namespace libob
