/*
 * Condenses the checks and differences gathered by an identify into counts, one status, a sorted
 * list, and an error with warnings. The counting methods read ProofChecks and KeyDiffs afresh on
 * each call; TrackStatus ranks their results and IsOK reduces that to yes or no.
 * GetErrorAndWarnings uses the same counts but words them for the user, and its strict flag
 * decides how much becomes an error.
 */
#include "libob/identify/identify_outcome.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/format.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/proof_errors.h"

namespace libob {
namespace {

using oxbeam1::ProofType;
using oxbeam1::TrackStatus;

// ProofChecksSorted walks this list, so a proof type that is missing here is left out of its
// result. DNS needs no place because it is grouped with the web sites.
constexpr std::array kDisplayOrder = {ProofType::OXBEAM,     ProofType::TWITTER,  ProofType::FACEBOOK,
                                      ProofType::GITHUB,     ProofType::REDDIT,   ProofType::COINBASE,
                                      ProofType::HACKERNEWS, ProofType::GENERIC_WEB_SITE, ProofType::TEST_PROOF};

// Zero takes the plural as well: "0 proofs", "1 proof", "2 proofs".
std::string Plural(int n) { return n == 1 ? "" : "s"; }

}  // namespace

RemoteProofLinks IdentifyOutcome::remoteProofLinks() const {
  RemoteProofLinks links;
  // The links are rebuilt on every call, so they follow ProofChecks as it stands.
  for (const auto& check : ProofChecks) links.Insert(check->link, base::errorAs<ProofError>(check->err));
  return links;
}

std::vector<std::shared_ptr<RemoteProofChainLink>> IdentifyOutcome::ActiveProofs() const {
  return remoteProofLinks().Active();
}

void IdentifyOutcome::AddProofsToSet(ProofSet& set,
                                     const std::optional<std::vector<oxbeam1::ProofState>>& states) const {
  remoteProofLinks().AddProofsToSet(set, states);
}

TrackSet IdentifyOutcome::TrackSet() const { return remoteProofLinks().TrackSet(); }

jsonw::Wrapper IdentifyOutcome::TrackingStatement() const { return remoteProofLinks().TrackingStatement(); }

int IdentifyOutcome::NumProofFailures() const {
  return static_cast<int>(std::count_if(ProofChecks.begin(), ProofChecks.end(), [](const auto& c) { return bool(c->err); }));
}

int IdentifyOutcome::NumProofSuccesses() const { return static_cast<int>(ProofChecks.size()) - NumProofFailures(); }

int IdentifyOutcome::NumTrackFailures() const {
  int n = 0;
  for (const auto& check : ProofChecks) {
    // A check counts once even when both of its differences break tracking. A null difference
    // breaks nothing.
    const bool breaks = (check->diff != nullptr && check->diff->BreaksTracking()) ||
                        (check->remoteDiff != nullptr && check->remoteDiff->BreaksTracking());
    n += breaks;
  }
  // Key differences are used without a null test, so the list must not hold null pointers.
  for (const TrackDiffPtr& d : KeyDiffs) n += d->BreaksTracking();
  return n;
}

int IdentifyOutcome::NumTrackChanges() const {
  int n = 0;
  for (const auto& check : ProofChecks) {
    const bool changed = (check->diff != nullptr && !check->diff->IsSameAsTracked()) ||
                         (check->remoteDiff != nullptr && !check->remoteDiff->IsSameAsTracked());
    n += changed;
  }
  for (const TrackDiffPtr& d : KeyDiffs) n += !d->IsSameAsTracked();
  return n;
}

TrackStatus IdentifyOutcome::TrackStatus() const {
  // The order ranks the outcomes: one revoked proof and two track failures give the revoked
  // status. Both tests come before TrackUsed is looked at.
  if (NumRevoked() > 0) return TrackStatus::UPDATE_BROKEN_REVOKED;
  if (NumTrackFailures() > 0) return TrackStatus::UPDATE_BROKEN_FAILED_PROOFS;
  if (TrackUsed != nullptr) return NumTrackChanges() > 0 ? TrackStatus::UPDATE_NEW_PROOFS : TrackStatus::UPDATE_OK;
  // Tested before the failures, so two checks that both failed count as zero proofs; one failure
  // out of two goes on to NEW_FAIL_PROOFS.
  if (NumProofSuccesses() == 0) return TrackStatus::NEW_ZERO_PROOFS;
  if (NumProofFailures() > 0) return TrackStatus::NEW_FAIL_PROOFS;
  return TrackStatus::NEW_OK;
}

bool IdentifyOutcome::IsOK() const {
  // The method shares its name with the enum. The call finds the method, while a name before "::"
  // is looked up as a type or namespace only.
  switch (TrackStatus()) {
    case TrackStatus::NEW_OK:
    case TrackStatus::NEW_ZERO_PROOFS:
    case TrackStatus::UPDATE_NEW_PROOFS:
    case TrackStatus::UPDATE_OK:
      return true;
    // A status not listed above, including one added later, counts as not OK.
    default:
      return false;
  }
}

std::vector<std::shared_ptr<LinkCheckResult>> IdentifyOutcome::ProofChecksSorted() const {
  std::map<ProofType, std::vector<std::shared_ptr<LinkCheckResult>>> groups;
  for (const auto& check : ProofChecks) {
    ProofType type = check->link->GetProofType();
    // DNS proofs join the web sites before sorting, so the two are mixed by display text instead
    // of standing apart.
    if (type == ProofType::DNS) type = ProofType::GENERIC_WEB_SITE;
    groups[type].push_back(check);
  }
  std::vector<std::shared_ptr<LinkCheckResult>> out;
  for (ProofType type : kDisplayOrder) {
    auto it = groups.find(type);
    if (it == groups.end()) continue;
    std::vector<std::shared_ptr<LinkCheckResult>>& group = it->second;
    // Checks with equal text keep their order from ProofChecks. Only the copied pointers move, so
    // the outcome itself is unchanged.
    std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) {
      return a->link->ToDisplayString() < b->link->ToDisplayString();
    });
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

std::pair<std::vector<std::shared_ptr<Warning>>, base::Error> IdentifyOutcome::GetErrorAndWarnings(
    bool strict) const {
  // An error of the identify itself ends the matter: it is returned alone, without warnings.
  if (Error) return {{}, Error};
  std::vector<std::shared_ptr<Warning>> warnings;
  std::vector<std::string> problems;
  // Takes findings that are fatal only to a strict caller. With one revoked proof, two failed
  // checks and no track failure, a lenient caller gets two warnings and no error; a strict one
  // gets no warnings and one error naming both.
  auto soft = [&](std::string text) {
    if (strict) {
      problems.push_back(std::move(text));
    } else {
      warnings.push_back(std::make_shared<StringWarning>(std::move(text)));
    }
  };
  for (const TrackDiffPtr& d : Revoked) soft(d->ToDisplayString());
  if (int n = NumProofFailures(); n > 0) soft(base::Format("PROBLEM: %d proof%s failed remote checks", n, Plural(n)));
  // A failed followed proof is a problem whether strict or not.
  if (int m = NumTrackFailures(); m > 0) problems.push_back(base::Format("%d followed proof%s failed", m, Plural(m)));
  if (problems.empty()) return {warnings, {}};
  // Warnings gathered so far go out together with the error, so a caller may have both.
  return {warnings, IdentifySummaryError(Username, problems)};
}

}  // namespace libob
