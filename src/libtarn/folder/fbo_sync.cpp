// Syncing a folder: everything dirty in one folder-branch becomes one new
// revision.
#include "base/error.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "logger/logger.h"

namespace libtarn {

base::Error folderBranchOps::SyncAll(const base::Context& ctx, const FolderBranch& fb) {
  log_->CDebugf(ctx, "SyncAll");
  base::Error err = [&]() -> base::Error {
    if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
    return doMDWriteWithRetryUnlessCanceled(ctx, [this, ctx](lockState* lState) {
      return syncAllLocked(ctx, lState, false);
    });
  }();
  deferLog_->CDebugf(ctx, "SyncAll done: %+v", err);
  return err;
}

base::Error folderBranchOps::syncAllUnlocked(const base::Context& ctx, lockState* lState) {
  mdWriterLock_.Lock(lState);
  base::Error err = syncAllLocked(ctx, lState, false);
  mdWriterLock_.Unlock(lState);
  return err;
}

base::Error folderBranchOps::syncAllLocked(const base::Context&, lockState* lState, bool) {
  mdWriterLock_.AssertLocked(lState);
  // Cached directory operations alone do not start a sync.
  if (blocks_->GetDirtyFileBlockRefs(lState).empty() && blocks_->GetDirtyDirBlockRefs(lState).empty()) return {};
  return base::Wrap(base::NewError("syncing a folder needs the update preparer, which is not built yet"));
}

}  // namespace libtarn
