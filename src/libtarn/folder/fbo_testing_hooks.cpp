// The facade's testing hooks on one engine: pausing the update task and the
// conflict resolver.
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

base::Error folderBranchOps::pauseUpdatesForTesting(base::Event resume) {
  // On a task of the engine's, so that a shutdown ends the wait for a task
  // that no longer takes requests.
  return runUnlessShutdown(
      [this, resume](const base::Context& ctx) { return updatePauseChan_.Send(ctx, resume); });
}

void folderBranchOps::pauseCRForTesting() { cr_->Pause(); }

base::Error folderBranchOps::restartCRForTesting(const base::Context& ctx) {
  cr_->Restart(ctx);
  lockState lState = makeFboLockState();
  if (!isMasterBranch(&lState)) cr_->Resolve(ctx, getCurrMDRevision(&lState), tarnmd::Revision(0));
  return {};
}

}  // namespace libtarn
