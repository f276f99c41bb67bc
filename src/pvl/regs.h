// The registers through which a script's instructions pass values, the
// filling of register references into templates, and the checks on a proof
// link's host and protocol.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "protocol/oxbeam1/enums.h"

namespace pvl {

// Each register is written at most once; a banned one is neither read nor
// written. Every failure is an INVALID_PVL proof error.
class NamedRegsStore {
 public:
  base::Result<std::string> Get(std::string_view name) const;
  [[nodiscard]] base::Error Set(std::string_view name, std::string value);
  [[nodiscard]] base::Error Ban(std::string_view name);

 private:
  std::map<std::string, std::string, std::less<>> m_;
  std::set<std::string, std::less<>> banned_;
};

// Names match ^[a-z0-9_]+$.
[[nodiscard]] base::Error ValidateKey(std::string_view name);

// Fills "%{name}" references with register values, unchanged or quoted so
// that each regex metacharacter stands for itself.
base::Result<std::string> SubstituteExact(std::string_view tmpl, const NamedRegsStore& regs);
base::Result<std::string> SubstituteReEscape(std::string_view tmpl, const NamedRegsStore& regs);

// The proof type's lower-case name; INVALID_PVL for a value outside the enum.
base::Result<std::string> ServiceToString(oxbeam1::ProofType service);
// The name, or the number when the value has none.
std::string DebugServiceToString(oxbeam1::ProofType service);

// A plain DNS host name: no port, path, user, IP address or all-digit last
// label.
bool ValidateDomain(std::string_view host);
// The bare protocol of "http", "https:", "dns://" and the like, and whether
// it is one of `allowed`.
std::pair<std::string, bool> ValidateProtocol(std::string_view protocol, const std::vector<std::string>& allowed);

}  // namespace pvl
