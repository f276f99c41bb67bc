// The standard edit history of one folder engine. The history is computed
// on the first GetComplete, by reading the folder's revisions backwards
// until every writer has enough edits, and then kept up to date by a
// background task that takes batches of new revisions from a queue of 100.
// That task runs in the default mode only; in the others UpdateHistory
// returns at once. While updating, the task tells the registry's reporter
// which files were created, modified, deleted and renamed.
//
// Creation starts the task; Shutdown (once, by the engine) stops it and
// waits for it, so the engine view may go after Shutdown returns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "tarnmd/revision.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class Config;
class NodeCache;
class chainsBlockState;

// What the history reads of its folder engine: the block state the op
// chains read, the engine's node cache, and the folder's revisions. Called
// from the history's task and from GetComplete's caller, never under the
// history's lock.
class editHistoryEngine {
 public:
  virtual ~editHistoryEngine() = default;

  virtual chainsBlockState& chainsBlocks() = 0;
  virtual std::shared_ptr<NodeCache> nodeCache() = 0;
  // The merged revisions from start to end that exist, oldest first.
  virtual base::Result<std::vector<ImmutableRootMetadataPtr>> getMergedRange(const base::Context& ctx,
                                                                             tarnmd::Revision start,
                                                                             tarnmd::Revision end) = 0;
  // The revisions of unmerged branch `bid` from its branch point up to
  // `end`, oldest first.
  virtual base::Result<std::vector<ImmutableRootMetadataPtr>> getUnmergedRange(const base::Context& ctx,
                                                                               const BranchID& bid,
                                                                               tarnmd::Revision end) = 0;
  // The log tag under which the engine's operation IDs are shown.
  virtual const base::ContextKey<std::string>& operationTagKey() const = 0;
};

// A started history. The registry gives the mode, the codec and the
// reporter; it must outlive the history.
std::shared_ptr<TlfEditHistory> NewTlfEditHistory(Config& config, std::shared_ptr<editHistoryEngine> fbo,
                                                  std::shared_ptr<logger::Logger> log);

}  // namespace libtarn
