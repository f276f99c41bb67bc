// Typed chain links: one verified ChainLink read as the statement its payload
// makes (a key delegated or revoked, a device, a proof, a track). The chain
// link owns its typed form (ChainLink::typed) and a typed link only points
// back at it, so a typed link is valid while its chain link lives: whoever
// keeps typed links keeps their sig chain. Built by one task; read-only after
// the identity table is populated, so no locks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "jsonw/wrapper.h"
#include "libob/globals/utilities.h"
#include "libob/keyfamily/delegating_link.h"
#include "libob/pgp/fingerprint/fingerprint.h"
#include "libob/text/cryptocurrency.h"
#include "libob/users/device.h"
#include "protocol/oxbeam1/upak.h"

namespace libob {

class ChainLink;
class ComputedKeyFamilyStandard;
class GenericKey;
class GlobalContext;
class TypedLinkTable;

class TypedChainLink : public DelegatingLink, public std::enable_shared_from_this<TypedChainLink> {
 public:
  virtual void DoOwnNewLinkFromServerNotifications(GlobalContext& g) = 0;
  virtual std::string GetArmoredSig() const = 0;
  virtual std::optional<PGPFingerprint> GetPGPFingerprint() const = 0;
  virtual oxbeam1::Seqno GetSeqno() const = 0;
  // The signer as the link records it.
  virtual oxbeam1::UID GetUID() const = 0;
  virtual std::string GetUsername() const = 0;
  // Whether the link belongs to the subchain of `eldest`, the eldest KID the
  // user's merkle leaf names; false when it names none.
  virtual bool IsInCurrentFamily(const oxbeam1::KID& eldest) const = 0;
  virtual bool IsRevocationIsh() const = 0;
  virtual bool IsRevoked() const = 0;
  virtual std::string ToDisplayString() const = 0;
  virtual std::string Type() const = 0;
  virtual base::Error VerifyReverseSig(const ComputedKeyFamilyStandard& ckf) const = 0;
  virtual void insertIntoTable(TypedLinkTable& table) = 0;
  // The revoking link is not kept.
  virtual void markRevoked(const TypedChainLink& by) = 0;

  // The chain link typed.
  virtual ChainLink& Link() const = 0;
  std::string TypeName() const override { return Type(); }
};

// What the typed links answer when a kind does not say otherwise.
class GenericChainLink : public TypedChainLink {
 public:
  explicit GenericChainLink(ChainLink* link) : link_(link) {}

  void DoOwnNewLinkFromServerNotifications(GlobalContext&) override {}
  std::string GetArmoredSig() const override;
  base::Time GetCTime() const override;
  oxbeam1::KID GetDelegatedKid() const override { return {}; }
  std::optional<Device> GetDevice() const override { return std::nullopt; }
  base::Time GetETime() const override;
  oxbeam1::Seqno GetFirstAppearedMerkleSeqnoUnverified() const override;
  oxbeam1::KID GetKID() const override;
  // The empty record for a stubbed link or one without a merkle root.
  base::Result<oxbeam1::HashMeta> GetMerkleHashMeta() const override;
  oxbeam1::Seqno GetMerkleSeqno() const override;
  std::optional<PGPFingerprint> GetPGPFingerprint() const override;
  std::string GetPGPFullHash() const override { return {}; }
  oxbeam1::KID GetParentKid() const override { return {}; }
  std::vector<oxbeam1::SigID> GetRevocations() const override;
  std::vector<oxbeam1::KID> GetRevokeKids() const override;
  KeyRole GetRole() const override { return KeyRole::kNone; }
  oxbeam1::Seqno GetSeqno() const override;
  oxbeam1::SigID GetSigID() const override;
  oxbeam1::UID GetUID() const override;
  std::string GetUsername() const override;
  bool IsInCurrentFamily(const oxbeam1::KID& eldest) const override;
  bool IsRevocationIsh() const override { return false; }
  bool IsRevoked() const override;
  // "uid=<chain's UID>, seq=<seqno>, link=<link ID>".
  std::string ToDebugString() const override;
  std::string ToDisplayString() const override { return "unknown"; }
  oxbeam1::SigChainLocation ToSigChainLocation() const override;
  std::string Type() const override { return "generic"; }
  base::Error VerifyReverseSig(const ComputedKeyFamilyStandard&) const override { return {}; }
  void insertIntoTable(TypedLinkTable& table) override;
  void markRevoked(const TypedChainLink& by) override;
  ChainLink& Link() const override { return *link_; }

  // body.device as a record with the link's creation time (zero when
  // stubbed); a missing value reads as null.
  base::Result<Device> DeviceOf() const;
  // The same, none when body.device is absent or null.
  base::Result<std::optional<Device>> OptionalDeviceOf() const;

 protected:
  const jsonw::Wrapper& Payload() const;
  // The string at body.<section>.full_hash; empty when missing.
  std::string FullHashOf(const std::string& section) const;

 private:
  ChainLink* link_;
};

class EldestChainLink : public GenericChainLink {
 public:
  using GenericChainLink::GenericChainLink;
  oxbeam1::KID GetDelegatedKid() const override { return kid; }
  std::optional<Device> GetDevice() const override { return device; }
  std::string GetPGPFullHash() const override { return FullHashOf("key"); }
  KeyRole GetRole() const override { return KeyRole::kSibkey; }
  std::string ToDisplayString() const override { return kid.String(); }
  std::string Type() const override { return "eldest"; }

  oxbeam1::KID kid;
  std::optional<Device> device;
};

class SibkeyChainLink : public GenericChainLink {
 public:
  using GenericChainLink::GenericChainLink;
  oxbeam1::KID GetDelegatedKid() const override { return kid; }
  std::optional<Device> GetDevice() const override { return device; }
  std::string GetPGPFullHash() const override { return FullHashOf("sibkey"); }
  KeyRole GetRole() const override { return KeyRole::kSibkey; }
  std::string ToDisplayString() const override { return kid.String(); }
  std::string Type() const override { return "sibkey"; }
  base::Error VerifyReverseSig(const ComputedKeyFamilyStandard& ckf) const override;

  oxbeam1::KID kid;
  std::optional<Device> device;
  std::string reverseSig;
};

class SubkeyChainLink : public GenericChainLink {
 public:
  using GenericChainLink::GenericChainLink;
  oxbeam1::KID GetDelegatedKid() const override { return kid; }
  oxbeam1::KID GetParentKid() const override { return parentKid; }
  KeyRole GetRole() const override { return KeyRole::kSubkey; }
  std::string ToDisplayString() const override { return kid.String(); }
  std::string Type() const override { return "subkey"; }

  oxbeam1::KID kid;
  oxbeam1::KID parentKid;
};

class PerUserKeyChainLink : public GenericChainLink {
 public:
  using GenericChainLink::GenericChainLink;
  std::string ToDisplayString() const override;
  std::string Type() const override { return "per_user_key"; }
  base::Error VerifyReverseSig(const ComputedKeyFamilyStandard& ckf) const override;
  oxbeam1::PerUserKey ToPerUserKey() const;

  oxbeam1::KID sigKID;
  oxbeam1::KID encKID;
  int generation = 0;
  std::string reverseSig;
};

class PGPUpdateChainLink : public GenericChainLink {
 public:
  using GenericChainLink::GenericChainLink;
  std::string GetPGPFullHash() const override { return FullHashOf("pgp_update"); }
  std::string ToDisplayString() const override { return kid.String(); }
  std::string Type() const override { return "pgp_update"; }

  oxbeam1::KID kid;
};

// Reports itself as generic: only its device record is its own.
class DeviceChainLink : public GenericChainLink {
 public:
  using GenericChainLink::GenericChainLink;
  std::optional<Device> GetDevice() const override { return device; }

  Device device;
};

class RevokeChainLink : public GenericChainLink {
 public:
  using GenericChainLink::GenericChainLink;
  std::optional<Device> GetDevice() const override { return device; }
  bool IsRevocationIsh() const override { return true; }
  // The revoked sig IDs joined by ",".
  std::string ToDisplayString() const override;
  std::string Type() const override { return "revoke"; }

  std::optional<Device> device;
};

class CryptocurrencyChainLink : public GenericChainLink {
 public:
  using GenericChainLink::GenericChainLink;
  std::string ToDisplayString() const override { return address; }
  std::string Type() const override { return "cryptocurrency"; }
  void insertIntoTable(TypedLinkTable& table) override;
  const std::string& GetAddress() const { return address; }

  base::Bytes pkhash;
  std::string address;
  CryptocurrencyType typ = CryptocurrencyType::kUnknown;
};

// The typed form of the link: the stored one when there is one, else the
// parsed kind; a payload that cannot be typed gives the generic link and a
// warning with the failure's text. Either way the result is stored.
std::pair<std::shared_ptr<TypedChainLink>, std::shared_ptr<Warning>> NewTypedChainLink(ChainLink& link);

base::Result<std::shared_ptr<EldestChainLink>> ParseEldestChainLink(ChainLink& link);
base::Result<std::shared_ptr<SibkeyChainLink>> ParseSibkeyChainLink(ChainLink& link);
base::Result<std::shared_ptr<SubkeyChainLink>> ParseSubkeyChainLink(ChainLink& link);
base::Result<std::shared_ptr<PerUserKeyChainLink>> ParsePerUserKeyChainLink(ChainLink& link);
base::Result<std::shared_ptr<PGPUpdateChainLink>> ParsePGPUpdateChainLink(ChainLink& link);
base::Result<std::shared_ptr<DeviceChainLink>> ParseDeviceChainLink(ChainLink& link);
base::Result<std::shared_ptr<RevokeChainLink>> ParseRevokeChainLink(ChainLink& link);
base::Result<std::shared_ptr<CryptocurrencyChainLink>> ParseCryptocurrencyChainLink(ChainLink& link);

// That the delegated key signed the payload with the value at `path` set to
// null. Every failure is a ReverseSigError.
base::Error VerifyReverseSig(GlobalContext& g, const GenericKey& key, const std::string& path,
                             const jsonw::Wrapper& payload, const std::string& reverse_sig);

// Written and read back.
base::Result<jsonw::Wrapper> makeDeepCopy(const jsonw::Wrapper& w);

}  // namespace libob
