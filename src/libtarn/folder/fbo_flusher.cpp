// The background flusher: turns dirty blocks and batched directory
// operations into revisions by syncing the folder, after one flush period or
// at once when the batch is full or the dirty-block cache demands it. It
// watches its own progress through the set of dirty files of each pass and,
// when there is none, through whether the pending operations were written out.
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Below this many passes over the same dirty files, the dirty-block cache's
// demand flushes at once.
constexpr int kForceSyncPassLimit = 10;
// From this many such passes on, each flush warns.
constexpr int kNoProgressWarnPasses = 100;
constexpr base::Duration kFlushSyncTimeout = base::kSecond * 60;

// The flusher's wake-up reasons.
enum : uint32_t {
  kSyncNeeded = 1u << 0,
  kForceSync = 1u << 1,
  kShutdown = 1u << 2,
  kFlushTimer = 1u << 3,
};

}  // namespace

int folderBranchOps::getCachedDirOpsCount(lockState* lState) { return getPendingDirOps(lState).count; }

folderBranchOps::pendingDirOps folderBranchOps::getPendingDirOps(lockState* lState) {
  mdWriterLock_.Lock(lState);
  const pendingDirOps ops{static_cast<int>(dirOps_.size()), dirOpsWrites_};
  mdWriterLock_.Unlock(lState);
  return ops;
}

void folderBranchOps::setCachedDirOpsCountForTest(int n) {
  lockState lState = makeFboLockState();
  mdWriterLock_.Lock(&lState);
  dirOps_.assign(static_cast<size_t>(n), cachedDirOp{});
  mdWriterLock_.Unlock(&lState);
}

void folderBranchOps::flushPassForTest() {
  lockState lState = makeFboLockState();
  flushPass(&lState);
}

base::Error folderBranchOps::waitForMerkleFetchesForTest(const base::Context& ctx) {
  return merkleFetches_.Wait(ctx);
}

void folderBranchOps::blockUnmergedWrites(lockState* lState) { mdWriterLock_.Lock(lState); }

void folderBranchOps::unblockUnmergedWrites(lockState* lState) {
  unlockAndSendWriteNotices(base::Context::Background(), lState);
}

bool folderBranchOps::waitForFlushSignal(lockState* lState) {
  // Writers' forced syncs are taken only while the flusher waits here.
  const base::HandOff<bool> forceSignal = forceSyncChan_->Arm();
  auto forced = flusherSignals_.OnEvent(forceSignal.Ready(), kForceSync);
  // The next wake-up among `mask`; a sync-needed signal counts once taken.
  const auto next = [this](uint32_t mask) {
    for (;;) {
      auto syncNeeded = flusherSignals_.OnEvent(syncNeededChan_.Readable(), kSyncNeeded);
      uint32_t got = flusherSignals_.Wait(mask | kSyncNeeded);
      if ((got & kSyncNeeded) && !syncNeededChan_.TryReceive()) got &= ~kSyncNeeded;
      if (got != 0) return got;
    }
  };
  const bool keepGoing = [&] {
    const uint32_t first = next(kForceSync | kShutdown);
    if (first & kShutdown) return false;
    if (first & kForceSync) return true;
    if (getCachedDirOpsCount(lState) >= config_.BGFlushDirOpBatchSize()) return true;

    flusherSignals_.Clear(kFlushTimer);
    std::unique_ptr<base::Timer> timer =
        flusherSignals_.After(*config_.Clock(), config_.BGFlushPeriod(), kFlushTimer);
    for (;;) {
      const uint32_t got = next(kForceSync | kShutdown | kFlushTimer);
      if (got & kShutdown) return false;
      if (got & (kForceSync | kFlushTimer)) break;
      if (getCachedDirOpsCount(lState) >= config_.BGFlushDirOpBatchSize()) break;
    }
    timer->Stop();
    return true;
  }();
  forceSyncChan_->Disarm();
  return keepGoing;
}

void folderBranchOps::flushPass(lockState* lState) {
  // Changes from here on signal again: this pass may miss them.
  flushSignalled_.store(false);
  std::vector<BlockRef> dirtyFiles = blocks_ ? blocks_->GetDirtyFileBlockRefs(lState) : std::vector<BlockRef>{};
  const pendingDirOps ops = getPendingDirOps(lState);
  const int numDirOps = ops.count;
  if (dirtyFiles.empty() && numDirOps == 0) {
    sameDirtyFileCount_ = 0;
    return;
  }
  std::unordered_set<BlockRef> current(dirtyFiles.begin(), dirtyFiles.end());
  // With no dirty file a pass has only directory operations to flush: once
  // the ones before it were written out, it repeats nothing, however many
  // passes a long run of removals keeps busy.
  const bool opsWritten = current.empty() && ops.writes != prevDirOpsWrites_;
  const bool repeat = prevDirtyFiles_ && *prevDirtyFiles_ == current && !opsWritten;
  sameDirtyFileCount_ = repeat ? sameDirtyFileCount_ + 1 : 0;

  // The flush owns copies: a shutdown ends the wait for it, not the flush,
  // which the stop waits for as for any detached write.
  const int sameCount = sameDirtyFileCount_;
  (void)runUnlessShutdown([this, dirtyFiles, numDirOps, sameCount,
                           counted = countDetachedWrite()](const base::Context& ctx) {
    log_->CDebugf(ctx, "Background sync triggered: %d dirty files, %d dir ops in batch", dirtyFiles.size(),
                  numDirOps);
    if (sameCount >= kNoProgressWarnPasses) {
      log_->CWarningf(ctx, "Making no Sync progress on dirty files after %d attempts: %v", sameCount, dirtyFiles);
    }
    auto [syncCtx, cancel] = ctx.WithTimeout(kFlushSyncTimeout, *config_.Clock());
    base::Error err = background_.syncAll(syncCtx, folderBranch_);
    cancel();
    if (err) log_->CWarningf(ctx, "Couldn't sync all: %+v", err);
    return base::Error();
  });  // the flush reports its own failure
  prevDirtyFiles_ = std::move(current);
  prevDirOpsWrites_ = ops.writes;
}

void folderBranchOps::backgroundFlusher() {
  lockState lState = makeFboLockState();
  auto shutdown = flusherSignals_.OnEvent(shutdownChan_, kShutdown);
  // After a shutdown, a pass that need not wait would run again at once.
  while (!shutdownChan_.IsSet()) {
    const std::shared_ptr<DirtyBlockCache> dirtyCache = config_.DirtyBlockCache();
    const bool forced = sameDirtyFileCount_ < kForceSyncPassLimit && dirtyCache &&
                        dirtyCache->ShouldForceSync(folderBranch_.Tlf) && blocks_ &&
                        blocks_->GetState(&lState) == dirtyState;
    const bool batchFull = !forced && getCachedDirOpsCount(&lState) >= config_.BGFlushDirOpBatchSize();
    if (!forced && !batchFull && !waitForFlushSignal(&lState)) return;
    flushPass(&lState);
  }
}

}  // namespace libtarn
