/*
 * Archives the blocks that merged revisions stop referencing and deletes the blocks of writes that
 * failed. A producer counts a job in a wait group and puts it on a bounded queue; a loop thread
 * takes one job at a time and runs it on the executor through runUnlessShutdown, and the job
 * counts itself off when it ends. A deletion may first ask the server whether its revision exists
 * after all, and then becomes an archive job or goes back on the queue. Cancelling shutdownCtx_
 * ends the waits, and start has to come first because requests made before it are dropped.
 */
#include "libtarn/fbm/folder_block_manager_standard.h"

#include <utility>

#include "base/event.h"
#include "base/fatal.h"
#include "base/format.h"
#include "base/result.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/config/config.h"
#include "libtarn/context/request_id.h"
#include "libtarn/fbm/chunked_downgrade.h"
#include "libtarn/fbm/unref_pointers.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_range.h"
#include "logger/logger.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

// Every job gets this long.
constexpr base::Duration kBackgroundTaskTimeout = base::kSecond * 60;

std::string ShortID(const tlf::ID& id) { return id.String().substr(0, 8); }

// Refusals that a retry would only repeat.
bool isPermanentDeleteError(const base::Error& err) {
  return base::causeIs<tarnblock::BServerError>(err) || base::causeIs<tarnblock::BServerErrorNonceNonExistent>(err) ||
         base::causeIs<tarnblock::BServerErrorBadRequest>(err);
}

}  // namespace

folderBlockManagerStandard::folderBlockManagerStandard(Config& config, const FolderBranch& fb, fbmHelper& helper)
    : config_(config),
      clock_(config.Clock()),
      log_(config.MakeLogger("FBM " + ShortID(fb.Tlf))),
      shutdownCtx_(base::Context::Background()),
      folderBranch_(fb),
      id_(fb.Tlf),
      helper_(helper),
      timerGate_(std::make_shared<timerGate>()) {
  // WithCancel yields the context and its cancel function together, so the plain context from the
  // initializer list is replaced here, before any thread can read it.
  std::tie(shutdownCtx_, shutdownCancel_) = base::Context::Background().WithCancel();
  timerGate_->fbm = this;
}

folderBlockManagerStandard::~folderBlockManagerStandard() {
  shutdown();
  {
    // A timer callback holds this lock while it hands over its task, so once the pointer is
    // cleared no callback can reach the manager. The gate itself lives on in the callbacks that
    // share it.
    std::lock_guard lock(timerGate_->mu);
    timerGate_->fbm = nullptr;
    for (auto& timer : timerGate_->timers) timer->Stop();
  }
  // The loops go before the executor because they submit jobs to it until they return.
  for (std::thread& loop : loops_) loop.join();
  resetQRTimer(base::Duration(0));
  // Every task waits on the shutdown signal or a cancelled context.
  (void)tasks_.Shutdown(base::Context::Background());
}

void folderBlockManagerStandard::start() {
  // A second call does nothing. In minimal mode started_ stays false, which makes the archive and
  // cleanup requests return without queueing.
  if (config_.Mode() == InitMode::Minimal || started_) return;
  started_ = true;
  startLoop(&folderBlockManagerStandard::archiveBlocksInBackground);
  startLoop(&folderBlockManagerStandard::deleteBlocksInBackground);
  if (folderBranch_.Branch.empty()) startLoop(&folderBlockManagerStandard::reclaimQuotaInBackground);
}

void folderBlockManagerStandard::startLoop(void (folderBlockManagerStandard::*loop)()) {
  // Counted before the thread exists, so waitForShutdown cannot find the group empty while a loop
  // is still about to begin.
  loopsRunning_.Add(1);
  loops_.emplace_back([this, loop] {
    (this->*loop)();
    loopsRunning_.Done();
  });
}

base::Context folderBlockManagerStandard::ctxWithFBMID(const base::Context& ctx) {
  return CtxWithRandomIDReplayable(ctx, CtxFBMTagKey, "FBMID", log_);
}

void folderBlockManagerStandard::goTask(std::function<void()> fn) { (void)tasks_.Submit(std::move(fn)); }

// Blocks until the job ends or shutdown comes. The task owns copies of the job and its context
// because at shutdown this returns while the job may still be running; the cancel that follows
// then tells that job to stop.
base::Error folderBlockManagerStandard::runUnlessShutdown(Job job) {
  auto [ctx, cancel] = ctxWithFBMID(base::Context::Background()).WithCancel();
  std::optional<base::Error> err;
  if (!isShutdown()) err = runOnTasksUntil([job = std::move(job), ctx = ctx] { return job(ctx); }, shutdownCtx_.Done());
  cancel();
  return err ? *err : base::NewError("shutdown received");
}

std::optional<base::Error> folderBlockManagerStandard::runOnTasksUntil(std::function<base::Error()> fn,
                                                                       const base::Event& stop) {
  struct outcome {
    base::Event done;
    base::Error err;
  };
  // Shared with the task, which may finish after this function has given up and returned; a local
  // would be written after its frame is gone.
  auto out = std::make_shared<outcome>();
  // Waited for below: at the pool's bound it runs here.
  if (!tasks_.SubmitOrRunHere([fn = std::move(fn), out] {
        out->err = fn();
        out->done.Set();
      })) {
    return std::nullopt;
  }
  // Index 0 is the task's own event. The task writes err before it sets done, so err may be read
  // only on this path.
  if (base::WaitAny({&out->done, &stop}) != 0) return std::nullopt;
  return out->err;
}

void folderBlockManagerStandard::setCancel(std::mutex& mu, base::CancelFunc& slot, base::CancelFunc cancel) {
  std::lock_guard lock(mu);
  slot = std::move(cancel);
}

// Emptying the slot under the lock lets just one caller get the function, be it the finishing job
// or shutdown. It is called after the lock is released, so nothing it triggers can block on that
// lock.
void folderBlockManagerStandard::takeAndCancel(std::mutex& mu, base::CancelFunc& slot) {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu);
    std::swap(cancel, slot);
  }
  if (cancel) cancel();
}

// The signal goes first, then the running jobs. A job that fills its slot after the slot was
// emptied here is still cancelled, because runUnlessShutdown cancels the parent context once it
// sees the signal.
void folderBlockManagerStandard::shutdown() {
  shutdownCancel_();
  takeAndCancel(archiveCancelLock_, archiveCancel_);
  takeAndCancel(blocksToDeleteCancelLock_, blocksToDeleteCancel_);
  takeAndCancel(reclamationCancelLock_, reclamationCancel_);
}

base::Error folderBlockManagerStandard::waitForShutdown(const base::Context& ctx) {
  // A loop hands jobs to the tasks until it returns.
  TARN_RETURN_IF_ERROR(loopsRunning_.Wait(ctx));
  // The jobs the loops gave up on at the shutdown are still finishing their
  // step; the hand-overs and delayed re-queueings end on the shutdown.
  return tasks_.Shutdown(ctx);
}

// Archiving.

base::Error folderBlockManagerStandard::isArchivableMDOrError(const ReadOnlyRootMetadata& md) {
  // The qualifier selects the free function; without it the method would call itself.
  return libtarn::isArchivableMDOrError(md);
}

// Waits while the queue holds its 500 revisions. Unmerged revisions are ignored, but a merged one
// that is not archivable is fatal, so callers must not pass one.
void folderBlockManagerStandard::archiveUnrefBlocks(std::shared_ptr<const ReadOnlyRootMetadata> md) {
  if ((*md)->MergedStatus() != MergeStatus::Merged) return;
  if (base::Error err = isArchivableMDOrError(*md)) base::Fatal(err.Message());
  // Nothing would ever take the revision off the queue.
  if (!started_) return;
  // The count comes before the send, since the loop could otherwise finish the job and call Done
  // ahead of its Add.
  archiveGroup_.Add(1);
  // At shutdown the revision stays counted, like those still queued.
  (void)archiveChan_.Send(shutdownCtx_, std::move(md));
}

void folderBlockManagerStandard::archiveUnrefBlocksNoWait(std::shared_ptr<const ReadOnlyRootMetadata> md) {
  if ((*md)->MergedStatus() != MergeStatus::Merged) return;
  if (base::Error err = isArchivableMDOrError(*md)) base::Fatal(err.Message());
  if (!started_) return;
  archiveGroup_.Add(1);
  // Passed without a move, because md is still needed for the hand-over when the queue is full. A
  // revision queued later may overtake one waiting in such a task.
  if (archiveChan_.TrySend(md)) return;
  goTask([this, md = std::move(md)] { (void)archiveChan_.Send(shutdownCtx_, md); });
}

void folderBlockManagerStandard::archiveBlocksInBackground() {
  for (;;) {
    if (isShutdown()) return;
    auto md = archiveChan_.Receive(shutdownCtx_);
    // Shutdown may have come while Receive waited; a revision received then is dropped and stays
    // counted in archiveGroup_.
    if (!md.ok() || isShutdown()) return;
    std::shared_ptr<const ReadOnlyRootMetadata> rmd = std::move(md).value();
    std::vector<BlockPointer> ptrs = unrefPointersOf(*rmd);
    // A failed archive is logged by the job and not retried.
    (void)runUnlessShutdown([this, rmd, ptrs = std::move(ptrs)](const base::Context& ctx) -> base::Error {
      auto [jobCtx, cancel] = ctx.WithTimeout(kBackgroundTaskTimeout);
      // Lets shutdown cancel the running job. One slot is enough because the loop waits for a job
      // before it takes the next.
      setCancel(archiveCancelLock_, archiveCancel_, cancel);
      log_->CDebugf(jobCtx, "Archiving %d block pointers as a result of revision %d", ptrs.size(),
                    (*rmd)->Revision());
      base::Error err = archiveBlockRefs(jobCtx, *config_.BlockOps(), *log_, (*rmd)->TlfID(), ptrs);
      if (err) log_->CWarningf(jobCtx, "Couldn't archive blocks: %v", err);
      takeAndCancel(archiveCancelLock_, archiveCancel_);
      // Reached after a failure too, so waitForArchives tells that the archiving was tried, not
      // that it succeeded.
      archiveGroup_.Done();
      return err;
    });
  }
}

// Deletion.

void folderBlockManagerStandard::cleanUpBlockState(std::shared_ptr<const ReadOnlyRootMetadata> md,
                                                   const blockPutState& bps, blockDeleteType bdType) {
  log_->CDebugf(base::Context::Background(), "Clean up md %d %s, bdType=%d", (*md)->Revision(),
                String((*md)->MergedStatus()), static_cast<int32_t>(bdType));
  if (!started_) return;
  auto bo = std::make_shared<backoff::ExponentialBackOff>(backoff::NewExponentialBackOff(*clock_));
  // Zero means no limit on the total time, so NextBackOff does not give kStop, which the delayed
  // re-queueing treats as fatal.
  bo->MaxElapsedTime = base::Duration(0);
  blocksToDelete toDelete{std::move(md), {}, bdType, std::move(bo)};
  toDelete.blocks.reserve(bps.blockStates.size());
  for (const blockState& bs : bps.blockStates) toDelete.blocks.push_back(bs.blockPtr);
  enqueueBlocksToDelete(std::move(toDelete));
}

void folderBlockManagerStandard::enqueueBlocksToDelete(blocksToDelete toDelete) {
  blocksToDeleteWaitGroup_.Add(1);
  // At shutdown the job stays counted, like those still queued.
  (void)blocksToDeleteChan_.Send(shutdownCtx_, std::move(toDelete));
}

// For callers inside a delete job. The delete loop waits for that job, so a blocking send on a
// full queue would wait for room that only the same loop can make.
void folderBlockManagerStandard::enqueueBlocksToDeleteNoWait(blocksToDelete toDelete) {
  blocksToDeleteWaitGroup_.Add(1);
  if (blocksToDeleteChan_.TrySend(toDelete)) return;
  goTask([this, toDelete = std::move(toDelete)] { (void)blocksToDeleteChan_.Send(shutdownCtx_, toDelete); });
}

// Puts the job back after its next backoff interval. The backoff object is shared by the copies of
// the job, so the interval keeps growing from one retry to the next.
void folderBlockManagerStandard::enqueueBlocksToDeleteAfterShortDelay(const base::Context& ctx,
                                                                      blocksToDelete toDelete) {
  blocksToDeleteWaitGroup_.Add(1);
  const base::Duration interval = toDelete.backoff->NextBackOff();
  if (interval == backoff::kStop) {
    base::Fatal(base::Format("Backoff stopped while checking whether we should delete revision %d",
                             (*toDelete.md)->Revision()));
  }
  std::lock_guard lock(timerGate_->mu);
  if (timerGate_->fbm == nullptr) return;
  timerGate_->timers.push_back(
      clock_->AfterFunc(interval, [gate = timerGate_, toDelete = std::move(toDelete)] {
        std::lock_guard lock(gate->mu);
        folderBlockManagerStandard* fbm = gate->fbm;
        if (fbm == nullptr) return;
        // The callback runs under the gate's lock, so the send, which may wait for room, is left
        // to a task; otherwise the destructor could be held up on that lock.
        fbm->goTask([fbm, toDelete] {
          if (base::Error err = fbm->blocksToDeleteChan_.Send(fbm->shutdownCtx_, toDelete)) {
            fbm->blocksToDeleteWaitGroup_.Done();
          }
        });
      }));
}

void folderBlockManagerStandard::deleteBlocksInBackground() {
  for (;;) {
    if (isShutdown()) return;
    auto next = blocksToDeleteChan_.Receive(shutdownCtx_);
    if (!next.ok() || isShutdown()) return;
    blocksToDelete toDelete = std::move(next).value();
    (void)runUnlessShutdown([this, toDelete = std::move(toDelete)](const base::Context& ctx) {
      auto [jobCtx, cancel] = ctx.WithTimeout(kBackgroundTaskTimeout);
      setCancel(blocksToDeleteCancelLock_, blocksToDeleteCancel_, cancel);
      base::Error err = processBlocksToDelete(jobCtx, toDelete);
      takeAndCancel(blocksToDeleteCancelLock_, blocksToDeleteCancel_);
      return err;
    });
  }
}

base::Error folderBlockManagerStandard::processBlocksToDelete(const base::Context& ctx,
                                                              const blocksToDelete& toDelete) {
  // Counts the job off on each return path, after any re-queueing has added its own count. With
  // one job the group goes 1, 2, 1 rather than touching 0, so waitForDeletingBlocks keeps waiting
  // through retries.
  struct doneOnExit {
    tarnsync::RepeatedWaitGroup& group;
    ~doneOnExit() { group.Done(); }
  } done{blocksToDeleteWaitGroup_};
  const RootMetadata& md = toDelete.md->md();
  log_->CDebugf(ctx, "Checking deleted blocks for revision %d", md.Revision());
  // A revision never serialized never reached the server.
  if (toDelete.bdType == blockDeleteType::blockDeleteCheckServer && !md.GetSerializedPrivateMetadata().empty()) {
    // Asks for the single revision, from and to the same number. An empty answer means the write
    // did not land, and the blocks are then deleted.
    auto fetched = getMDRange(ctx, config_.MDCache().get(), config_.MDOps().get(), id_, md.BID(), md.Revision(),
                              md.Revision(), md.MergedStatus());
    if (!fetched.ok()) {
      log_->CDebugf(ctx, "Error trying to get MD %d; retrying after a delay", md.Revision());
      enqueueBlocksToDeleteAfterShortDelay(ctx, toDelete);
      return {};
    }
    ImmutableRootMetadataPtr onServer;
    if (fetched.value().empty()) {
      log_->CDebugf(ctx, "No revision %d found on MD server, so we can safely archive", md.Revision());
    } else {
      onServer = fetched.value().front();
    }
    // The number alone does not settle it: if this client's revision 12 failed and another
    // writer's 12 is on the server, the IDs differ and the blocks of the failed one still have to
    // go.
    auto mdID = MakeMdID(*config_.Codec(), md.GetBareRootMetadata());
    if (!mdID.ok()) {
      log_->CErrorf(ctx, "Error when comparing dirs: %v", mdID.error());
    } else if (onServer != nullptr && mdID.value() == onServer->MdID()) {
      // The revision is part of the folder's history after all.
      if (base::Error err = isArchivableMDOrError(*onServer)) {
        log_->CDebugf(ctx, "Skipping archiving for non-deleted, unarchivable revision %d: %v",
                      onServer->md().Revision(), err);
        return {};
      }
      log_->CDebugf(ctx, "Not deleting blocks from revision %d; archiving it", md.Revision());
      // The non-waiting form keeps a full archive queue from stalling the delete loop.
      archiveUnrefBlocksNoWait(onServer);
      return {};
    }
    log_->CDebugf(ctx, "Cleaning up blocks for failed revision %d", md.Revision());
  } else {
    log_->CDebugf(ctx, "Cleaning up blocks for revision %d", md.Revision());
  }

  auto deleted = deleteBlockRefs(ctx, *config_.BlockOps(), *log_, md.TlfID(), toDelete.blocks);
  if (!deleted.ok()) {
    std::string ptrs;
    for (const BlockPointer& p : toDelete.blocks) ptrs += (ptrs.empty() ? "" : " ") + p.String();
    log_->CWarningf(ctx, "Couldn't delete some ref in batch [%s]: %v", ptrs, deleted.error());
    // The whole batch goes back, not just the refs that failed, and without a delay. It also
    // passes the server check again if its type asks for one.
    if (!isPermanentDeleteError(deleted.error())) enqueueBlocksToDeleteNoWait(toDelete);
  }
  return {};
}

// Waits.

base::Error folderBlockManagerStandard::waitForArchives(const base::Context& ctx) { return archiveGroup_.Wait(ctx); }

base::Error folderBlockManagerStandard::waitForDeletingBlocks(const base::Context& ctx) {
  return blocksToDeleteWaitGroup_.Wait(ctx);
}

base::Error folderBlockManagerStandard::waitForQuotaReclamations(const base::Context& ctx) {
  return reclamationGroup_.Wait(ctx);
}

LastQRData folderBlockManagerStandard::getLastQRData() {
  std::lock_guard lock(lastQRLock_);
  return {lastReclamationTime_, lastQROldEnoughRev_};
}

void folderBlockManagerStandard::clearLastQRData() {
  std::lock_guard lock(lastQRLock_);
  // With these values reset, isQRNecessary no longer takes the current head for one already dealt
  // with.
  lastQRHeadRev_ = tarnmd::Revision{};
  lastQROldEnoughRev_ = tarnmd::Revision{};
  wasLastQRComplete_ = false;
  lastReclamationTime_ = base::Time{};
}

std::shared_ptr<folderBlockManagerStandard> newFolderBlockManager(Config& config, const FolderBranch& fb,
                                                                  fbmHelper& helper) {
  auto fbm = std::make_shared<folderBlockManagerStandard>(config, fb, helper);
  // Kept out of the constructor so that the loop threads see a fully built object.
  fbm->start();
  return fbm;
}

}  // namespace libtarn
