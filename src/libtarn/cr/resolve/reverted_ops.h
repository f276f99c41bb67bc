// The ops of a side turned back to the pointers its branch started from, as
// the resolved revision and the local notifications carry them; and the
// failures after which the unmerged branch is given up.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/resolve/cr_run.h"

namespace libtarn {

// The ops of the chains at `paths` (deepest first), walked from the last
// path to the first; renamed creates become renames again.
base::Result<std::vector<OpPtr>> makeRevertedOps(const base::Context& ctx, crRunEnv& env,
                                                 const std::vector<path>& paths, crChains& chains,
                                                 const crChains& otherChains);

// A failed resolution, as it is reported.
class CRWrapError : public base::ErrorBase {
 public:
  explicit CRWrapError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return "Conflict resolution error: " + err_.Message(); }
  const base::Error& err() const { return err_; }

 private:
  base::Error err_;
};

// Whether a run's failure means the branch cannot be resolved: a block of it
// is gone from the block server and the merged side collected garbage.
bool unresolvableAfterFailure(const base::Error& err, const std::vector<std::vector<OpPtr>>& mergedRevisionOps);

}  // namespace libtarn
