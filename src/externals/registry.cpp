#include "externals/registry.h"

#include "base/format.h"
#include "externals/services.h"
#include "libob/assertion/parser.h"
#include "libob/assertion/social_assertion.h"
#include "libob/util/text.h"

namespace externals {
namespace {

externalServicesCollection* MakeExternalServices() {
  auto* esc = new externalServicesCollection;
  esc->Register(std::make_shared<DNSServiceType>());
  esc->Register(std::make_shared<FacebookServiceType>());
  esc->Register(std::make_shared<GithubServiceType>());
  esc->Register(std::make_shared<HackerNewsServiceType>());
  esc->Register(std::make_shared<RedditServiceType>());
  esc->Register(std::make_shared<TwitterServiceType>());
  esc->Register(std::make_shared<WebServiceType>());
  return esc;
}

const assertionContext& DefaultAssertionContext() {
  static const auto* ctx = new assertionContext(ExternalServices());
  return *ctx;
}

}  // namespace

void externalServicesCollection::Register(std::shared_ptr<const libob::ServiceType> st) {
  for (const std::string& key : st->AllStringKeys()) collection_[key] = st;
}

std::shared_ptr<const libob::ServiceType> externalServicesCollection::GetServiceType(std::string_view key) const {
  auto it = collection_.find(libob::ToLowerASCII(key));
  return it == collection_.end() ? nullptr : it->second;
}

std::vector<std::string> externalServicesCollection::ListProofCheckers(std::string_view) const {
  std::vector<std::string> keys;
  for (const auto& [key, st] : collection_) {
    if (!st->IsDevelOnly()) keys.push_back(key);
  }
  return keys;
}

const externalServicesCollection& ExternalServices() {
  static const externalServicesCollection* esc = MakeExternalServices();
  return *esc;
}

base::Result<std::string> assertionContext::NormalizeSocialName(std::string_view service,
                                                                 std::string_view username) const {
  std::shared_ptr<const libob::ServiceType> st = esc_.GetServiceType(service);
  if (!st) return base::Errorf("Unknown social network: %s", service);
  return st->NormalizeUsername(username);
}

std::pair<oxbeam1::SocialAssertion, bool> NormalizeSocialAssertion(std::string_view text) {
  return libob::NormalizeSocialAssertion(&DefaultAssertionContext(), text);
}

base::Result<libob::AssertionExpressionPtr> AssertionParseAndOnly(std::string_view text) {
  return libob::AssertionParseAndOnly(&DefaultAssertionContext(), text);
}

}  // namespace externals
