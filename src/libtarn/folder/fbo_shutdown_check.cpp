// The check of the merged state that an engine on local servers, in memory
// or on disk, runs before it shuts down, so that tests end on a consistent
// folder.
#include <algorithm>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/state_checker.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/mdserver/mdserver_disk.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// The folder's journal still holds revisions or blocks, as a paused one
// does after a wait for its flush.
bool journalHoldsWrites(const base::Result<std::shared_ptr<JournalServer>>& server, const tlf::ID& id) {
  if (!server.ok()) return false;
  base::Result<TLFJournalStatus> status = (*server)->JournalStatus(id);
  return status.ok() && (status->RevisionEnd != 0 || status->BlockOpCount != 0);
}

// The journal is durable, so a stop need not wait for its flush to end: the
// flush gets two thirds of what is left of the stop's time, the rest staying
// for the components to stop. Returns the flush's error, none when it ended.
base::Error waitForFlushAtStop(const base::Context& ctx, JournalServer& server, const tlf::ID& id) {
  const std::optional<base::Time> deadline = ctx.Deadline();
  if (!deadline) return server.Wait(ctx, id);
  const base::Duration left = *deadline - base::SystemClock().Now();
  auto [flushCtx, cancel] = ctx.WithTimeout(std::max(left * 2 / 3, base::Duration()));
  base::Error err = server.Wait(flushCtx, id);
  cancel();
  return err;
}

// The journal's flush before the check, in its share of the stop's time:
// whether it ended, so that the folder can be checked against the servers.
base::Result<bool> flushForStateCheck(const base::Context& ctx, JournalServer& server, const tlf::ID& id,
                                      logger::Logger& log) {
  base::Error err = waitForFlushAtStop(ctx, server, id);
  if (!err) return true;
  // Only the flush's own share ran out: the stop goes on, and what the
  // journal holds is flushed at the next start; only a flushed folder
  // can be checked against the servers.
  if (ctx.Err() || err != base::DeadlineExceeded()) return err;
  base::Result<TLFJournalStatus> status = server.JournalStatus(id);
  log.CInfof(ctx,
             "Folder %s keeps %d unflushed bytes in its journal for the next start to flush; its merged "
             "state is not checked",
             id, status.ok() ? status->UnflushedBytes : -1);
  return false;
}

base::Error checkMergedStateOf(const base::Context& ctx, Config& config, folderBranchOps& engine) {
  // The checker reaches this engine, which it must not own.
  std::shared_ptr<folderBranchOps> self(std::shared_ptr<folderBranchOps>(), &engine);
  StateChecker checker(
      config,
      [self](const base::Context&, Config&, const FolderBranch& fb) -> base::Result<std::shared_ptr<folderBranchOps>> {
        if (fb != self->folderBranch()) return WrongOpsError(fb, self->folderBranch());
        return self;
      });
  return checker.CheckMergedState(ctx, engine.folderBranch().Tlf);
}

}  // namespace

bool CheckStateOnShutdown(const Config& config) {
  std::shared_ptr<MDServer> mdserv = config.MDServer();
  mdServerLocal* local = dynamic_cast<MDServerMemory*>(mdserv.get());
  if (local == nullptr) local = dynamic_cast<MDServerDisk*>(mdserv.get());
  // The checker reads the references the block server holds, which only a
  // local one gives, whether the journal stands before it or not.
  return local != nullptr && !local->isShutdown() && localBlockServer(config.BlockServer()) != nullptr;
}

base::Error folderBranchOps::checkStateOnShutdown(const base::Context& ctx) {
  lockState lState = makeFboLockState();
  if (blocks_->GetState(&lState) != cleanState) {
    log_->CDebugf(ctx, "Skipping state-checking due to dirty state");
    return {};
  }
  // The checker walks the tree through nodes, which the minimal mode keeps
  // none of.
  if (isMinimal()) {
    log_->CDebugf(ctx, "Skipping state-checking in minimal mode");
    return {};
  }
  if (!isMasterBranch(&lState)) {
    log_->CDebugf(ctx, "Skipping state-checking due to being staged");
    return {};
  }
  // An engine that only heard of its folder (its journal flushed, say) has
  // no tree of its own to compare.
  if (getHead(&lState).first == nullptr) {
    log_->CInfof(ctx, "Skipping state-checking of folder %s, which was never opened", folderBranch_.Tlf);
    return {};
  }
  if (journalEnabled()) {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<JournalServer> server, journal_());
    TARN_ASSIGN_OR_RETURN(bool flushed, flushForStateCheck(ctx, *server, folderBranch_.Tlf, *log_));
    if (!flushed) return {};
  }
  // A reclamation removes the references of old archived blocks before its
  // revision records it, which the journal then flushes: the check waits for
  // one running and lets no other start.
  TARN_RETURN_IF_ERROR(fbm_->stopQuotaReclamations(ctx));
  TARN_RETURN_IF_ERROR(SyncFromServerForTesting(ctx, folderBranch_));
  // A folder already up to date with the servers comes back from the sync
  // before the block manager's archives and deletions of its last revisions
  // end, and the checker would count those blocks live.
  TARN_RETURN_IF_ERROR(fbm_->waitForArchives(ctx));
  TARN_RETURN_IF_ERROR(fbm_->waitForDeletingBlocks(ctx));
  if (journalEnabled()) {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<JournalServer> server, journal_());
    TARN_RETURN_IF_ERROR(server->Wait(ctx, folderBranch_.Tlf));
  }
  // A paused journal keeps what it holds from the servers, whose state the
  // checker reads.
  if (journalHoldsWrites(journal_(), folderBranch_.Tlf)) {
    log_->CDebugf(ctx, "Skipping state-checking due to an unflushed journal");
    return {};
  }
  TARN_RETURN_IF_ERROR(checkMergedStateOf(ctx, config_, *this));
  // Above debug level, so that a run's log shows its folders were checked.
  log_->CInfof(ctx, "Merged state of folder %s is consistent", folderBranch_.Tlf);
  return {};
}

}  // namespace libtarn
