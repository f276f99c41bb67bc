// folderBlockManager: the background block work of one folder as its engine
// sees it: archiving what written revisions unreferenced, deleting the blocks
// of failed writes, and quota reclamation. fbmHelper is what the manager
// calls back on the engine. Any task may call either.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "tarnmd/revision.h"

namespace libtarn {

class GCOp;
class ImmutableRootMetadata;
class ReadOnlyRootMetadata;
class blockPutState;

enum class blockDeleteType : int32_t {
  // Delete only if the revision did not reach the metadata server; check first.
  blockDeleteCheckServer = 0,
  // The revision is known to have failed; delete without checking.
  blockDeleteNoCheck = 1,
};

// The last quota reclamation: when, and the head revision it covered (the
// zero time and 0 when there was none).
struct LastQRData {
  base::Time time;
  tarnmd::Revision revision{};
};

class fbmHelper {
 public:
  virtual ~fbmHelper() = default;

  // Writes a garbage-collection revision holding the op.
  virtual base::Error finalizeGCOp(const base::Context& ctx, std::shared_ptr<GCOp> op) = 0;
  virtual base::Result<std::shared_ptr<const ImmutableRootMetadata>> getMostRecentFullyMergedMD(
      const base::Context& ctx) = 0;
};

class folderBlockManager {
 public:
  virtual ~folderBlockManager() = default;

  // Queues the archiving of what a written merged revision unreferenced.
  virtual void archiveUnrefBlocks(std::shared_ptr<const ReadOnlyRootMetadata> md) = 0;
  // None when the revision's unreferenced blocks may be archived.
  virtual base::Error isArchivableMDOrError(const ReadOnlyRootMetadata& md) = 0;
  // Queues the deletion of every block of the put state.
  virtual void cleanUpBlockState(std::shared_ptr<const ReadOnlyRootMetadata> md, const blockPutState& bps,
                                 blockDeleteType bdType) = 0;
  virtual base::Error waitForArchives(const base::Context& ctx) = 0;
  virtual base::Error waitForDeletingBlocks(const base::Context& ctx) = 0;
  virtual base::Error waitForQuotaReclamations(const base::Context& ctx) = 0;
  // Starts no more reclamations and waits for the running one, whose
  // deletions its garbage-collection revision has then recorded: a stop's
  // check reads servers that no reclamation changes behind the history.
  virtual base::Error stopQuotaReclamations(const base::Context& ctx) = 0;
  virtual LastQRData getLastQRData() = 0;
  virtual void clearLastQRData() = 0;
  // Stops the loops at their next wait and cancels their jobs.
  virtual void shutdown() = 0;
  // After shutdown: waits until the loops and the jobs they gave up on, which
  // call into the engine and the registry's parts, have ended, or ctx ends.
  virtual base::Error waitForShutdown(const base::Context& ctx) = 0;
};

}  // namespace libtarn
