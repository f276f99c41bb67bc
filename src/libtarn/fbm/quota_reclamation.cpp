// Quota reclamation: once the revisions that unreferenced blocks are old
// enough, their references are removed for good and a garbage-collection
// revision records how far the folder has been collected.
#include <algorithm>
#include <map>
#include <mutex>

#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/fbm/chunked_downgrade.h"
#include "libtarn/fbm/folder_block_manager_standard.h"
#include "libtarn/fbm/unref_pointers.h"
#include "libtarn/identify/identify.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_range.h"
#include "libtarn/md/rekey_read_error.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// A run covers at most this many revisions past the last collected one.
constexpr int64_t kMaxRevsPerRun = 100;

// A plain signed number, so that the range arithmetic below can reach 0 at the start of the
// history.
int64_t RevOf(const ImmutableRootMetadata& md) { return tarnmd::Number(md->Revision()); }

}  // namespace

// Gives each arming its own event. A timer that fires just as it is replaced sets only the old
// event, so it cannot cause an early wake-up for the new period.
void folderBlockManagerStandard::resetQRTimer(base::Duration period) {
  std::lock_guard lock(qrTimer_.mu);
  if (qrTimer_.timer) qrTimer_.timer->Stop();
  qrTimer_.timer.reset();
  qrTimer_.fired = base::Event();
  if (period <= base::Duration(0) || isShutdown()) return;
  qrTimer_.timer = clock_->AfterFunc(period, [fired = qrTimer_.fired] { fired.Set(); });
}

// Returns the event of the current arming; after a reset it has to be fetched again, since the
// earlier one is no longer set by the new timer.
base::Event folderBlockManagerStandard::qrWakeUp() {
  std::lock_guard lock(qrTimer_.mu);
  return qrTimer_.fired;
}

void folderBlockManagerStandard::forceQuotaReclamation() {
  // Counted before the send, so a caller can force a run and then wait for it. The queue holds one
  // request; when it is full the pending request serves this one as well and the count is taken
  // back.
  reclamationGroup_.Add(1);
  if (!forceReclamationChan_.TrySend(0)) reclamationGroup_.Done();
}

void folderBlockManagerStandard::reclaimQuotaInBackground() {
  resetQRTimer(config_.QuotaReclamationPeriod());
  bool periodic = true;
  const base::Event never;
  for (;;) {
    // The period is read again in each round, so turning it to zero also disarms a timer that was
    // set earlier.
    if (config_.QuotaReclamationPeriod() <= base::Duration(0)) resetQRTimer(base::Duration(0));
    // Once periodic runs have been given up, the loop waits on an event that is not set by
    // anything, while forced requests are still served.
    const base::Event wake = periodic ? qrWakeUp() : never;
    const int which = base::WaitAny({shutdownCtx_.Done(), wake, forceReclamationChan_.Readable()});
    if (which == 0 || isShutdown()) return;
    const bool timed = which == 1;
    // A timed wake-up leaves a forced request in the queue, where the next round finds it.
    if (!timed && !forceReclamationChan_.TryReceive()) continue;
    if (!beginReclamation(timed)) {
      // The fired event stays set until it is replaced, so without this reset the loop would spin
      // on the same wake-up.
      resetQRTimer(base::Duration(0));
      continue;
    }
    base::Error err = doReclamation();
    if (base::causeIs<WriteAccessError>(err) || base::causeIs<MetadataIsFinalError>(err)) {
      periodic = false;
      // doReclamation has already rearmed the timer by now, so it must be disarmed again.
      resetQRTimer(base::Duration(0));
      log_->CDebugf(base::Context::Background(), "Permanently stopping QR due to error: %+v", err);
    }
  }
}

// Checking the flag and adding the count under one lock means that no run can be counted after
// stopQuotaReclamations has set the flag and begun to wait.
bool folderBlockManagerStandard::beginReclamation(bool periodic) {
  std::lock_guard lock(reclamationStopLock_);
  if (reclamationsStopped_) {
    if (!periodic) reclamationGroup_.Done();
    return false;
  }
  if (periodic) reclamationGroup_.Add(1);
  return true;
}

// Lets a run in progress finish instead of cancelling it. The lock is released before the wait
// because the loop needs it in beginReclamation to count off a dropped request; holding it here
// would deadlock.
base::Error folderBlockManagerStandard::stopQuotaReclamations(const base::Context& ctx) {
  {
    std::lock_guard lock(reclamationStopLock_);
    reclamationsStopped_ = true;
  }
  return reclamationGroup_.Wait(ctx);
}

base::Error folderBlockManagerStandard::doReclamation() {
  // Under the shutdown's context: a run begun as shutdown took the slot
  // below empty still ends with it.
  auto [ctx, cancel] = ctxWithFBMID(shutdownCtx_).WithCancel();
  setCancel(reclamationCancelLock_, reclamationCancel_, cancel);
  const base::Duration period = config_.QuotaReclamationPeriod();

  // Wrapped in a lambda so that each early return still reaches the lines after it, which count
  // the run off, rearm the timer and empty the cancel slot.
  base::Error err = [&, &ctx = ctx]() -> base::Error {
    auto got = helper_.getMostRecentFullyMergedMD(ctx);
    if (!got.ok()) return got.error();
    std::shared_ptr<const ImmutableRootMetadata> head = got.value();
    // An empty folder has nothing to reclaim.
    if (head == nullptr) return {};
    std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
    TARN_RETURN_IF_ERROR(isReadableOrError(ctx, *vevuv, *head));
    if ((*head)->MergedStatus() != MergeStatus::Merged) {
      return base::NewError("Supposedly fully-merged MD is unexpectedly unmerged");
    }
    if ((*head)->IsFinal()) return MetadataIsFinalError();
    TARN_ASSIGN_OR_RETURN(SessionInfo session, vevuv->GetCurrentSession(ctx));
    // A user without write access could not add the garbage-collection revision. The resulting
    // error makes the loop stop its periodic runs.
    TARN_ASSIGN_OR_RETURN(bool isWriter, head->IsWriter(ctx, *vevuv, session.UID, session.VerifyingKey));
    if (!isWriter) {
      return NewWriteAccessError(&head->GetTlfHandle(), session.Name, head->GetTlfHandle().GetCanonicalPath());
    }
    if (!isQRNecessary(ctx, head.get())) return {};

    qrRun run;
    base::Error runErr = reclaimHead(ctx, *head, run);
    // Taken only after the run, which may be long and whose results are gathered in a local until
    // then. A failed run leaves the previous head and completeness as they were, but its end time
    // is still recorded if it got far enough to have one.
    std::lock_guard lock(lastQRLock_);
    if (!runErr) {
      lastQRHeadRev_ = (*head)->Revision();
      lastQROldEnoughRev_ = tarnmd::Revision(run.oldEnoughRev);
      wasLastQRComplete_ = run.complete;
    }
    if (run.endTime) lastReclamationTime_ = *run.endTime;
    return runErr;
  }();

  reclamationGroup_.Done();
  resetQRTimer(period);
  takeAndCancel(reclamationCancelLock_, reclamationCancel_);
  return err;
}

// Holds the server's truncate lock for the folder around the whole run, and releases it whether or
// not the run succeeded. A failed release is only logged, so the result stays that of the run.
base::Error folderBlockManagerStandard::reclaimHead(const base::Context& ctx, const ImmutableRootMetadata& head,
                                                    qrRun& run) {
  std::shared_ptr<MDServer> mdserver = config_.MDServer();
  TARN_ASSIGN_OR_RETURN(bool locked, mdserver->TruncateLock(ctx, id_));
  if (!locked) {
    log_->CDebugf(ctx, "Couldn't get the truncate lock");
    return base::NewError(base::Format("Couldn't get the truncate lock for folder %s", id_.String()));
  }
  base::Error err = reclaimRange(ctx, head, run);
  auto unlocked = mdserver->TruncateUnlock(ctx, id_);
  if (!unlocked.ok()) log_->CDebugf(ctx, "Couldn't release the truncate lock: %v", unlocked.error());
  if (!unlocked.ok() || !unlocked.value()) log_->CDebugf(ctx, "Couldn't unlock the truncate lock");
  return err;
}

base::Error folderBlockManagerStandard::reclaimRange(const base::Context& ctx, const ImmutableRootMetadata& head,
                                                     qrRun& run) {
  TARN_ASSIGN_OR_RETURN(auto revs, getMostRecentOldEnoughAndGCRevisions(ctx, head));
  auto [oldEnough, lastGC] = revs;
  run.oldEnoughRev = oldEnough;
  // No revision is old enough, or the last collection already covered them. No end time is set, so
  // the last reclamation time does not move.
  if (oldEnough == 0 || oldEnough <= lastGC) {
    run.complete = true;
    return {};
  }
  bool capped = false;
  // Caps the range counted from the last collection: with lastGC 40 and oldEnough 300 the
  // difference is 260, so this run goes up to revision 140 and the rest is left for later.
  if (oldEnough - lastGC > kMaxRevsPerRun) {
    oldEnough = lastGC + kMaxRevsPerRun;
    run.oldEnoughRev = oldEnough;
    capped = true;
  }

  log_->CDebugf(ctx, "Starting quota reclamation process");
  base::Error err = [&, &oldEnough = oldEnough, &lastGC = lastGC]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(unrefBlocks found, getUnreferencedBlocks(ctx, oldEnough, lastGC));
    run.complete = found.complete;
    // Even without pointers a collection revision is written, so later runs start after this range
    // instead of scanning it again.
    if (found.ptrs.empty() && !capped) {
      run.complete = true;
      return finalizeReclamation(ctx, {}, {}, found.latest);
    }
    // References are deleted before the collection is recorded. If recording fails, the next run
    // covers the same range again; in the reverse order a failed deletion would be skipped for
    // good.
    TARN_ASSIGN_OR_RETURN(auto zeroRefCounts,
                          deleteBlockRefs(ctx, *config_.BlockOps(), *log_, head->TlfID(), found.ptrs));
    return finalizeReclamation(ctx, found.ptrs, zeroRefCounts, found.latest);
  }();
  log_->CDebugf(ctx, "Ending quota reclamation process: %v", err);
  run.endTime = clock_->Now();
  return err;
}

// The comparison is strict: with a minimum age of 60 minutes at 12:00, a revision stamped 10:59
// qualifies and one stamped 11:00 does not yet.
bool folderBlockManagerStandard::isOldEnough(const ImmutableRootMetadata& rmd) {
  return rmd.LocalTimestamp() + config_.QuotaReclamationMinUnrefAge() < clock_->Now();
}

bool folderBlockManagerStandard::isQRNecessary(const base::Context& ctx, const ImmutableRootMetadata* head) {
  std::lock_guard lock(lastQRLock_);
  if (head == nullptr) return false;
  auto session = config_.VEVUV()->GetCurrentSession(ctx);
  if (!session.ok()) {
    log_->CWarningf(ctx, "Couldn't get the current session: %+v", session.error());
    return false;
  }
  // A recent head is left alone unless this device's own key wrote it, in which case its age does
  // not matter.
  if (session.value().VerifyingKey != head->LastModifyingWriterVerifyingKey() &&
      clock_->Now() - head->LocalTimestamp() < config_.QuotaReclamationMinHeadAge()) {
    return false;
  }
  const auto& ops = (*head)->Data().Changes.Ops;
  // The head is nothing but a collection that reached the revision just before it, for example
  // head 51 with LatestRev 50, so there is nothing new to collect.
  if (ops.size() == 1 && ops[0] != nullptr && ops[0]->kind() == OpKind::GC &&
      tarnmd::Number(static_cast<const GCOp&>(*ops[0]).LatestRev) == RevOf(*head) - 1) {
    return false;
  }
  if ((*head)->Revision() != lastQRHeadRev_ || !wasLastQRComplete_) return true;
  // Same head and a complete last run, so only the passing of time can bring work. If that run saw
  // head 80 but reached only 60, another starts once revision 80 itself is old enough; if it
  // reached 80, none is needed.
  if (tarnmd::Number(lastQRHeadRev_) > tarnmd::Number(lastQROldEnoughRev_)) return isOldEnough(*head);
  return false;
}

// Walks back from the head batch by batch until both values are known. Going newest first, the
// first match for each is the most recent one, and 0 marks a value not found yet.
base::Result<std::pair<int64_t, int64_t>> folderBlockManagerStandard::getMostRecentOldEnoughAndGCRevisions(
    const base::Context& ctx, const ImmutableRootMetadata& head) {
  int64_t oldEnough = 0, lastGC = 0;
  const int64_t headGC = tarnmd::Number(head->Data().LastGCRevision);
  if (headGC >= 1) {
    lastGC = headGC;
    log_->CDebugf(ctx, "Found last gc revision %d in head MD revision %d", lastGC, RevOf(head));
  }
  int64_t end = RevOf(head);
  for (;;) {
    // Both ends are inclusive, hence the +1: with a batch size of 10 and end 25 the range is 16 to
    // 25. It is clamped because revisions start at 1.
    const int64_t start = std::max<int64_t>(end - kMDBatchSize + 1, 1);
    TARN_ASSIGN_OR_RETURN(auto rmds, getMDRange(ctx, config_.MDCache().get(), config_.MDOps().get(), id_, NullBranchID,
                                                tarnmd::Revision(start), tarnmd::Revision(end), MergeStatus::Merged));
    for (auto it = rmds.rbegin(); it != rmds.rend(); ++it) {
      const ImmutableRootMetadata& rmd = **it;
      if (oldEnough == 0 && isOldEnough(rmd)) {
        log_->CDebugf(ctx, "Revision %d is older than the unref age %s", RevOf(rmd),
                      config_.QuotaReclamationMinUnrefAge());
        oldEnough = RevOf(rmd);
      }
      if (lastGC == 0) {
        const int64_t gc = tarnmd::Number(rmd->Data().LastGCRevision);
        if (gc >= 1) {
          log_->CDebugf(ctx, "Found last gc revision %d in MD revision %d", gc, RevOf(rmd));
          lastGC = gc;
        } else {
          const auto& ops = rmd->Data().Changes.Ops;
          for (auto op = ops.rbegin(); op != ops.rend(); ++op) {
            if (*op == nullptr || (*op)->kind() != OpKind::GC) continue;
            log_->CDebugf(ctx, "Found last gc op: %s", (*op)->String());
            lastGC = tarnmd::Number(static_cast<const GCOp&>(**op).LatestRev);
            break;
          }
        }
      }
      if (oldEnough != 0 && lastGC != 0) return std::pair{oldEnough, lastGC};
    }
    if (!rmds.empty()) end = RevOf(*rmds.front()) - 1;
    // A batch shorter than asked for means that there is no earlier history to read, so a value
    // still at 0 stays unset.
    if (static_cast<int64_t>(rmds.size()) < kMDBatchSize || end < 1) return std::pair{oldEnough, lastGC};
    // Reached only with oldEnough still 0, since finding both values returns above. With head 500
    // the search gives up once end drops below 400, and reclaimRange then treats the run as having
    // nothing to do.
    if (lastGC != 0 && end < RevOf(head) - kMaxRevsPerRun) {
      log_->CDebugf(ctx,
                    "Stopping QR early because we can't easily find the most recent old-enough revision "
                    "(last GC rev %d)",
                    lastGC);
      return std::pair{oldEnough, lastGC};
    }
  }
}

// Collects pointers for the revisions after earliest up to and including latest, newest first, so
// the newest revision's pointers stand at the front of the list.
base::Result<folderBlockManagerStandard::unrefBlocks> folderBlockManagerStandard::getUnreferencedBlocks(
    const base::Context& ctx, int64_t latest, int64_t earliest) {
  log_->CDebugf(ctx, "Getting unreferenced blocks between revisions %d and %d", earliest, latest);
  unrefBlocks found;
  if (latest <= earliest) {
    log_->CDebugf(ctx, "Latest rev %d is included in the previous gc op (%d)", latest, earliest);
    found.complete = true;
    log_->CDebugf(ctx, "Found %d pointers to clean between revisions %d and %d", 0, earliest, latest);
    return found;
  }
  // Where each visited revision's pointers begin.
  std::map<int64_t, size_t> startIndex;
  int64_t end = latest;
  for (;;) {
    const int64_t start = std::max<int64_t>(end - kMDBatchSize + 1, 1);
    TARN_ASSIGN_OR_RETURN(auto rmds, getMDRange(ctx, config_.MDCache().get(), config_.MDOps().get(), id_, NullBranchID,
                                                tarnmd::Revision(start), tarnmd::Revision(end), MergeStatus::Merged));
    bool reachedEarliest = false;
    for (auto it = rmds.rbegin(); it != rmds.rend(); ++it) {
      // The earliest revision was covered by the previous collection and is therefore excluded.
      if (RevOf(**it) <= earliest) {
        reachedEarliest = true;
        break;
      }
      startIndex[RevOf(**it)] = found.ptrs.size();
      std::vector<BlockPointer> ptrs = unrefPointersOf(**it, true);
      found.ptrs.insert(found.ptrs.end(), ptrs.begin(), ptrs.end());
    }
    if (!rmds.empty()) end = RevOf(*rmds.front()) - 1;
    if (reachedEarliest || static_cast<int64_t>(rmds.size()) < kMDBatchSize || end < 1) break;
  }
  found.complete = true;
  found.latest = latest;

  const size_t threshold = static_cast<size_t>(numPointersPerGCThreshold_);
  if (found.ptrs.size() > threshold) {
    // The newest revisions go to a later run: keep the oldest ones whose
    // pointers just pass the threshold.
    std::optional<int64_t> cut;
    for (const auto& [rev, index] : startIndex) {
      // Say revisions 13, 12, 11 and 10 have 60, 50, 40 and 80 pointers. They begin at 0, 60, 110
      // and 150, and the limit is 230 - 100 = 130, so the cut is 11, the lowest revision that
      // begins before it. Erasing the first 110 leaves 120 pointers, those of 10 and 11.
      if (index < found.ptrs.size() - threshold && (!cut || rev < *cut)) cut = rev;
    }
    // When the cut is the latest revision nothing can be dropped, because a revision is not split:
    // a single one with 500 pointers is taken whole.
    if (cut && *cut < latest) {
      const size_t oldCount = found.ptrs.size();
      found.ptrs.erase(found.ptrs.begin(), found.ptrs.begin() + static_cast<std::ptrdiff_t>(startIndex[*cut]));
      log_->CDebugf(ctx, "Shortening GC range from [%d:%d] to [%d:%d], reducing pointers from %d to %d", earliest,
                    latest, earliest, *cut, oldCount, found.ptrs.size());
      found.latest = *cut;
      // Makes isQRNecessary ask for another run even if the head has not changed.
      found.complete = false;
    }
  }
  log_->CDebugf(ctx, "Found %d pointers to clean between revisions %d and %d", found.ptrs.size(), earliest,
                found.latest);
  return found;
}

// Records the collection up to latest through the helper. Only the blocks left with no references
// are listed in the operation, by ID alone; ptrs serves just for the log.
base::Error folderBlockManagerStandard::finalizeReclamation(const base::Context& ctx,
                                                            const std::vector<BlockPointer>& ptrs,
                                                            const std::vector<tarnblock::ID>& zeroRefCounts,
                                                            int64_t latest) {
  auto gco = std::make_shared<GCOp>();
  gco->LatestRev = tarnmd::Revision(latest);
  for (const tarnblock::ID& id : zeroRefCounts) {
    BlockPointer ptr;
    ptr.ID = id;
    gco->AddUnrefBlock(ptr);
  }
  TARN_ASSIGN_OR_RETURN(base::Context ictx, makeExtendedIdentify(ctx, oxbeam1::TLFIdentifyBehavior::TARN_QR));
  log_->CDebugf(ictx, "Finalizing reclamation %s with %d ptrs", gco->String(), ptrs.size());
  // On the manager's own tasks, so the engine is not called after the
  // manager has gone.
  std::optional<base::Error> err =
      runOnTasksUntil([this, ictx, gco] { return helper_.finalizeGCOp(ictx, gco); }, ictx.Done());
  // Without a result, either the context ended first, and its error tells why, or the executor
  // refused the task because the manager is going away.
  if (err) return *err;
  if (base::Error ended = ictx.Err()) return ended;
  return base::NewError("shutdown received");
}

}  // namespace libtarn
