/*
 * Grades failed proof checks: a fetch error becomes a ProofAPIError with a proof status, and that
 * status then decides whether the failure is soft, which state is shown and what is exported. A
 * null ProofError pointer stands for a check that passed.
 */
#include "libob/errors/proof_errors.h"

#include "libob/errors/general_errors.h"

namespace libob {

using oxbeam1::ProofState;
using oxbeam1::ProofStatus;

std::string ProofErrorImpl::Message() const {
  return base::Format("%s (code=%d)", Desc, static_cast<int32_t>(Status));
}

namespace {

// Integer division picks the class of the code: 404 / 100 is 4 and gives HTTP_400, while 429 falls
// in the same class but keeps a status of its own. Codes outside 300 to 599, such as 0 or 200,
// give HTTP_OTHER.
ProofStatus StatusOfHTTPCode(int code) {
  switch (code / 100) {
    case 3:
      return ProofStatus::HTTP_300;
    case 4:
      return code == 429 ? ProofStatus::HTTP_429 : ProofStatus::HTTP_400;
    case 5:
      return ProofStatus::HTTP_500;
    default:
      return ProofStatus::HTTP_OTHER;
  }
}

}  // namespace

ProofAPIError XapiError(const base::Error& err, std::string url) {
  // The cast yields null when the error held is not an APIError, and such errors have no HTTP code
  // to grade.
  if (const auto* api = dynamic_cast<const APIError*>(err.get())) {
    return ProofAPIError(StatusOfHTTPCode(api->Code), api->Msg, std::move(url));
  }
  return ProofAPIError(ProofStatus::INTERNAL_ERROR, err.Message(), std::move(url));
}

// Tests the numeric value, so a status added to the enum between 100 and 199 becomes soft without
// a change here.
bool ProofErrorIsSoft(const ProofError& err) {
  const int32_t status = static_cast<int32_t>(err.GetProofStatus());
  return status >= 100 && status < 200;
}

bool ProofErrorIsPvlBad(const ProofError& err) {
  const ProofStatus status = err.GetProofStatus();
  return status == ProofStatus::MISSING_PVL || status == ProofStatus::INVALID_PVL;
}

// Statuses without a case of their own, INVALID_PVL among them, are shown as TEMP_FAILURE, so the
// state alone does not tell what went wrong.
ProofState ProofErrorToState(const ProofError* err) {
  if (err == nullptr) return ProofState::OK;
  switch (err->GetProofStatus()) {
    case ProofStatus::UNCHECKED:
      return ProofState::UNCHECKED;
    case ProofStatus::UNKNOWN_TYPE:
      return ProofState::UNKNOWN_TYPE;
    case ProofStatus::NO_HINT:
      return ProofState::SIG_HINT_MISSING;
    default:
      return ProofState::TEMP_FAILURE;
  }
}

oxbeam1::ProofResult ExportProofError(const ProofError* err) {
  // Must come before the return below, which dereferences err for its status and description; Desc
  // keeps its default here.
  if (err == nullptr) return {.State = ProofState::OK, .Status = ProofStatus::OK};
  // Exports the exact status next to the coarser state, so the detail lost in ProofErrorToState
  // still reaches the receiver.
  return {.State = ProofErrorToState(err), .Status = err->GetProofStatus(), .Desc = err->GetDesc()};
}

}  // namespace libob
