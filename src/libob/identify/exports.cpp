/*
 * Turns identify results into protocol records by copying field by field into a fresh record. The
 * larger exports lean on the smaller ones: times go through ExportTime, a revoked proof takes its
 * difference from ExportTrackDiff, and a check result gets its proof state from ExportProofResult.
 * Missing pointers become empty optionals.
 */
#include "libob/identify/exports.h"

#include "libob/errors/proof_errors.h"
#include "libob/text/cryptocurrency.h"
#include "libob/util/text.h"

namespace libob {

// The zero time and the epoch itself both give 0, so a reader of the record cannot tell them
// apart.
oxbeam1::Time ExportTime(base::Time t) { return t.IsZero() ? 0 : t.UnixMilli(); }

std::optional<oxbeam1::TrackDiff> ExportTrackDiff(const TrackDiff* diff) {
  if (diff == nullptr) return std::nullopt;
  oxbeam1::TrackDiff out;
  out.Type = diff->GetTrackDiffType();
  out.DisplayMarkup = diff->ToDisplayString();
  return out;
}

oxbeam1::RevokedProof ExportTrackIDComponentToRevokedProof(const TrackIDComponentPtr& idc) {
  auto [key, value] = idc->ToKeyValuePair();
  oxbeam1::RevokedProof out;
  out.Proof.ProofType = idc->GetProofType();
  out.Proof.Key = key;
  out.Proof.Value = value;
  out.Proof.DisplayMarkup = value;
  TrackDiffRevoked revoked(idc);
  // The address of a local is never null, so the optional is filled and may be dereferenced.
  out.Diff = *ExportTrackDiff(&revoked);
  return out;
}

oxbeam1::TrackSummary Export(const TrackSummary& summary, const std::string& username) {
  oxbeam1::TrackSummary out;
  out.Username = username;
  out.Time = ExportTime(summary.time);
  out.IsRemote = summary.isRemote;
  return out;
}

std::optional<oxbeam1::TrackSummary> ExportTrackSummary(const TrackLookup* lookup, const std::string& username) {
  if (lookup == nullptr) return std::nullopt;
  // A temporary summary carries the lookup's time and remote flag, so both kinds of source share
  // one export.
  return Export(TrackSummary(lookup->GetCTime(), lookup->IsRemote()), username);
}

oxbeam1::RemoteProof ExportRemoteProof(const RemoteProofChainLink& link) {
  auto [key, value] = link.ToKeyValuePair();
  oxbeam1::RemoteProof out;
  out.ProofType = link.GetProofType();
  out.Key = key;
  // A revoked component keeps its case in Value, so compare the two forms with that in mind:
  // "Alice" is "alice" here and "Alice" there.
  out.Value = ToLowerASCII(value);
  out.DisplayMarkup = value;
  out.SigID = link.GetSigID();
  out.MTime = ExportTime(link.GetCTime());
  return out;
}

oxbeam1::Cryptocurrency Export(const CryptocurrencyChainLink& link) {
  oxbeam1::Cryptocurrency out;
  out.Pkhash = link.pkhash;
  out.Address = link.address;
  out.SigID = link.GetSigID();
  // A type without a name still exports, with empty strings for type and family.
  out.Type = String(link.typ);
  out.Family = ToCryptocurrencyFamily(link.typ);
  return out;
}

oxbeam1::SigHint Export(const SigHint& hint) {
  oxbeam1::SigHint out;
  out.RemoteId = hint.remoteID;
  out.HumanUrl = hint.humanURL;
  out.ApiUrl = hint.apiURL;
  out.CheckText = hint.checkText;
  return out;
}

oxbeam1::ProofResult ExportProofResult(const base::Error& err) {
  return ExportProofError(base::errorAs<ProofError>(err));
}

oxbeam1::CheckResult Export(const CheckResult& result) {
  oxbeam1::CheckResult out;
  // Status holds the error of the check; an empty one exports as the OK state.
  out.ProofResult = ExportProofResult(result.Status);
  out.Time = ExportTime(result.Time);
  out.Freshness = result.Freshness();
  return out;
}

oxbeam1::Text Export(const Markup& markup) {
  oxbeam1::Text out;
  out.Data = markup.GetRaw();
  // The raw markup is handed on unrendered, and the flag tells the reader so.
  out.Markup = true;
  return out;
}

oxbeam1::PGPIdentity Export(const Identity& identity) {
  oxbeam1::PGPIdentity out;
  out.Username = identity.Username;
  out.Comment = identity.Comment;
  out.Email = identity.Email;
  return out;
}

}  // namespace libob
