// The verifier of one remote proof link, and the getters of the link that a
// check reads (the identity code's remote proof links implement them).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "libob/services/proof_context.h"

namespace pvl {
struct CheckEnv;
struct PvlUnparsed;
}  // namespace pvl

namespace libob {

class ProofLink {
 public:
  virtual ~ProofLink() = default;
  virtual std::string TableKey() const = 0;
  virtual std::string ToDisplayString() const = 0;
  virtual std::string GetArmoredSig() const = 0;
  virtual std::string GetUsername() const = 0;
  virtual std::string GetRemoteUsername() const = 0;
  virtual std::string GetHostname() const = 0;
  virtual std::string GetProtocol() const = 0;
};

enum class ProofCheckerMode : int { kPassive = 0, kActive = 1 };

class ProofChecker {
 public:
  virtual ~ProofChecker() = default;
  // None when the proof holds; else a ProofError. `api_url` is the proof's
  // sig hint, `env` what the check may reach outside.
  [[nodiscard]] virtual base::Error CheckStatus(const ProofContext& ctx, const pvl::CheckEnv& env,
                                                std::string_view api_url, ProofCheckerMode mode,
                                                const pvl::PvlUnparsed& pvl) const = 0;
  // The error to report when the check cannot be made over Tor, or none.
  virtual base::Error GetTorError() const = 0;
};

}  // namespace libob
