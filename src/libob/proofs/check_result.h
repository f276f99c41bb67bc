// One remembered proof check: its failure or none, when it was made and under
// which proof-verification program.
#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "jsonw/wrapper.h"
#include "protocol/oxbeam1/enums.h"

namespace libob {

class GlobalContext;

class CheckResult {
 public:
  CheckResult(GlobalContext& g, base::Error status, base::Time time, std::string pvl_hash)
      : g_(&g), Status(std::move(status)), Time(time), PvlHash(std::move(pvl_hash)) {}

  // Graded by age against the context's settings, read on each call; soft
  // and program failures are always RANCID, a hard failure never AGED.
  oxbeam1::CheckResultFreshness Freshness() const;
  // {"status":{"code","desc"} when failed, "time": Unix seconds, "pvlhash"}.
  jsonw::Wrapper Pack() const;

 private:
  GlobalContext* g_;

 public:
  base::Error Status;  // a ProofError; none when the proof checked out
  base::Time Time;
  std::string PvlHash;
};

// A result read back from the local database; "time" and "pvlhash" are
// required.
base::Result<CheckResult> NewCheckResult(GlobalContext& g, const jsonw::Wrapper& record);
// A result made now, with no program hash.
CheckResult NewNowCheckResult(GlobalContext& g, base::Error status);

}  // namespace libob
