// TrackLookup: one track statement (signed in the follower's chain, or kept
// on this machine) as an identify compares against it: the tracked proofs as
// a set and by service. Built once per identify and read-only afterwards; it
// shares the link it was made from.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/track/track_set.h"
#include "libob/track/track_summary.h"

namespace libob {

class TrackLookup {
 public:
  explicit TrackLookup(std::shared_ptr<const TrackChainLink> link);

  TrackSummary ToSummary() const;
  oxbeam1::ProofState GetProofState(const std::string& id) const { return set_.GetProofState(id); }
  oxbeam1::Seqno GetTrackerSeqno() const { return trackerSeqno_; }
  // What was read before an error, which is logged.
  std::vector<TrackedKey> GetTrackedKeys() const;
  // Empty after an error, which is logged.
  oxbeam1::KID GetEldestKID() const;
  base::Time GetTmpExpireTime() const { return link_->GetTmpExpireTime(); }
  bool IsRemote() const { return link_->IsRemote(); }
  base::Time GetCTime() const { return link_->GetCTime(); }

  const TrackSet& set() const { return set_; }
  // Tracked identifiers by service type, in the statement's order.
  const std::map<std::string, std::vector<std::string>>& ids() const { return ids_; }
  const std::shared_ptr<const TrackChainLink>& link() const { return link_; }

 private:
  std::shared_ptr<const TrackChainLink> link_;
  TrackSet set_;
  std::map<std::string, std::vector<std::string>> ids_;
  oxbeam1::Seqno trackerSeqno_ = 0;
};

std::shared_ptr<TrackLookup> NewTrackLookup(std::shared_ptr<const TrackChainLink> link);

// A tracked proof of a statement as a member of its track set.
class ServiceBlockComponent : public TrackIDComponent {
 public:
  explicit ServiceBlockComponent(ServiceBlock block) : block_(std::move(block)) {}
  oxbeam1::ProofState GetProofState() const override { return block_.GetProofState(); }
  oxbeam1::ProofType GetProofType() const override { return block_.GetProofType(); }
  bool LastWriterWins() const override { return block_.LastWriterWins(); }
  std::string ToIDString() const override { return block_.ToIDString(); }
  std::pair<std::string, std::string> ToKeyValuePair() const override { return block_.ToKeyValuePair(); }

 private:
  ServiceBlock block_;
};

}  // namespace libob
