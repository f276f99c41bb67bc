// A user's proven identities, grouped by key (a service, "http", "dns", "pgp"...).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace libob {

struct Proof {
  std::string Key;
  std::string Value;
};

class ProofSet {
 public:
  ProofSet() = default;
  explicit ProofSet(const std::vector<Proof>& proofs);

  void Add(Proof p);
  // The proofs of each key in turn, in the order they were added.
  std::vector<Proof> Get(const std::vector<std::string>& keys) const;

 private:
  std::map<std::string, std::vector<Proof>> proofs_;
};

inline ProofSet NewProofSet(const std::vector<Proof>& proofs) { return ProofSet(proofs); }

}  // namespace libob
