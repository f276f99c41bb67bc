// The one road every metadata writer of a folder-branch takes: serialised on
// mdWriterLock, retried a bounded number of times on transient conflicts and
// block-server errors, and run on a task of its own so that a caller may stop
// waiting while the write runs on. Also the checks a new name must pass.
#include <cstdint>
#include <memory>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/context/request_id.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/fbo_detached_work.h"
#include "libtarn/folder/flusher_state.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// A write step may fail the same way a few times in a row; after this many
// retries its error stands.
constexpr int kMaxRetries = 10;

const char* const disallowedPrefixes[] = {".tarn"};

bool isRetriableError(const base::Error& err) {
  return base::isType<ExclOnUnmergedError>(err) || base::isType<UnmergedSelfConflictError>(err) ||
         isRecoverableBlockError(err);
}

// Counts one in `group` until the returned token goes, with the task that
// keeps it, whether the task ran or a stopped executor dropped it.
std::shared_ptr<void> countedIn(tarnsync::RepeatedWaitGroup& group) {
  group.Add(1);
  return std::shared_ptr<void>(nullptr, [&group](void*) { group.Done(); });
}

}  // namespace

base::Context folderBranchOps::ctxWithFBOID(const base::Context& ctx) {
  return CtxWithRandomIDReplayable(ctx, CtxFBOTagKey, "FBOID", log_);
}

std::shared_ptr<void> folderBranchOps::countDetachedWrite() { return countedIn(detachedWrites_); }

base::Error folderBranchOps::doMDWriteWithRetryUnlessCanceled(const base::Context& ctx, mdWriteFn fn) {
  return runDetachedUnlessCanceled(ctx, [this, ctx, fn = std::move(fn)] {
    lockState lState = makeFboLockState();
    return doMDWriteWithRetry(ctx, &lState, fn);
  });
}

base::Error folderBranchOps::doMDWriteWithRetry(const base::Context& ctx, lockState* lState, const mdWriteFn& fn) {
  bool holdsLock = false;
  std::optional<base::CancelFunc> cancelUnmergedCtx;
  auto onExit = [&](base::Error err) {
    if (holdsLock) {
      const BranchID bid = bid_;
      unlockAndSendWriteNotices(ctx, lState);
      maybeWaitForSquash(ctx, bid);
    }
    if (cancelUnmergedCtx) (*cancelUnmergedCtx)();
    return err;
  };
  for (int i = 0;; ++i) {
    mdWriterLock_.Lock(lState);
    holdsLock = true;
    if (base::Error ended = ctx.Err()) return onExit(std::move(ended));

    base::Error err = fn(lState);
    if (!isRetriableError(err) || i >= kMaxRetries) return onExit(std::move(err));

    log_->CDebugf(ctx, "Trying again after retriable error: %v", err);
    holdsLock = false;
    unlockAndSendWriteNotices(ctx, lState);

    if (base::isType<ExclOnUnmergedError>(err)) {
      if (base::Error waitErr = cr_->Wait(ctx)) return onExit(std::move(waitErr));
    } else if (base::isType<UnmergedSelfConflictError>(err)) {
      // The fetch must not be cut short by a caller that only wanted its
      // own write, yet must stop when that caller is gone.
      auto [newCtx, cancel] = ctxWithFBOID(base::Context::Background()).WithCancellationOf(ctx).WithCancel();
      if (cancelUnmergedCtx) (*cancelUnmergedCtx)();
      cancelUnmergedCtx = cancel;
      log_->CDebugf(ctx, "Got a revision conflict while unmerged (%v); forcing a sync", err);
      if (base::Error fetchErr = getAndApplyNewestUnmergedHead(newCtx, lState)) return onExit(std::move(fetchErr));
      cancel();
    }
  }
}

void folderBranchOps::maybeWaitForSquash(const base::Context& ctx, const BranchID& bid) {
  if (bid != PendingLocalSquashBranchID) return;
  log_->CDebugf(ctx, "Blocking until squash finishes");
  // Leave the caller a second to use its own result; without a deadline of
  // its own, give the squash ten seconds of real time.
  const std::optional<base::Time> callerDeadline = ctx.Deadline();
  const base::Time deadline =
      callerDeadline ? *callerDeadline - base::kSecond : base::SystemClock().Now() + 10 * base::kSecond;
  auto [waitCtx, cancel] = ctx.WithDeadline(deadline);
  if (base::Error err = cr_->Wait(waitCtx)) log_->CDebugf(ctx, "Error while waiting for CR: %+v", err);
  cancel();
}

void folderBranchOps::signalWrite() { signalFlusher(true); }

void folderBranchOps::signalFlusher(bool always) {
  const flusherState::askResult asked = flushState_.ask(always);
  // Ask for the merkle root now so that the coming sync finds it fresh: for
  // the first signal of a pass only, and with one fetch in flight at most, so
  // that a run of writes, each of which signals, queues no task per write.
  if (asked.woken && asked.first && !merkleFetchInFlight_.exchange(true)) {
    // On the engine's own tasks, which its destructor waits for; the fetch
    // ends early once the engine shuts down.
    // The flag clears before the count lets the engine go.
    std::shared_ptr<void> counted(nullptr, [this, count = countedIn(merkleFetches_)](void*) mutable {
      merkleFetchInFlight_.store(false);
      count.reset();
    });
    (void)tasks_.Submit([this, counted = std::move(counted)] {
      auto [ctx, cancel] = ctxWithFBOID(base::Context::Background()).WithCancel();
      const uint64_t onShutdown = shutdownChan_.OnSet(cancel);
      base::Result<oxbeam1::MerkleRootV2> root = config_.VEVUV()->GetCurrentMerkleRoot(ctx);
      if (!root.ok()) log_->CDebugf(ctx, "Couldn't fetch merkle root: %+v", root.error());
      shutdownChan_.RemoveCallback(onShutdown);
      cancel();
    });  // a refused task was dropped, and its count and flag with it
  }
  // A local write changes the unmerged changes that a running resolution
  // works on.
  cr_->ForceCancel();
}

base::Error folderBranchOps::syncDirUpdateOrSignal(const base::Context& ctx, lockState* lState) {
  const int batchSize = config_.BGFlushDirOpBatchSize();
  if (batchSize == 1) return syncDirOpsNowLocked(ctx, lState, false);
  // A flusher waiting to retry a failed sync passes at once for a removal,
  // which it must hear of even after another change's signal.
  const bool removal = !dirOps_.empty() && isRemoval(dirOps_.back());
  if (removal) flushState_.removed();
  signalFlusher((removal && flushState_.retrying()) || dirOps_.size() >= static_cast<size_t>(batchSize));
  return {};
}

base::Error folderBranchOps::syncDirOpsNowLocked(const base::Context& ctx, lockState* lState, bool excl) {
  bool written = false;
  base::Error err = syncAllLocked(ctx, lState, excl, &written);
  if (!err || !written) return err;
  log_->CWarningf(ctx, "Synced the directory operations, but a file's sync did not finish: %+v", err);
  const TlfHandle& handle = getHead(lState).first->GetTlfHandle();
  config_.Reporter()->ReportErr(ctx, handle.GetCanonicalName(), handle.Type(), ErrorModeType::WriteMode, err);
  return {};
}

base::Error folderBranchOps::notifyAndSyncOrSignal(const base::Context& ctx, lockState* lState,
                                                  const std::function<void(lockState*)>& undoFn,
                                                  const std::vector<std::shared_ptr<Node>>& nodesToDirty, OpPtr o,
                                                  const readOnlyMD& md) {
  mdWriterLock_.AssertLocked(lState);
  dirOps_.push_back(cachedDirOp{o, nodesToDirty});
  std::vector<std::shared_ptr<Node>> addedNodes;
  for (const std::shared_ptr<Node>& n : nodesToDirty) {
    if (status_.addDirtyNode(n)) addedNodes.push_back(n);
  }
  base::Error err = notifyOneOp(ctx, lState, o, md, false);
  if (!err) err = syncDirUpdateOrSignal(ctx, lState);
  if (err) {
    for (const std::shared_ptr<Node>& n : addedNodes) status_.rmDirtyNode(n);
    dirOps_.pop_back();
    if (undoFn) undoFn(lState);
  }
  return err;
}

base::Error checkDisallowedPrefixes(const std::string& name, InitMode mode) {
  if (mode == InitMode::SingleOp) return {};
  for (const char* prefix : disallowedPrefixes) {
    if (name.rfind(prefix, 0) == 0) return DisallowedPrefixError(name, prefix);
  }
  return {};
}

base::Error folderBranchOps::checkNewDirSize(const base::Context& ctx, lockState* lState,
                                             const readOnlyMD& md, const path& dirPath,
                                             const std::string& newName) {
  mdWriterLock_.AssertLocked(lState);
  uint64_t currSize = 0;
  if (dirPath.hasValidParent()) {
    TARN_ASSIGN_OR_RETURN(DirEntry de, blocks_->GetDirtyEntry(ctx, lState, md, dirPath));
    currSize = de.Size;
  } else {
    currSize = (*md)->Data().Dir.Size;
  }
  const uint64_t newSize = currSize + newName.size();
  const uint64_t maxDirBytes = config_.MaxDirBytes();
  if (newSize > maxDirBytes) return DirTooBigError(dirPath, newSize, maxDirBytes);
  return {};
}

base::Error folderBranchOps::checkForUnlinkedDir(const Node& dir) {
  if (!nodeCache_->IsUnlinked(dir)) return {};
  return base::Wrap(UnsupportedOpInUnlinkedDirError(nodeCache_->PathFromNode(dir).String()));
}

PathType folderBranchOps::PathType() const {
  switch (folderBranch_.Tlf.Type()) {
    case tlf::Type::Private:
      return libtarn::PathType::Private;
    case tlf::Type::Public:
      return libtarn::PathType::Public;
    case tlf::Type::SingleTeam:
      return libtarn::PathType::Team;
    default:
      base::Fatal(base::Format("Unknown TLF type: %s", folderBranch_.Tlf.Type()));
  }
}

base::Result<std::string> folderBranchOps::canonicalPath(const base::Context&, const Node& dir,
                                                         const std::string& name) {
  TARN_ASSIGN_OR_RETURN(path dirPath, pathFromNodeForRead(dir));
  const std::string dirText = dirPath.String();
  return BuildCanonicalPath(PathType(), {dirText, name});
}

std::vector<cachedDirOp> folderBranchOps::dirOpsForTest(lockState* lState) {
  mdWriterLock_.Lock(lState);
  std::vector<cachedDirOp> ops = dirOps_;
  mdWriterLock_.Unlock(lState);
  return ops;
}

}  // namespace libtarn
