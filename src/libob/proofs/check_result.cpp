/*
 * Grades a remembered proof check by age and outcome, and converts it to and from the JSON record
 * kept in the local database. Pack and NewCheckResult are a pair and must agree on the keys. The
 * record holds whole Unix seconds, so a time read back loses its fraction.
 */
#include "libob/proofs/check_result.h"

#include "libob/errors/proof_errors.h"
#include "libob/globals/global_context.h"

namespace libob {

using oxbeam1::CheckResultFreshness;

CheckResultFreshness CheckResult::Freshness() const {
  const base::Duration age = g_->Clock().Now() - Time;
  const Env& env = g_->GetEnv();
  const auto* failure = base::errorAs<ProofError>(Status);
  // A success passes through three grades: FRESH below the medium duration, AGED from there to
  // just below the long one, then RANCID. An age equal to a limit already falls in the next grade.
  if (!Status) {
    if (age < env.GetProofCacheMediumDur()) return CheckResultFreshness::FRESH;
    if (age < env.GetProofCacheLongDur()) return CheckResultFreshness::AGED;
    return CheckResultFreshness::RANCID;
  }
  // A status that is not a ProofError is treated like a soft failure: it is not worth reusing at
  // any age.
  if (failure == nullptr || ProofErrorIsPvlBad(*failure) || ProofErrorIsSoft(*failure)) {
    return CheckResultFreshness::RANCID;
  }
  // Hard failures are kept for the short duration and then go straight to RANCID.
  return age < env.GetProofCacheShortDur() ? CheckResultFreshness::FRESH : CheckResultFreshness::RANCID;
}

jsonw::Wrapper CheckResult::Pack() const {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  // A success writes no "status" key, and NewCheckResult reads its absence as success.
  if (const auto* failure = base::errorAs<ProofError>(Status)) {
    jsonw::Wrapper status = jsonw::Wrapper::NewDictionary();
    (void)status.SetKey("code", jsonw::Wrapper::NewInt64(static_cast<int64_t>(failure->GetProofStatus())));
    (void)status.SetKey("desc", jsonw::Wrapper::NewString(failure->GetDesc()));
    (void)out.SetKey("status", status);
  }
  (void)out.SetKey("time", jsonw::Wrapper::NewInt64(Time.Unix()));
  (void)out.SetKey("pvlhash", jsonw::Wrapper::NewString(PvlHash));
  return out;
}

base::Result<CheckResult> NewCheckResult(GlobalContext& g, const jsonw::Wrapper& record) {
  TARN_ASSIGN_OR_RETURN(int64_t seconds, record.AtKey("time").GetInt64());
  TARN_ASSIGN_OR_RETURN(std::string hash, record.AtKey("pvlhash").GetString());
  base::Error status;
  const jsonw::Wrapper s = record.AtKey("status");
  // Once a status is present, both its fields are required; a record lacking either is an error
  // and not a success.
  if (!s.IsNil()) {
    TARN_ASSIGN_OR_RETURN(std::string desc, s.AtKey("desc").GetString());
    TARN_ASSIGN_OR_RETURN(int64_t code, s.AtKey("code").GetInt64());
    status = ProofErrorImpl(static_cast<oxbeam1::ProofStatus>(code), std::move(desc));
  }
  return CheckResult(g, std::move(status), base::Time::FromUnix(seconds), std::move(hash));
}

// The empty hash means ProofCacheImpl::Get would ignore such a result if it were cached.
CheckResult NewNowCheckResult(GlobalContext& g, base::Error status) {
  return CheckResult(g, std::move(status), g.Clock().Now(), "");
}

}  // namespace libob
