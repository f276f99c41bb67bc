// IdentifyOutcome: what one identify of a user found, compared with the track
// statement the caller used: the proof checks, the key differences and the
// revoked proofs and keys. It counts failures and changes, decides the track
// status, orders the checks for display and turns the problems into an error
// and warnings. Filled by the identify's tasks, read once they are done.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "jsonw/wrapper.h"
#include "libob/assertion/proof_set.h"
#include "libob/globals/utilities.h"
#include "libob/idtable/identity_table.h"
#include "libob/idtable/remote_proof_set.h"
#include "libob/track/track_diff.h"
#include "libob/track/track_set.h"
#include "libob/tracking/track_lookup.h"
#include "libob/username/normalized_username.h"
#include "protocol/oxbeam1/identify.h"

namespace pellum {
class Item;
}

namespace libob {

class IdentifyOutcome {
 public:
  // The checked proofs as a proof set, each in the state its check gave.
  RemoteProofLinks remoteProofLinks() const;
  std::vector<std::shared_ptr<RemoteProofChainLink>> ActiveProofs() const;
  void AddProofsToSet(ProofSet& set, const std::optional<std::vector<oxbeam1::ProofState>>& states) const;
  class TrackSet TrackSet() const;
  jsonw::Wrapper TrackingStatement() const;

  std::vector<std::shared_ptr<LinkCheckResult>> ProofChecksSorted() const;
  int NumRevoked() const { return static_cast<int>(Revoked.size()); }
  int NumProofFailures() const;
  int NumProofSuccesses() const;
  int NumTrackFailures() const;
  int NumTrackChanges() const;
  oxbeam1::TrackStatus TrackStatus() const;
  bool IsOK() const;
  // The problems as one IdentifySummaryError; soft ones become warnings
  // instead unless `strict`. With Error set, that error alone.
  std::pair<std::vector<std::shared_ptr<Warning>>, base::Error> GetErrorAndWarnings(bool strict) const;
  base::Error GetError() const { return GetErrorAndWarnings(true).second; }
  std::pair<std::vector<std::shared_ptr<Warning>>, base::Error> GetErrorLax() const {
    return GetErrorAndWarnings(false);
  }

  NormalizedUsername Username;
  base::Error Error;
  std::vector<TrackDiffPtr> KeyDiffs;
  std::vector<TrackDiffPtr> Revoked;
  std::vector<oxbeam1::RevokedProof> RevokedDetails;
  std::vector<std::shared_ptr<LinkCheckResult>> ProofChecks;
  std::vector<std::shared_ptr<Warning>> Warnings;
  std::shared_ptr<TrackLookup> TrackUsed;
  bool TrackEqual = false;
  oxbeam1::TrackOptions TrackOptions;
  oxbeam1::IdentifyReason Reason;
  std::shared_ptr<const pellum::Item> ResponsiblePellumItem;
};

}  // namespace libob
