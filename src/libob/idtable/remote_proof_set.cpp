/*
 * Stores proof links per table key and works out which of them count as active. Insert appends, so
 * each key's entries keep insertion order and a backward walk meets the newest first. The tracking
 * statement, the track set and the proof set all start from active(), so they agree on which
 * proofs count and differ only in what they make of the states.
 */
#include "libob/idtable/remote_proof_set.h"

#include <algorithm>
#include <set>

#include "libob/errors/proof_errors.h"
#include "libob/globals/global_context.h"
#include "libob/services/service_type.h"
#include "libob/util/text.h"

namespace libob {

std::string CanonicalProofName(const TypedChainLink& link) { return ToLowerASCII(link.ToDisplayString()); }

Proof RemoteProofChainLinkToProof(const RemoteProofChainLink& link) {
  auto [key, value] = link.ToKeyValuePair();
  return Proof{.Key = std::move(key), .Value = std::move(value)};
}

void AddToProofSetNoChecks(const RemoteProofChainLink& link, ProofSet& set) {
  set.Add(RemoteProofChainLinkToProof(link));
}

void RemoteProofLinks::Insert(const std::shared_ptr<RemoteProofChainLink>& link, const ProofError* err) {
  std::string key = link->TableKey();
  if (key.empty()) return;
  links_[key].emplace_back(link, ProofErrorToState(err));
}

// Gathers the unrevoked proofs under every key of the service, then cuts away what precedes the
// last one whose last writer wins. With three live proofs of such a service only the third is
// left; when none is of that kind, all are returned.
std::vector<std::shared_ptr<RemoteProofChainLink>> RemoteProofLinks::ForService(const ServiceType& st) const {
  std::vector<std::shared_ptr<RemoteProofChainLink>> all;
  for (const std::string& key : st.AllStringKeys()) {
    auto it = links_.find(key);
    if (it == links_.end()) continue;
    for (const ProofLinkWithState& entry : it->second) {
      if (!entry.link->IsRevoked()) all.push_back(entry.link);
    }
  }
  // Counts from size down to 1 and indexes with n - 1, so the unsigned counter never wraps and an
  // empty list skips the loop.
  for (size_t n = all.size(); n > 0; n--) {
    if (all[n - 1]->LastWriterWins()) return {all.begin() + static_cast<ptrdiff_t>(n - 1), all.end()};
  }
  return all;
}

std::vector<ProofLinkWithState> RemoteProofLinks::active() const {
  std::vector<ProofLinkWithState> out;
  std::set<std::string> seen;
  for (const auto& [key, entries] : links_) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      std::string name = CanonicalProofName(*it->link);
      if (!it->link->IsRevoked() && !seen.contains(name)) out.push_back(*it);
      // Noted for a revoked proof too, which is how a revoked newest proof hides an older live one
      // of the same name.
      seen.insert(name);
      // Stops whether or not that newest proof was revoked, so a revoked one leaves its key with
      // no active proof.
      if (it->link->LastWriterWins()) break;
    }
  }
  return out;
}

std::vector<std::shared_ptr<RemoteProofChainLink>> RemoteProofLinks::Active() const {
  std::vector<std::shared_ptr<RemoteProofChainLink>> out;
  for (const ProofLinkWithState& entry : active()) out.push_back(entry.link);
  return out;
}

jsonw::Wrapper RemoteProofLinks::TrackingStatement() const {
  std::vector<jsonw::Wrapper> statements;
  for (const ProofLinkWithState& entry : active()) {
    base::Result<std::optional<jsonw::Wrapper>> statement = entry.link->ToTrackingStatement(entry.state);
    if (!statement.ok()) {
      G().GetLog()->Warning("Problem with a proof: %s", statement.error());
      continue;
    }
    if (*statement) statements.push_back(std::move(**statement));
  }
  // Sized after the skips, so a proof without a statement leaves no gap in the array.
  jsonw::Wrapper out = jsonw::Wrapper::NewArray(statements.size());
  // The statements come from links already within the nesting limit.
  for (size_t i = 0; i < statements.size(); i++) (void)out.SetIndex(static_cast<int>(i), statements[i]);
  return out;
}

TrackSet RemoteProofLinks::TrackSet() const {
  // The keyword is needed because inside this member function the plain name means the function,
  // not the type.
  class TrackSet set;
  // active() returns copies, so moving the entries out leaves the stored ones intact.
  for (ProofLinkWithState& entry : active()) set.Add(std::make_shared<ProofLinkWithState>(std::move(entry)));
  return set;
}

void RemoteProofLinks::AddProofsToSet(ProofSet& set,
                                      const std::optional<std::vector<oxbeam1::ProofState>>& states) const {
  // An absent list and an empty one differ: absent accepts OK only, empty accepts nothing.
  const std::vector<oxbeam1::ProofState> ok_only = {oxbeam1::ProofState::OK};
  const std::vector<oxbeam1::ProofState>& accepted = states ? *states : ok_only;
  for (const ProofLinkWithState& entry : active()) {
    if (std::find(accepted.begin(), accepted.end(), entry.state) != accepted.end()) {
      AddToProofSetNoChecks(*entry.link, set);
    }
  }
}

}  // namespace libob
