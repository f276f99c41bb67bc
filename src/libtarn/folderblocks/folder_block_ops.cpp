/*
 * Sets up a folder's block state, reports whether it holds unsynced changes, tells which
 * block-server errors a sync can recover from, and wraps functions to run under the block lock.
 */
#include "libtarn/folderblocks/folder_block_ops.h"

#include "base/fatal.h"
#include "libtarn/journal/journal_server.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {

bool isRecoverableBlockError(const base::Error& err) {
  return base::isType<tarnblock::BServerErrorBlockArchived>(err) ||
         base::isType<tarnblock::BServerErrorBlockDeleted>(err) ||
         base::isType<tarnblock::BServerErrorBlockNonExistent>(err) ||
         base::isType<tarnblock::BServerErrorMaxRefExceeded>(err);
}

folderBlockOps::folderBlockOps(folderBlockOpsParams params)
    : config_(*params.config),
      log_(std::move(params.log)),
      folderBranch_(std::move(params.folderBranch)),
      localChange_(std::move(params.localChange)),
      forceSyncChan_(std::move(params.forceSync)),
      nodeCache_(std::move(params.nodeCache)),
      journal_(params.journal ? std::move(params.journal) : [config = params.config] {
        // Runs at each use, not at construction. The config pointer is captured by value because
        // `params` is gone by then.
        return GetJournalServer(*config);
      }) {
  if (params.config == nullptr) base::Fatal("folderBlockOps needs a registry");
}

overallBlockState folderBlockOps::GetState(lockState* lState) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  // Changes kept after a failed replay still have to be made, so they count as dirty even with no
  // cached directory entry.
  return deCache_.empty() && keptReplays_.empty() ? cleanState : dirtyState;
}

std::function<void(lockState*)> folderBlockOps::wrapWithBlockLock(std::function<void()> fn) {
  // Captures `this`, so the returned function must not outlive the object.
  return [this, fn = std::move(fn)](lockState* lState) {
    if (!fn) return;
    blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
    fn();
  };
}

}  // namespace libtarn
