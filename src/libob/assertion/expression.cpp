/*
 * Evaluates and prints OR and AND nodes, and picks the atom to identify by. Each node hands the
 * work to its children and combines their answers, down to the atoms, which do the matching.
 * Children may be null, so they are tested before use.
 */
#include "libob/assertion/expression.h"

namespace libob {
namespace {

// The one list is moved into each child and back out, which keeps the atoms in left-to-right order
// without copying the list.
std::vector<AssertionURLPtr> CollectAll(const std::vector<AssertionExpressionPtr>& nodes,
                                        std::vector<AssertionURLPtr> urls) {
  for (const auto& n : nodes) {
    if (n) urls = n->CollectUrls(std::move(urls));
  }
  return urls;
}

std::string Join(const std::vector<AssertionExpressionPtr>& nodes, std::string_view sep, bool paren_ors) {
  std::string out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += sep;
    if (!nodes[i]) continue;
    std::string text = nodes[i]->String();
    // Without the parentheses "(a,b)+c" would print as "a,b+c" and lose its grouping. The node's
    // type is tested here, not NeedsParens, which is false for an OR of plain atoms.
    if (paren_ors && dynamic_cast<const AssertionOr*>(nodes[i].get()) != nullptr) text = "(" + text + ")";
    out += text;
  }
  return out;
}

}  // namespace

std::vector<AssertionURLPtr> AssertionOr::CollectUrls(std::vector<AssertionURLPtr> urls) const {
  return CollectAll(terms_, std::move(urls));
}

bool AssertionOr::MatchSet(const ProofSet& proofs) const {
  for (const auto& t : terms_) {
    if (t && t->MatchSet(proofs)) return true;
  }
  return false;
}

bool AssertionOr::NeedsParens() const {
  for (const auto& t : terms_) {
    if (t && t->NeedsParens()) return true;
  }
  return false;
}

std::string AssertionOr::String() const { return Join(terms_, ",", false); }

std::vector<AssertionURLPtr> AssertionAnd::CollectUrls(std::vector<AssertionURLPtr> urls) const {
  return CollectAll(factors_, std::move(urls));
}

bool AssertionAnd::HasOr() const {
  for (const auto& f : factors_) {
    if (f && f->HasOr()) return true;
  }
  return false;
}

bool AssertionAnd::MatchSet(const ProofSet& proofs) const {
  for (const auto& f : factors_) {
    // A null factor fails the whole AND, while an AND without factors is true.
    if (!f || !f->MatchSet(proofs)) return false;
  }
  return true;
}

std::string AssertionAnd::String() const { return Join(factors_, "+", true); }

bool AssertionAnd::HasFactor(const Proof& proof) const {
  ProofSet one({proof});
  for (const auto& f : factors_) {
    if (f && f->MatchSet(one)) return true;
  }
  return false;
}

AssertionURLPtr FindBestIdentifyComponentURL(const AssertionExpression& expr) {
  std::vector<AssertionURLPtr> urls = expr.CollectUrls({});
  if (urls.empty()) return nullptr;
  AssertionURLPtr username, team_name, fingerprint, test_social, social;
  for (const AssertionURLPtr& u : urls) {
    // An id ends the search at once, even after a user name was seen. Below, plain assignment
    // keeps the last atom of a kind and the guarded ones keep the first.
    if (u->IsUID() || u->IsTeamID()) return u;
    if (u->IsOxbeam()) {
      username = u;
    } else if (u->IsTeamName()) {
      team_name = u;
    } else if (u->IsFingerprint()) {
      if (!fingerprint) fingerprint = u;
    } else if (u->IsSocial() && u->GetKey() == kTestProofServiceKey) {
      test_social = u;
    } else if (u->IsSocial()) {
      if (!social) social = u;
    }
  }
  for (const AssertionURLPtr& best : {username, team_name, fingerprint, test_social, social}) {
    if (best) return best;
  }
  return urls.front();
}

}  // namespace libob
