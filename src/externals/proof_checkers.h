// The checkers of the seven proof services, and the registry-level maker.
#pragma once

#include <memory>

#include "libob/errors/proof_errors.h"
#include "libob/services/proof_checker.h"
#include "libob/services/service_type.h"
#include "protocol/oxbeam1/enums.h"

namespace externals {

libob::ProofErrorImpl ProofErrorDNSOverTor();
libob::ProofErrorImpl ProofErrorHTTPOverTor();
libob::ProofErrorImpl ProofErrorUnchecked();

// Runs the program on the link's proof; DNS and web proofs only in active
// mode.
class ServiceChecker : public libob::ProofChecker {
 public:
  ServiceChecker(std::shared_ptr<const libob::ProofLink> proof, oxbeam1::ProofType type)
      : proof_(std::move(proof)), type_(type) {}
  base::Error CheckStatus(const libob::ProofContext& ctx, const pvl::CheckEnv& env, std::string_view api_url,
                          libob::ProofCheckerMode mode, const pvl::PvlUnparsed& pvl) const override;
  base::Error GetTorError() const override;

 private:
  std::shared_ptr<const libob::ProofLink> proof_;
  oxbeam1::ProofType type_;
};

using libob::MakeProofChecker;

}  // namespace externals
