// The protocol forms of what an identify finds: track differences, revoked
// components, track summaries, sig hints, cached proof checks and markup.
// Each export reads its source and makes new records.
#pragma once

#include <optional>
#include <string>

#include "base/time.h"
#include "libob/proofs/check_result.h"
#include "libob/sighints/sig_hints.h"
#include "libob/text/markup.h"
#include "libob/track/track_diff.h"
#include "libob/track/track_summary.h"
#include "protocol/oxbeam1/identify.h"

namespace libob {

// Milliseconds since the Unix epoch, truncated; the zero time gives 0.
oxbeam1::Time ExportTime(base::Time t);

// None for no difference.
std::optional<oxbeam1::TrackDiff> ExportTrackDiff(const TrackDiff* diff);
// The component as a proof, values as they stand, with its revocation.
oxbeam1::RevokedProof ExportTrackIDComponentToRevokedProof(const TrackIDComponentPtr& idc);
// The given user name, not the summary's own.
oxbeam1::TrackSummary Export(const TrackSummary& summary, const std::string& username);
oxbeam1::SigHint Export(const SigHint& hint);
oxbeam1::CheckResult Export(const CheckResult& result);
oxbeam1::Text Export(const Markup& markup);
// The record of a proof error; an error of another kind counts as none.
oxbeam1::ProofResult ExportProofResult(const base::Error& err);

}  // namespace libob
