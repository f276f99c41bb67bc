#include "libob/idtable/remote_proof_set.h"

#include <set>

#include "libob/errors/proof_errors.h"
#include "libob/services/service_type.h"
#include "libob/util/text.h"

namespace libob {

std::string CanonicalProofName(const TypedChainLink& link) { return ToLowerASCII(link.ToDisplayString()); }

void RemoteProofLinks::Insert(const std::shared_ptr<RemoteProofChainLink>& link, const ProofError* err) {
  std::string key = link->TableKey();
  if (key.empty()) return;
  links_[key].push_back(ProofLinkWithState{.link = link, .state = ProofErrorToState(err)});
}

std::vector<std::shared_ptr<RemoteProofChainLink>> RemoteProofLinks::ForService(const ServiceType& st) const {
  std::vector<std::shared_ptr<RemoteProofChainLink>> all;
  for (const std::string& key : st.AllStringKeys()) {
    auto it = links_.find(key);
    if (it == links_.end()) continue;
    for (const ProofLinkWithState& entry : it->second) {
      if (!entry.link->IsRevoked()) all.push_back(entry.link);
    }
  }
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
      seen.insert(name);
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

}  // namespace libob
