// ComputedKeyFamilyStandard: a user's server key family joined with the key
// infos replayed from the user's sig chain. The one place that decides
// whether a key may be used at a time and in which role, which key belongs to
// which device and what was revoked. Not locked: one task changes it while a
// chain is replayed, and queries must not run meanwhile.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "libob/globals/global_context.h"
#include "libob/keyfamily/delegating_link.h"
#include "libob/keyfamily/key_family.h"
#include "libob/keyfamily/key_infos.h"
#include "libob/users/key_family.h"
#include "protocol/oxbeam1/enums.h"

namespace libob {

struct RevokedKey {
  std::shared_ptr<GenericKey> Key;
  std::optional<OxbeamTime> RevokedAt;
  oxbeam1::KID RevokedBy;
};

// A key and a copy of its info.
struct KeyAndInfo {
  std::shared_ptr<GenericKey> key;
  ComputedKeyInfo info;
};

std::optional<OxbeamTime> TclToOxbeamTime(const DelegatingLink& link);

class ComputedKeyFamilyStandard : public ComputedKeyFamily, public Contextified {
 public:
  ComputedKeyFamilyStandard(GlobalContext* g, std::shared_ptr<KeyFamily> kf, std::shared_ptr<ComputedKeyInfos> cki)
      : Contextified(g), kf_(std::move(kf)), cki_(std::move(cki)) {}

  const std::shared_ptr<KeyFamily>& kf() const { return kf_; }
  const std::shared_ptr<ComputedKeyInfos>& cki() const { return cki_; }
  // What a chain replay fills in.
  void SetKeyFamily(std::shared_ptr<KeyFamily> kf) { kf_ = std::move(kf); }
  void SetComputedKeyInfos(std::shared_ptr<ComputedKeyInfos> cki) { cki_ = std::move(cki); }

  // One key.
  base::Result<std::shared_ptr<GenericKey>> FindKeyWithKIDUnsafe(const oxbeam1::KID& kid) const;
  base::Result<ComputedKeyInfoPtr> getCkiIfActiveAtTime(const oxbeam1::KID& kid, base::Time t) const;
  base::Result<ComputedKeyInfoPtr> getCkiIfActiveNow(const oxbeam1::KID& kid) const;
  base::Result<KeyAndInfo> FindActiveSibkeyAtTime(const oxbeam1::KID& kid, base::Time t) const;
  base::Result<KeyAndInfo> FindActiveSibkey(const oxbeam1::KID& kid) const;
  base::Result<KeyAndInfo> FindActiveEncryptionSubkey(const oxbeam1::KID& kid) const;
  base::Result<oxbeam1::KID> FindKIDFromFingerprint(const PGPFingerprint& fp) const;
  KeyRole GetKeyRoleAtTime(const oxbeam1::KID& kid, base::Time t) const;
  KeyRole GetKeyRole(const oxbeam1::KID& kid) const override;
  bool FindOxbeamName(const std::string& username) const;

  // Lists, in no fixed order.
  std::vector<std::shared_ptr<GenericKey>> GetAllSibkeysUnchecked() const;
  std::vector<std::shared_ptr<GenericKey>> GetAllSubkeysUnchecked() const;
  std::vector<std::shared_ptr<GenericKey>> GetAllActiveKeysWithRoleAtTime(KeyRole role, base::Time t) const;
  std::vector<std::shared_ptr<GenericKey>> GetAllActiveSibkeysAtTime(base::Time t) const;
  std::vector<std::shared_ptr<GenericKey>> GetAllActiveSubkeysAtTime(base::Time t) const;
  std::vector<std::shared_ptr<GenericKey>> GetAllActiveSibkeys() const;
  std::vector<std::shared_ptr<GenericKey>> GetAllActiveSubkeys() const;
  base::Result<std::vector<oxbeam1::KID>> GetAllActiveKeysForDevice(const oxbeam1::DeviceID& device) const;
  bool HasActiveKey() const;
  std::vector<std::shared_ptr<GenericKey>> GetActivePGPKeys(bool sibkeys_only) const;
  std::vector<RevokedKey> GetRevokedKeys() const;
  std::vector<std::shared_ptr<GenericKey>> GetDeletedKeys() const;

  // Changes, while a chain is replayed.
  base::Error InsertEldestLink(const DelegatingLink& link, const std::string& username);
  base::Error Delegate(const DelegatingLink& link);
  base::Error DelegatePerUserKey(const oxbeam1::PerUserKey& puk) { return cki_->DelegatePerUserKey(puk); }
  base::Error Revoke(const DelegatingLink& link);
  void SetActivePGPHash(const oxbeam1::KID& kid, const std::string& hash);
  void ClearActivePGPHash(const oxbeam1::KID& kid);
  base::Error UpdateDevices(const DelegatingLink& link);
  std::shared_ptr<ComputedKeyFamilyStandard> ShallowCopy() const;

  // Devices.
  base::Result<std::shared_ptr<GenericKey>> GetSibkeyForDevice(const oxbeam1::DeviceID& device) const override;
  base::Result<std::shared_ptr<GenericKey>> GetEncryptionSubkeyForDevice(
      const oxbeam1::DeviceID& device) const override;
  bool HasActiveEncryptionSubkey() const;
  base::Result<std::shared_ptr<Device>> GetCurrentDevice(const GlobalContext& g) const;
  base::Result<std::optional<Device>> GetDeviceForKey(const oxbeam1::KID& kid) const override;
  base::Result<std::shared_ptr<Device>> GetDeviceForKID(const oxbeam1::KID& kid) const;
  std::vector<std::shared_ptr<Device>> GetAllDevices() const;
  std::vector<std::shared_ptr<Device>> GetAllActiveDevices() const;
  bool HasActiveDevice() const;

  // None for an active key; revoked (6) or expired (7) otherwise.
  base::Result<std::optional<oxbeam1::VeldraSenderType>> GetVeldraSenderTypeIfInactive(
      const oxbeam1::KID& kid) const;
  std::optional<oxbeam1::PerUserKey> GetLatestPerUserKey() const;

 private:
  base::Time Now() const { return G().Clock().Now(); }
  base::Result<oxbeam1::KID> getSibkeyKidForDevice(const oxbeam1::DeviceID& device) const;
  base::Error RevokeSig(const oxbeam1::SigID& sig, const DelegatingLink& link);
  base::Error RevokeKid(const oxbeam1::KID& kid, const DelegatingLink& link);
  std::vector<std::shared_ptr<GenericKey>> GetAllKeysUnchecked(bool sibkey) const;

  std::shared_ptr<KeyFamily> kf_;
  std::shared_ptr<ComputedKeyInfos> cki_;
};

}  // namespace libob
