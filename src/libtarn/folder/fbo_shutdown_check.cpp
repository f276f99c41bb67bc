// The check of the merged state that an engine on local servers runs before
// it shuts down, so that tests end on a consistent folder.
#include <memory>

#include "libtarn/bserver/block_server.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folder/state_checker.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "logger/logger.h"

namespace libtarn {

bool CheckStateOnShutdown(const Config& config) {
  auto* local = dynamic_cast<MDServerMemory*>(config.MDServer().get());
  // The checker reads the references the block server holds, which only a
  // local one gives.
  return local != nullptr && !local->isShutdown() &&
         dynamic_cast<blockServerLocal*>(config.BlockServer().get()) != nullptr;
}

base::Error folderBranchOps::checkStateOnShutdown(const base::Context& ctx) {
  lockState lState = makeFboLockState();
  if (blocks_->GetState(&lState) != cleanState) {
    log_->CDebugf(ctx, "Skipping state-checking due to dirty state");
    return {};
  }
  if (!isMasterBranch(&lState)) {
    log_->CDebugf(ctx, "Skipping state-checking due to being staged");
    return {};
  }
  TARN_RETURN_IF_ERROR(SyncFromServerForTesting(ctx, folderBranch_));
  // The checker reaches this engine, which it must not own.
  std::shared_ptr<folderBranchOps> self(std::shared_ptr<folderBranchOps>(), this);
  StateChecker checker(config_, [self](const base::Context&, Config&,
                                       const FolderBranch& fb) -> base::Result<std::shared_ptr<folderBranchOps>> {
    if (fb != self->folderBranch()) return WrongOpsError(fb, self->folderBranch());
    return self;
  });
  return checker.CheckMergedState(ctx, folderBranch_.Tlf);
}

}  // namespace libtarn
