// IdentifyUI: where an identify shows what it checks, as it goes. The remote
// checks of one identify run at once, so an implementation takes calls from
// several tasks at a time.
#pragma once

#include "base/error.h"
#include "protocol/oxbeam1/identify.h"

namespace libob {

class IdentifyUI {
 public:
  virtual ~IdentifyUI() = default;
  virtual base::Error DisplayCryptocurrency(const oxbeam1::Cryptocurrency& c) = 0;
  virtual base::Error FinishSocialProofCheck(const oxbeam1::RemoteProof& proof,
                                             const oxbeam1::LinkCheckResult& result) = 0;
  virtual base::Error FinishWebProofCheck(const oxbeam1::RemoteProof& proof,
                                          const oxbeam1::LinkCheckResult& result) = 0;
};

}  // namespace libob
