// ComputedKeyInfos: what replaying a user's sig chain says about each key (its
// role, parent, times, delegations and revocation), the user's devices and
// the per-user keys. Stored as JSON with the chain's last link. Not locked:
// one task builds it while a chain is replayed. Shallow copies share the
// ComputedKeyInfo records and copy only the maps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "libob/globals/global_context.h"
#include "libob/users/key_family.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/hash_meta.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/sig_id.h"
#include "protocol/oxbeam1/upak.h"

namespace jsonw {
class Wrapper;
}

namespace libob {

class GenericKey;

// A point in time and in the merkle tree.
struct OxbeamTime {
  int64_t Unix = 0;
  oxbeam1::Seqno Chain = 0;
  friend bool operator==(const OxbeamTime&, const OxbeamTime&) = default;
};

struct Delegation {
  oxbeam1::KID KID;
  oxbeam1::SigID SigID;
  friend bool operator==(const Delegation&, const Delegation&) = default;
};

enum KeyStatus : int { KeyStatusActive = 0, KeyStatusRevoked = 1 };

inline constexpr int kComputedKeyInfosVersionCurrent = 1;

struct ComputedKeyInfo : Contextified {
  oxbeam1::KID KID;
  int Status = KeyStatusActive;
  bool Eldest = false;
  bool Sibkey = false;
  int64_t CTime = 0;
  int64_t ETime = 0;  // 0 or below: never expires
  oxbeam1::KID Parent;
  oxbeam1::KID Subkey;
  std::map<oxbeam1::SigID, oxbeam1::KID> Delegations;
  std::vector<Delegation> DelegationsList;
  std::optional<OxbeamTime> DelegatedAt;
  oxbeam1::HashMeta DelegatedAtHashMeta;
  oxbeam1::Seqno FirstAppearedUnverified = 0;
  oxbeam1::SigChainLocation DelegatedAtSigChainLocation;
  std::optional<OxbeamTime> RevokedAt;
  oxbeam1::KID RevokedBy;
  oxbeam1::HashMeta RevokedAtHashMeta;
  std::optional<oxbeam1::SigChainLocation> RevokedAtSigChainLocation;
  std::string ActivePGPHash;

  base::Time GetCTime() const { return base::Time::FromUnix(CTime); }
  // The zero time for no expiry.
  base::Time GetETime() const;
};

using ComputedKeyInfoPtr = std::shared_ptr<ComputedKeyInfo>;

// What Delegate of ComputedKeyInfos records.
struct DelegationArg {
  oxbeam1::KID kid;
  std::optional<OxbeamTime> tm;
  oxbeam1::SigID sig_id;
  oxbeam1::KID signing_kid;
  oxbeam1::KID parent_kid;  // may be empty
  std::string pgp_hash;     // may be empty
  bool is_sibkey = false;
  base::Time ctime;
  base::Time etime;
  oxbeam1::HashMeta merkle_hash_meta;
  oxbeam1::Seqno first_appeared_unverified = 0;
  oxbeam1::SigChainLocation sig_chain_location;
};

struct ComputedKeyInfos : Contextified {
  using Contextified::Contextified;

  int Version = kComputedKeyInfosVersionCurrent;
  bool dirty = false;
  std::map<oxbeam1::KID, ComputedKeyInfoPtr> Infos;
  std::map<oxbeam1::SigID, ComputedKeyInfoPtr> Sigs;
  std::map<oxbeam1::DeviceID, std::shared_ptr<Device>> Devices;
  std::map<oxbeam1::KID, oxbeam1::DeviceID> KIDToDeviceID;
  std::map<int, oxbeam1::PerUserKey> PerUserKeys;

  void Insert(ComputedKeyInfoPtr info);
  std::vector<Device> PaperDevices() const;
  void InsertLocalEldestKey(const oxbeam1::KID& kid);
  // The eldest key named by the merkle tree when the chain has no link for
  // it: a PGP key carrying the user's identity.
  base::Error InsertServerEldestKey(const GenericKey& key, const std::string& username);
  base::Error Delegate(const DelegationArg& arg);
  base::Error DelegatePerUserKey(const oxbeam1::PerUserKey& puk);
  bool IsStaleVersion() const { return Version < kComputedKeyInfosVersionCurrent; }
  std::shared_ptr<ComputedKeyInfos> ShallowCopy() const;

  // The stored form; every map keyed by its ID's text.
  base::Result<std::string> MarshalJSON() const;
  static base::Result<std::shared_ptr<ComputedKeyInfos>> UnmarshalJSON(const jsonw::Wrapper& w);
};

// An active eldest sibkey with no delegations yet.
ComputedKeyInfoPtr NewEldestInfo(const oxbeam1::KID& kid, int64_t ctime, int64_t etime);

// Unix seconds by truncation; the zero time is the start of year 1.
int64_t ToUnixSeconds(const base::Time& t);
std::optional<OxbeamTime> NowAsOxbeamTime(const GlobalContext& g, oxbeam1::Seqno seqno);

}  // namespace libob
