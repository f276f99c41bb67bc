// The protocol forms of proof checks and identify outcomes.
#pragma once

#include "libob/identify/identify_outcome.h"
#include "protocol/oxbeam1/identify.h"

namespace libob {

oxbeam1::IdentifyRow ExportToIdentifyRow(const LinkCheckResult& check, int row);
oxbeam1::LinkCheckResult Export(const LinkCheckResult& check);
// The outcome's proofs in display order, its revocations and its status;
// no cryptocurrency.
oxbeam1::Identity ExportToUncheckedIdentity(const IdentifyOutcome& outcome);
oxbeam1::IdentifyOutcome Export(const IdentifyOutcome& outcome);

}  // namespace libob
