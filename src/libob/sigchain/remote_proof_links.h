// The links that speak of people rather than keys: proofs of a web site, a DNS
// domain or a social account, the self-signature of the user name, and the
// tracks of other users with their withdrawals. ServiceBlock is one proof as
// a proof link and a track statement both describe it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "jsonw/wrapper.h"
#include "libob/sigchain/typed_chain_link.h"
#include "libob/track/track_diff.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class ServiceBlock {
 public:
  ServiceBlock() = default;
  ServiceBlock(bool social, std::string typ, std::string id, oxbeam1::ProofType type)
      : social(social), typ(std::move(typ)), id(std::move(id)), proofType(type) {}

  oxbeam1::ProofState GetProofState() const { return proofState; }
  oxbeam1::ProofType GetProofType() const { return proofType; }
  bool IsSocial() const { return social; }
  bool LastWriterWins() const { return social; }
  // "<id>@<typ>" for a social account, "<typ>://<id>" otherwise.
  std::string ToIDString() const;
  std::pair<std::string, std::string> ToKeyValuePair() const { return {typ, id}; }

  bool social = false;
  std::string typ;
  std::string id;
  oxbeam1::ProofState proofState = oxbeam1::ProofState::NONE;
  oxbeam1::ProofType proofType = oxbeam1::ProofType::NONE;
};

// The proof type of a service name, "http", "https" or "dns"; none when the
// name is unknown.
std::optional<oxbeam1::ProofType> RemoteServiceType(const std::string& key);

base::Result<ServiceBlock> ParseServiceBlock(const jsonw::Wrapper& w, oxbeam1::ProofType type);

// What a track statement recorded of the tracked user's proofs: the ID
// values by service key, in the statement's order.
using TrackedIDs = std::map<std::string, std::vector<std::string>>;

// A proof of a web site, DNS domain or social account, or the self-signature.
class RemoteProofChainLink : public GenericChainLink {
 public:
  using GenericChainLink::GenericChainLink;
  // The proof against what a track recorded; none for a self-signature.
  virtual std::shared_ptr<TrackDiff> ComputeTrackDiff(const TrackedIDs& tracked) const { return nullptr; }
  // None for a self-signature.
  virtual std::optional<jsonw::Wrapper> CheckDataJSON() const = 0;
  virtual std::string GetHostname() const { return {}; }
  virtual oxbeam1::ProofType GetProofType() const = 0;
  virtual std::string GetProtocol() const { return {}; }
  virtual std::string GetRemoteUsername() const = 0;
  virtual bool LastWriterWins() const = 0;
  virtual std::string ProofText() const { return {}; }
  virtual std::string TableKey() const = 0;
  virtual std::string ToIDString() const = 0;
  virtual std::pair<std::string, std::string> ToKeyValuePair() const = 0;
  // The link's statement of a proof seen in `state`; none for a
  // self-signature.
  virtual base::Result<std::optional<jsonw::Wrapper>> ToTrackingStatement(oxbeam1::ProofState state) const = 0;
};

class WebProofChainLink : public RemoteProofChainLink {
 public:
  WebProofChainLink(ChainLink* link, std::string protocol, std::string hostname, std::string proof_text)
      : RemoteProofChainLink(link),
        protocol(std::move(protocol)),
        hostname(std::move(hostname)),
        proofText(std::move(proof_text)) {}

  std::optional<jsonw::Wrapper> CheckDataJSON() const override;
  std::shared_ptr<TrackDiff> ComputeTrackDiff(const TrackedIDs& tracked) const override;
  std::string GetHostname() const override { return hostname; }
  oxbeam1::ProofType GetProofType() const override;
  std::string GetProtocol() const override { return protocol; }
  std::string GetRemoteUsername() const override { return {}; }
  bool LastWriterWins() const override { return false; }
  std::string ProofText() const override { return proofText; }
  std::string TableKey() const override { return protocol == "https" ? "http" : protocol; }
  std::string ToDisplayString() const override { return ToIDString(); }
  std::string ToIDString() const override { return protocol + "://" + hostname; }
  std::pair<std::string, std::string> ToKeyValuePair() const override { return {protocol, hostname}; }
  base::Result<std::optional<jsonw::Wrapper>> ToTrackingStatement(oxbeam1::ProofState state) const override;
  std::string Type() const override { return "proof"; }
  void insertIntoTable(TypedLinkTable& table) override;

  std::string protocol;
  std::string hostname;
  std::string proofText;
};

class SocialProofChainLink : public RemoteProofChainLink {
 public:
  SocialProofChainLink(ChainLink* link, std::string service, std::string username, std::string proof_text)
      : RemoteProofChainLink(link),
        service(std::move(service)),
        username(std::move(username)),
        proofText(std::move(proof_text)) {}

  std::optional<jsonw::Wrapper> CheckDataJSON() const override;
  std::shared_ptr<TrackDiff> ComputeTrackDiff(const TrackedIDs& tracked) const override;
  oxbeam1::ProofType GetProofType() const override;
  std::string GetRemoteUsername() const override { return username; }
  const std::string& GetService() const { return service; }
  bool LastWriterWins() const override { return true; }
  std::string ProofText() const override { return proofText; }
  std::string TableKey() const override { return service; }
  std::string ToDisplayString() const override { return ToIDString(); }
  std::string ToIDString() const override { return username + "@" + service; }
  std::pair<std::string, std::string> ToKeyValuePair() const override { return {service, username}; }
  base::Result<std::optional<jsonw::Wrapper>> ToTrackingStatement(oxbeam1::ProofState state) const override;
  std::string Type() const override { return "proof"; }
  void insertIntoTable(TypedLinkTable& table) override;

  std::string service;
  std::string username;
  std::string proofText;
};

class SelfSigChainLink : public RemoteProofChainLink {
 public:
  using RemoteProofChainLink::RemoteProofChainLink;

  std::optional<jsonw::Wrapper> CheckDataJSON() const override { return std::nullopt; }
  std::optional<Device> GetDevice() const override { return device; }
  std::string GetPGPFullHash() const override { return FullHashOf("key"); }
  oxbeam1::ProofType GetProofType() const override { return oxbeam1::ProofType::OXBEAM; }
  std::string GetRemoteUsername() const override { return GetUsername(); }
  bool LastWriterWins() const override { return true; }
  std::string TableKey() const override { return "oxbeam"; }
  std::string ToDisplayString() const override { return GetUsername(); }
  std::string ToIDString() const override { return GetUsername(); }
  std::pair<std::string, std::string> ToKeyValuePair() const override { return {"oxbeam", GetUsername()}; }
  base::Result<std::optional<jsonw::Wrapper>> ToTrackingStatement(oxbeam1::ProofState) const override {
    return std::optional<jsonw::Wrapper>();
  }
  std::string Type() const override { return "self"; }

  std::optional<Device> device;
};

class UntrackChainLink;

// A track key: a KID and the PGP fingerprint recorded with it, if any.
struct TrackedKey {
  oxbeam1::KID KID;
  std::optional<PGPFingerprint> Fingerprint;
};

class TrackChainLink : public GenericChainLink {
 public:
  TrackChainLink(ChainLink* link, NormalizedUsername whom, oxbeam1::UID uid)
      : GenericChainLink(link), whomUsername(std::move(whom)), whomUID(std::move(uid)) {}

  void DoOwnNewLinkFromServerNotifications(GlobalContext& g) override;
  bool IsRevoked() const override;
  std::string ToDisplayString() const override { return whomUsername.String(); }
  std::string Type() const override { return "track"; }
  void insertIntoTable(TypedLinkTable& table) override;

  bool IsRemote() const { return !local; }
  base::Time GetTmpExpireTime() const { return local ? tmpExpireTime : base::Time(); }
  base::Result<std::vector<TrackedKey>> GetTrackedKeys() const;
  // The empty KID without error when the statement names no key.
  base::Result<oxbeam1::KID> GetEldestKID() const;
  base::Result<oxbeam1::UID> GetTrackedUID() const;
  // The empty name without error when the statement has none.
  base::Result<NormalizedUsername> GetTrackedUsername() const;
  jsonw::Wrapper RemoteKeyProofs() const;
  // The tracked proofs; malformed ones are logged and skipped.
  std::vector<ServiceBlock> ToServiceBlocks() const;

  NormalizedUsername whomUsername;
  oxbeam1::UID whomUID;
  // The link that withdrew this track; kept by the table with both links.
  const UntrackChainLink* untrack = nullptr;
  bool local = false;
  base::Time tmpExpireTime;
};

class UntrackChainLink : public GenericChainLink {
 public:
  UntrackChainLink(ChainLink* link, NormalizedUsername whom, oxbeam1::UID uid)
      : GenericChainLink(link), whomUsername(std::move(whom)), whomUID(std::move(uid)) {}

  void DoOwnNewLinkFromServerNotifications(GlobalContext& g) override;
  bool IsRevocationIsh() const override { return true; }
  std::string ToDisplayString() const override { return whomUsername.String(); }
  std::string Type() const override { return "untrack"; }
  void insertIntoTable(TypedLinkTable& table) override;

  NormalizedUsername whomUsername;
  oxbeam1::UID whomUID;
};

// A web proof, social proof or self-signature by the payload's body.service.
base::Result<std::shared_ptr<RemoteProofChainLink>> ParseWebServiceBinding(ChainLink& link);
base::Result<std::shared_ptr<SelfSigChainLink>> ParseSelfSigChainLink(ChainLink& link);
base::Result<std::shared_ptr<TrackChainLink>> ParseTrackChainLink(ChainLink& link);
base::Result<std::shared_ptr<UntrackChainLink>> ParseUntrackChainLink(ChainLink& link);

// The link's base statement of a proof in `state`: "curr", "sig_id",
// "remote_key_proof" {"state"}, "prev", "ctime", "etime".
jsonw::Wrapper BaseToTrackingStatement(const GenericChainLink& link, oxbeam1::ProofState state);

}  // namespace libob
