/*
 * Converts the results of an identify into protocol structures for clients. Single checks become
 * rows or full check results, while a whole outcome becomes either an identity with its rows or a
 * summary of counts without them. The functions read the outcome and leave it unchanged, so they
 * can run before the remote checks have finished.
 */
#include "libob/identify/outcome_exports.h"

#include "libob/identify/exports.h"
#include "libob/identify/identify_state.h"
#include "libob/rpc_exim/export_status.h"

namespace libob {
namespace {

// Checks without a difference carry a null pointer, which counts as not breaking.
bool Breaks(const std::shared_ptr<TrackDiff>& d) { return d != nullptr && d->BreaksTracking(); }

}  // namespace

oxbeam1::IdentifyRow ExportToIdentifyRow(const LinkCheckResult& check, int row) {
  oxbeam1::IdentifyRow out;
  out.RowId = row;
  out.Proof = ExportRemoteProof(*check.link);
  out.TrackDiff = ExportTrackDiff(check.diff.get());
  return out;
}

oxbeam1::LinkCheckResult Export(const LinkCheckResult& check) {
  oxbeam1::LinkCheckResult out;
  out.ProofId = check.position;
  out.ProofResult = ExportProofResult(check.err);
  out.SnoozedResult = ExportProofResult(check.snoozedErr);
  out.TorWarning = check.torWarning;
  out.TmpTrackExpireTime = ExportTime(check.tmpTrackExpireTime);
  if (check.cached) out.Cached = Export(*check.cached);
  out.Diff = ExportTrackDiff(check.diff.get());
  out.RemoteDiff = ExportTrackDiff(check.remoteDiff.get());
  // Either difference is enough: a proof that matches the track still breaks it when its remote
  // check fails with a breaking diff.
  out.BreaksTracking = Breaks(check.diff) || Breaks(check.remoteDiff);
  if (check.hint != nullptr) out.Hint = Export(*check.hint);
  return out;
}

oxbeam1::Identity ExportToUncheckedIdentity(const IdentifyOutcome& outcome) {
  oxbeam1::Identity out;
  out.Status = ExportErrorAsStatus(outcome.Error);
  if (outcome.TrackUsed != nullptr) out.WhenLastTracked = ExportTime(outcome.TrackUsed->GetCTime());
  int row = 0;
  // Row IDs count in display order and are not the checks' positions. Checks stored as hackernews,
  // twitter, github come out as twitter 0, github 1, hackernews 2.
  for (const auto& check : outcome.ProofChecksSorted()) out.Proofs.push_back(ExportToIdentifyRow(*check, row++));
  for (const TrackDiffPtr& d : outcome.Revoked) {
    // The export is dereferenced without a check, so entries of Revoked must not be null.
    // BreaksTracking is gathered from these entries alone; the diffs in the rows do not feed it.
    out.Revoked.push_back(*ExportTrackDiff(d.get()));
    out.BreaksTracking = out.BreaksTracking || d->BreaksTracking();
  }
  for (const oxbeam1::RevokedProof& p : outcome.RevokedDetails) out.RevokedDetails.push_back(p);
  return out;
}

oxbeam1::Identity ExportToUncheckedIdentity(const IdentifyState& is) { return ExportToUncheckedIdentity(*is.Result()); }

oxbeam1::IdentifyOutcome Export(const IdentifyOutcome& outcome) {
  oxbeam1::IdentifyOutcome out;
  out.Username = outcome.Username.String();
  out.Status = ExportErrorAsStatus(outcome.Error);
  for (const auto& w : outcome.Warnings) out.Warnings.push_back(w->Text());
  out.TrackUsed = ExportTrackSummary(outcome.TrackUsed.get(), outcome.Username.String());
  out.TrackStatus = outcome.TrackStatus();
  // The counts are worked out by the outcome at the time of the call, so an export made before the
  // remote checks finish reflects the errors set so far.
  out.NumTrackFailures = outcome.NumTrackFailures();
  out.NumTrackChanges = outcome.NumTrackChanges();
  out.NumProofFailures = outcome.NumProofFailures();
  out.NumRevoked = outcome.NumRevoked();
  out.NumProofSuccesses = outcome.NumProofSuccesses();
  for (const TrackDiffPtr& d : outcome.Revoked) out.Revoked.push_back(*ExportTrackDiff(d.get()));
  out.TrackOptions = outcome.TrackOptions;
  out.Reason = outcome.Reason;
  return out;
}

}  // namespace libob
