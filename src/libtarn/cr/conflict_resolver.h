// The conflict resolution of one folder as its engine sees it: the resolver
// that runs in the background, the renamer that names conflicting copies,
// and the view of the block state that fills in the paths of op chains.
// Conflict actions and op chains themselves belong to conflict resolution.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tarnmd/revision.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class crAction;
class crChains;
class op;

// One chain of a branch as the folder status shows it.
struct crChainSummary {
  std::string Path;
  // The text of each op.
  std::vector<std::string> Ops;

  friend bool operator==(const crChainSummary&, const crChainSummary&) = default;
};

class ConflictResolver {
 public:
  virtual ~ConflictResolver() = default;

  // Queues a resolution of the local unmerged branch and returns at once;
  // `merged` is 0 when no merged revision is known.
  virtual void Resolve(const base::Context& ctx, tarnmd::Revision unmerged, tarnmd::Revision merged) = 0;
  // Until no resolution is pending.
  virtual base::Error Wait(const base::Context& ctx) = 0;
  // Cancels the resolution run in progress, if any.
  virtual void ForceCancel() = 0;
  // Forgets the current unmerged branch.
  virtual void BeginNewBranch() = 0;
  virtual void Shutdown() = 0;
  // Stops resolution until restarted; Restart resumes it with the context.
  virtual void Pause() = 0;
  virtual void Restart(const base::Context& ctx) = 0;
};

class ConflictRenamer {
 public:
  virtual ~ConflictRenamer() = default;
  // A new name for a conflicting copy of `original`, written by `o`.
  virtual base::Result<std::string> ConflictRename(const base::Context& ctx, const op& o,
                                                   const std::string& original) = 0;
};

// Fills in the current path of every chain's ops from the folder's block tree.
class chainsPathPopulator {
 public:
  virtual ~chainsPathPopulator() = default;
  virtual base::Error populateChainPaths(const base::Context& ctx, logger::Logger& log, crChains& chains,
                                         bool includeCreates) = 0;
};

}  // namespace libtarn
