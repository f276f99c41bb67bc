// What the user record and its loader ask of a user's sig hints, beyond what
// a merkle lookup asks: writing them back and whether a lookup changed them.
// The sig hints implement it.
#pragma once

#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "libob/merkle/merkle_client.h"
#include "libob/sighints/sig_hints.h"

namespace libob {

class UserSigHints : public MerkleSigHints {
 public:
  // Writes the hints when they changed.
  virtual base::Error Store(const base::Context& ctx) = 0;
  virtual bool IsDirty() const = 0;

  // Proof checking: the server's hint for a proof's sig ID, none when it
  // gave none.
  virtual std::optional<SigHint> Lookup(const oxbeam1::SigID& id) const = 0;
};

}  // namespace libob
