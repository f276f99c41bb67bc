// Assertion expressions: atoms (alice, alice@twitter, example.com@web, ...)
// joined by OR and AND. The lexer and parser build them; atoms are values and
// checking one gives a new atom.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "libob/assertion/assertion_context.h"
#include "libob/assertion/proof_set.h"
#include "protocol/oxbeam1/teams.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libob {

class AssertionExpression;
class AssertionURL;
using AssertionExpressionPtr = std::shared_ptr<const AssertionExpression>;
using AssertionURLPtr = std::shared_ptr<const AssertionURL>;

class AssertionExpression {
 public:
  virtual ~AssertionExpression() = default;
  // Appends the atoms under this node, left to right.
  virtual std::vector<AssertionURLPtr> CollectUrls(std::vector<AssertionURLPtr> urls) const = 0;
  virtual bool HasOr() const = 0;
  virtual bool MatchSet(const ProofSet& proofs) const = 0;
  // Whether the node must be parenthesised inside an AND.
  virtual bool NeedsParens() const = 0;
  virtual std::string String() const = 0;
};

// The key and value under which an identity is looked up on the server.
struct AssertionLookup {
  std::string key;
  std::string value;
};

class AssertionURL : public AssertionExpression, public std::enable_shared_from_this<AssertionURL> {
 public:
  // "key:value".
  virtual std::string CacheKey() const = 0;
  // The normalised atom. A partly normalised one may come back beside an error.
  virtual base::Result<AssertionURLPtr> CheckAndNormalize(const AssertionContext* ctx) const = 0;
  virtual const std::string& GetKey() const = 0;
  virtual const std::string& GetValue() const = 0;
  virtual bool IsFingerprint() const = 0;
  virtual bool IsOxbeam() const = 0;
  virtual bool IsRemote() const = 0;
  virtual bool IsSocial() const = 0;
  virtual bool IsTeamID() const = 0;
  virtual bool IsTeamName() const = 0;
  virtual bool IsUID() const = 0;
  // The proof keys that can satisfy this atom.
  virtual std::vector<std::string> Keys() const = 0;
  virtual bool MatchProof(const Proof& proof) const = 0;
  virtual std::pair<std::string, std::string> ToKeyValuePair() const = 0;
  virtual base::Result<AssertionLookup> ToLookup() const = 0;
  // Empty unless the atom is of that kind and its value parses.
  virtual oxbeam1::TeamID ToTeamID() const = 0;
  virtual oxbeam1::TeamName ToTeamName() const = 0;
  virtual oxbeam1::UID ToUID() const = 0;
};

// A parser that fails part way may leave null children; they count as nothing.
class AssertionOr : public AssertionExpression {
 public:
  explicit AssertionOr(std::vector<AssertionExpressionPtr> terms) : terms_(std::move(terms)) {}

  std::vector<AssertionURLPtr> CollectUrls(std::vector<AssertionURLPtr> urls) const override;
  bool HasOr() const override { return true; }
  bool MatchSet(const ProofSet& proofs) const override;
  bool NeedsParens() const override;
  std::string String() const override;

  const std::vector<AssertionExpressionPtr>& terms() const { return terms_; }

 private:
  std::vector<AssertionExpressionPtr> terms_;
};

class AssertionAnd : public AssertionExpression {
 public:
  explicit AssertionAnd(std::vector<AssertionExpressionPtr> factors) : factors_(std::move(factors)) {}

  std::vector<AssertionURLPtr> CollectUrls(std::vector<AssertionURLPtr> urls) const override;
  bool HasOr() const override;
  bool MatchSet(const ProofSet& proofs) const override;
  bool NeedsParens() const override { return HasOr(); }
  std::string String() const override;

  size_t Len() const { return factors_.size(); }
  // Whether some factor is satisfied by this proof alone.
  bool HasFactor(const Proof& proof) const;
  const std::vector<AssertionExpressionPtr>& factors() const { return factors_; }

 private:
  std::vector<AssertionExpressionPtr> factors_;
};

// The atom to identify by: the first UID or team ID; else the last user
// name, the last team name, the first fingerprint, the last atom of the test
// proof service, the first other social atom, and at last the first atom.
// Null for an expression without atoms.
AssertionURLPtr FindBestIdentifyComponentURL(const AssertionExpression& expr);

// The key of the proof service that exists only for tests; none is registered
// in this system.
inline constexpr std::string_view kTestProofServiceKey = "testproof";

}  // namespace libob
