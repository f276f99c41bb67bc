// Syncing a folder: everything dirty in one folder-branch becomes one new
// revision.
#include "base/error.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

base::Error folderBranchOps::syncAllLocked(const base::Context&, lockState* lState, bool) {
  mdWriterLock_.AssertLocked(lState);
  // Cached directory operations alone do not start a sync.
  if (blocks_->GetDirtyFileBlockRefs(lState).empty() && blocks_->GetDirtyDirBlockRefs(lState).empty()) return {};
  return base::Wrap(base::NewError("syncing a folder needs the update preparer, which is not built yet"));
}

}  // namespace libtarn
