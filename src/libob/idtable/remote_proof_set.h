// RemoteProofLinks: a user's proof links by table key, in chain order, with
// the state each was seen in, and the rule that picks the active ones: a
// social service counts its newest proof only, a web site or DNS domain the
// newest proof of each distinct name, and a revoked newest proof hides the
// older ones it superseded. Not locked: filled by one task, then only read.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jsonw/wrapper.h"
#include "libob/assertion/proof_set.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/track/track_id_component.h"
#include "libob/track/track_set.h"
#include "protocol/oxbeam1/enums.h"

namespace libob {

class ProofError;
class ServiceType;

class ProofLinkWithState : public TrackIDComponent {
 public:
  ProofLinkWithState(std::shared_ptr<RemoteProofChainLink> link, oxbeam1::ProofState state)
      : link(std::move(link)), state(state) {}

  oxbeam1::ProofState GetProofState() const override { return state; }
  oxbeam1::ProofType GetProofType() const override { return link->GetProofType(); }
  bool LastWriterWins() const override { return link->LastWriterWins(); }
  std::string ToIDString() const override { return link->ToIDString(); }
  std::pair<std::string, std::string> ToKeyValuePair() const override { return link->ToKeyValuePair(); }

  std::shared_ptr<RemoteProofChainLink> link;
  oxbeam1::ProofState state = oxbeam1::ProofState::NONE;
};

// The link's display string lower-cased.
std::string CanonicalProofName(const TypedChainLink& link);
Proof RemoteProofChainLinkToProof(const RemoteProofChainLink& link);
void AddToProofSetNoChecks(const RemoteProofChainLink& link, ProofSet& set);

class RemoteProofLinks {
 public:
  // Under the link's table key, in the state the error gives (OK for none);
  // a link without a table key is not kept.
  void Insert(const std::shared_ptr<RemoteProofChainLink>& link, const ProofError* err);
  // The proofs of one service, from its last link whose last writer wins.
  std::vector<std::shared_ptr<RemoteProofChainLink>> ForService(const ServiceType& st) const;
  std::vector<std::shared_ptr<RemoteProofChainLink>> Active() const;
  // Key after key, each key's entries newest first.
  std::vector<ProofLinkWithState> active() const;
  // The statements of the active proofs in their states; a proof that
  // gives none, or fails (logged), is left out.
  jsonw::Wrapper TrackingStatement() const;
  class TrackSet TrackSet() const;
  // The active proofs whose state is acceptable; no list means OK only.
  void AddProofsToSet(ProofSet& set, const std::optional<std::vector<oxbeam1::ProofState>>& states) const;

  const std::map<std::string, std::vector<ProofLinkWithState>>& links() const { return links_; }

 private:
  std::map<std::string, std::vector<ProofLinkWithState>> links_;
};

}  // namespace libob
