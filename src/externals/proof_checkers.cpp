#include "externals/proof_checkers.h"

#include "externals/services.h"
#include "libob/http/url.h"
#include "pvl/check.h"
#include "pvl/program.h"

namespace externals {

using oxbeam1::ProofStatus;
using oxbeam1::ProofType;

libob::ProofErrorImpl ProofErrorDNSOverTor() {
  return libob::ProofErrorImpl(ProofStatus::TOR_SKIPPED, "DNS proofs aren't reliable over Tor");
}
libob::ProofErrorImpl ProofErrorHTTPOverTor() {
  return libob::ProofErrorImpl(ProofStatus::TOR_SKIPPED, "HTTP proofs aren't reliable over Tor");
}
libob::ProofErrorImpl ProofErrorUnchecked() {
  return libob::ProofErrorImpl(ProofStatus::UNCHECKED, "Proof unchecked due to privacy concerns");
}

base::Error ServiceChecker::CheckStatus(const libob::ProofContext& ctx, const pvl::CheckEnv& env,
                                        std::string_view api_url, libob::ProofCheckerMode mode,
                                        const pvl::PvlUnparsed& pvl) const {
  if (mode != libob::ProofCheckerMode::kActive && (type_ == ProofType::DNS || type_ == ProofType::GENERIC_WEB_SITE)) {
    if (auto log = ctx.GetLog()) {
      log->CDebugf(ctx.GetNetContext(), "%s check skipped since proof checking was not in active mode (%s)",
                   type_ == ProofType::DNS ? "DNS" : "Web", api_url);
    }
    return ProofErrorUnchecked();
  }
  return pvl::CheckProof(ctx, env, pvl.Pvl, type_, pvl::NewProofInfo(*proof_, api_url));
}

base::Error ServiceChecker::GetTorError() const {
  if (type_ == ProofType::DNS) return ProofErrorDNSOverTor();
  if (type_ != ProofType::GENERIC_WEB_SITE) return {};
  base::Result<libob::URL> u = libob::ParseURL(proof_->ToDisplayString());
  if (u.ok() && u->Scheme == "https") return {};
  return ProofErrorHTTPOverTor();
}

std::shared_ptr<libob::ProofChecker> DNSServiceType::MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const {
  return std::make_shared<ServiceChecker>(std::move(link), ProofType::DNS);
}

std::shared_ptr<libob::ProofChecker> FacebookServiceType::MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const {
  return std::make_shared<ServiceChecker>(std::move(link), ProofType::FACEBOOK);
}

std::shared_ptr<libob::ProofChecker> GithubServiceType::MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const {
  return std::make_shared<ServiceChecker>(std::move(link), ProofType::GITHUB);
}

std::shared_ptr<libob::ProofChecker> HackerNewsServiceType::MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const {
  return std::make_shared<ServiceChecker>(std::move(link), ProofType::HACKERNEWS);
}

std::shared_ptr<libob::ProofChecker> RedditServiceType::MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const {
  return std::make_shared<ServiceChecker>(std::move(link), ProofType::REDDIT);
}

std::shared_ptr<libob::ProofChecker> TwitterServiceType::MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const {
  return std::make_shared<ServiceChecker>(std::move(link), ProofType::TWITTER);
}

std::shared_ptr<libob::ProofChecker> WebServiceType::MakeProofChecker(std::shared_ptr<const libob::ProofLink> link) const {
  return std::make_shared<ServiceChecker>(std::move(link), ProofType::GENERIC_WEB_SITE);
}

}  // namespace externals
