// The protocol forms of what an identify finds: track differences, revoked
// components, track summaries, remote proofs, cryptocurrency addresses, sig
// hints, cached proof checks, markup and PGP identities.
// Each export reads its source and makes new records.
#pragma once

#include <optional>
#include <string>

#include "base/time.h"
#include "libob/pgp/identity.h"
#include "libob/proofs/check_result.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/sigchain/typed_chain_link.h"
#include "libob/sighints/sig_hints.h"
#include "libob/text/markup.h"
#include "libob/track/track_diff.h"
#include "libob/track/track_summary.h"
#include "libob/tracking/track_lookup.h"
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
// None for no lookup; the given user name.
std::optional<oxbeam1::TrackSummary> ExportTrackSummary(const TrackLookup* lookup, const std::string& username);
// The value lower-cased, its display as it stands.
oxbeam1::RemoteProof ExportRemoteProof(const RemoteProofChainLink& link);
oxbeam1::Cryptocurrency Export(const CryptocurrencyChainLink& link);
oxbeam1::SigHint Export(const SigHint& hint);
oxbeam1::CheckResult Export(const CheckResult& result);
oxbeam1::Text Export(const Markup& markup);
oxbeam1::PGPIdentity Export(const Identity& identity);
// The record of a proof error; an error of another kind counts as none.
oxbeam1::ProofResult ExportProofResult(const base::Error& err);

}  // namespace libob
