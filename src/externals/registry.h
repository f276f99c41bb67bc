// The registry of proof services, and the assertion entry points bound to it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libob/assertion/assertion_context.h"
#include "libob/assertion/expression.h"
#include "libob/services/service_type.h"
#include "protocol/oxbeam1/common.h"

namespace externals {

class externalServicesCollection : public libob::ExternalServicesCollector {
 public:
  // Under each of the service's keys; a later service replaces an earlier one.
  void Register(std::shared_ptr<const libob::ServiceType> st);
  std::shared_ptr<const libob::ServiceType> GetServiceType(std::string_view key) const override;
  std::vector<std::string> ListProofCheckers(std::string_view run_mode) const override;

 private:
  std::map<std::string, std::shared_ptr<const libob::ServiceType>, std::less<>> collection_;
};

// The registry of this program, with the seven services, made on first use
// and only read afterwards.
const externalServicesCollection& ExternalServices();

// Normalises social names with the services of a registry.
class assertionContext : public libob::AssertionContext {
 public:
  explicit assertionContext(const libob::ExternalServicesCollector& esc) : esc_(esc) {}
  base::Result<std::string> NormalizeSocialName(std::string_view service,
                                                 std::string_view username) const override;

 private:
  const libob::ExternalServicesCollector& esc_;
};

// The client library's entry points over ExternalServices().
std::pair<oxbeam1::SocialAssertion, bool> NormalizeSocialAssertion(std::string_view text);
base::Result<libob::AssertionExpressionPtr> AssertionParseAndOnly(std::string_view text);

}  // namespace externals
