/*
 * Goes from a proof link to its checker by way of the registry: the link's table key finds the
 * service, and the service makes the checker. The link must not be null.
 */
#include "libob/services/service_type.h"

#include "libob/errors/proof_errors.h"

namespace libob {

base::Result<std::shared_ptr<ProofChecker>> MakeProofChecker(const ExternalServicesCollector* esc,
                                                             std::shared_ptr<const ProofLink> link) {
  using oxbeam1::ProofStatus;
  if (esc == nullptr) return NewProofError(ProofStatus::UNKNOWN_TYPE, "No proof services configured");
  // Taken before the link is moved into the service below, since the last error message still
  // needs it.
  const std::string key = link->TableKey();
  std::shared_ptr<const ServiceType> type = esc->GetServiceType(key);
  if (type == nullptr) return NewProofError(ProofStatus::UNKNOWN_TYPE, "No proof service for type: %s", key);
  std::shared_ptr<ProofChecker> checker = type->MakeProofChecker(std::move(link));
  if (checker == nullptr) return NewProofError(ProofStatus::UNKNOWN_TYPE, "No proof checker for type: %s", key);
  return checker;
}

}  // namespace libob
