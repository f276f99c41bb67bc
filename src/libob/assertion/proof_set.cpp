/*
 * Files proofs under their key so that one lookup can gather those of several keys.
 */
#include "libob/assertion/proof_set.h"

namespace libob {

ProofSet::ProofSet(const std::vector<Proof>& proofs) {
  for (const Proof& p : proofs) Add(p);
}

void ProofSet::Add(Proof p) {
  std::string key = p.Key;
  proofs_[key].push_back(std::move(p));
}

std::vector<Proof> ProofSet::Get(const std::vector<std::string>& keys) const {
  std::vector<Proof> out;
  // A key with no proofs adds nothing, and a key listed twice yields its proofs twice.
  for (const std::string& key : keys) {
    auto it = proofs_.find(key);
    if (it != proofs_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

}  // namespace libob
