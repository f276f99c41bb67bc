// The protocol forms of proof checks and identify outcomes.
#pragma once

#include "libob/identify/identify_outcome.h"
#include "protocol/oxbeam1/identify.h"

namespace libob {

class IdentifyState;

oxbeam1::IdentifyRow ExportToIdentifyRow(const LinkCheckResult& check, int row);
oxbeam1::LinkCheckResult Export(const LinkCheckResult& check);
// The outcome's proofs in display order, its revocations and its status;
// no cryptocurrency.
oxbeam1::Identity ExportToUncheckedIdentity(const IdentifyOutcome& outcome);
// That of the outcome the state fills.
oxbeam1::Identity ExportToUncheckedIdentity(const IdentifyState& is);
oxbeam1::IdentifyOutcome Export(const IdentifyOutcome& outcome);

}  // namespace libob
