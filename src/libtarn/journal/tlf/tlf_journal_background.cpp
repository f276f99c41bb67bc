// The background task of a folder journal: it waits for work signals, runs
// one flush at a time in a task it can cancel (on a pool the journals share,
// so a flush makes no thread of its own), retries failed flushes with a
// back-off that never gives up, and can be paused and resumed.
#include <utility>

#include "base/fatal.h"
#include "base/shared_pools.h"
#include "libtarn/context/request_id.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/journal/tlf/tlf_journal_repair.h"
#include "logger/logger.h"

namespace libtarn {

// One running flush: its cancel function and, once it ended, its result.
struct tlfJournal::flushTask {
  base::CancelFunc cancel;
  base::Event done;
  base::Error result;
  base::Event ended;  // the task touches the journal no more

  // Waits for the flush to end; its result.
  base::Error finish() {
    (void)ended.Wait(base::Context::Background());
    return result;
  }
};

namespace {

// A retry timer's way back into the journal; the loop closes it on its way
// out, so a timer firing late does nothing.
struct retrySignal {
  std::mutex mu;
  tlfJournal* journal = nullptr;

  void fire() {
    std::lock_guard guard(mu);
    if (journal != nullptr) journal->signalWork();
  }
  void close() {
    std::lock_guard guard(mu);
    journal = nullptr;
  }
};

// Apart from the shared executor, whose bounded threads may all wait on what
// a flush's waiter holds. One flush per journal runs at a time; flushes of
// more journals than this wait their turn.
base::Executor& FlushPool() {
  static base::Executor& pool = base::NewSharedPool(base::ExecutorOptions{.max_threads = 4});
  return pool;
}

}  // namespace

void tlfJournal::signalWork() {
  wg_.Add(1);
  if (!hasWorkCh_.TrySend(true)) wg_.Done();
}

std::shared_ptr<tlfJournal::flushTask> tlfJournal::doBackgroundWork(const base::Context& ctx) {
  auto task = std::make_shared<flushTask>();
  auto [flushCtx, cancel] = ctx.WithCancel();
  task->cancel = std::move(cancel);
  auto run = [this, task, flushCtx = std::move(flushCtx)] {
    task->result = flush(flushCtx);
    task->done.Set();
    wg_.Done();
    task->ended.Set();
  };
  // Refused only once the process's tasks stop: the flush then runs here.
  if (!FlushPool().Submit(run)) run();
  return task;
}

void tlfJournal::pause(uint32_t kind) {
  std::lock_guard guard(pauseLock_);
  const uint32_t old = pauseType_;
  pauseType_ |= kind;
  if (old != 0) return;
  wg_.Pause();
  (void)needPauseCh_.TrySend(true);
}

void tlfJournal::resume(uint32_t kind) {
  std::lock_guard guard(pauseLock_);
  pauseType_ &= ~kind;
  if (pauseType_ != 0) return;
  // A resume with nothing paused still queues its signal; the wait group's
  // resume is harmless then.
  if (needResumeCh_.TrySend(true)) wg_.Resume();
}

base::Error tlfJournal::wait(const base::Context& ctx) {
  // Once the background task ended, nothing takes the work still signalled:
  // the wait ends, with that work left, as a paused journal's does.
  auto [waitCtx, cancel] = ctx.WithCancel();
  const uint64_t onStop = backgroundShutdownCh_.OnSet(cancel);
  auto [workLeft, err] = wg_.WaitUnlessPaused(waitCtx);
  backgroundShutdownCh_.RemoveCallback(onStop);
  cancel();
  if (err && !ctx.Err() && backgroundShutdownCh_.IsSet()) {
    log_->CDebugf(ctx, "Wait completed with work left, due to stopped background work");
    return {};
  }
  if (err) return err;
  if (workLeft) log_->CDebugf(ctx, "Wait completed with work left, due to paused journal");
  return {};
}

void tlfJournal::doBackgroundWorkLoop(TLFJournalBackgroundWorkStatus bws, std::unique_ptr<backoff::BackOff> bo) {
  const base::Context base = bwDelegate_ ? bwDelegate_->GetBackgroundContext() : base::Context::Background();
  std::shared_ptr<flushTask> task;
  auto retry = std::make_shared<retrySignal>();
  retry->journal = this;
  std::unique_ptr<base::Timer> retryTimer;
  const std::shared_ptr<base::Clock> clock = config_->Clock();

  auto stopFlush = [&] {
    task->cancel();
    (void)task->finish();
    task.reset();
  };
  // A queued pause or shutdown, taken; false when another took it first.
  auto takePause = [&](const base::Context& ctx) {
    if (!needPauseCh_.TryReceive()) return false;
    log_->CDebugf(ctx, "Got pause signal for %s", tlfID_);
    bws = TLFJournalBackgroundWorkPaused;
    return true;
  };
  auto takeShutdown = [&](const base::Context& ctx) {
    if (!needShutdownCh_.TryReceive()) return false;
    log_->CDebugf(ctx, "Got shutdown signal for %s", tlfID_);
    return true;
  };
  for (bool running = true; running;) {
    const base::Context ctx = CtxWithRandomIDReplayable(base, CtxJournalTagKey, "JID", log_.get());
    if (bws == TLFJournalBackgroundWorkEnabled && !task) {
      if (bwDelegate_) bwDelegate_->OnNewState(ctx, bwIdle);
      log_->CDebugf(ctx, "Waiting for the work signal for %s", tlfID_);
      switch (base::WaitAny({hasWorkCh_.Readable(), needPauseCh_.Readable(), needShutdownCh_.Readable()})) {
        case 0:
          // A pause asked for before the work was taken wins: the work's
          // signal waits in its channel for the resume.
          if (takePause(ctx)) break;
          if (!hasWorkCh_.TryReceive()) break;
          log_->CDebugf(ctx, "Got work signal for %s", tlfID_);
          if (retryTimer) {
            retryTimer->Stop();
            retryTimer.reset();
          }
          task = doBackgroundWork(ctx);
          break;
        case 1:
          takePause(ctx);
          break;
        default:
          running = !takeShutdown(ctx);
          break;
      }
    } else if (bws == TLFJournalBackgroundWorkEnabled) {
      if (bwDelegate_) bwDelegate_->OnNewState(ctx, bwBusy);
      log_->CDebugf(ctx, "Waiting for background work to be done for %s", tlfID_);
      switch (base::WaitAny({task->done, needPauseCh_.Readable(), needShutdownCh_.Readable()})) {
        case 0: {
          if (retryTimer) base::Fatal("Unexpected non-nil retryTimer");
          base::Error err = task->finish();
          if (base::causeIs<journalDamagedError>(err)) {
            // No retry mends it: the journal waits, paused, at the damage.
            log_->CErrorf(ctx, "Background work for %s stops at damage: %+v", tlfID_, err);
            pause(tlfJournalPauseDamage);
          } else if (err) {
            log_->CWarningf(ctx, "Background work error for %s: %+v", tlfID_, err);
            const base::Duration next = bo->NextBackOff();
            if (next != backoff::kStop) {
              log_->CWarningf(ctx, "Retrying in %s", next);
              retryTimer = clock->AfterFunc(next, [retry] { retry->fire(); });
            }
          } else {
            bo->Reset();
          }
          task->cancel();
          task.reset();
          break;
        }
        case 1:
          if (takePause(ctx)) stopFlush();
          break;
        default:
          if (takeShutdown(ctx)) {
            stopFlush();
            running = false;
          }
          break;
      }
    } else if (bws == TLFJournalBackgroundWorkPaused) {
      if (bwDelegate_) bwDelegate_->OnNewState(ctx, bwPaused);
      log_->CDebugf(ctx, "Waiting to resume background work for %s", tlfID_);
      switch (base::WaitAny({needResumeCh_.Readable(), needShutdownCh_.Readable()})) {
        case 0:
          if (!needResumeCh_.TryReceive()) break;
          log_->CDebugf(ctx, "Got resume signal for %s", tlfID_);
          bws = TLFJournalBackgroundWorkEnabled;
          break;
        default:
          running = !takeShutdown(ctx);
          break;
      }
    } else {
      log_->CErrorf(ctx, "Unknown TLFJournalBackgroundStatus %s", String(bws));
      running = false;
    }
  }

  if (task) stopFlush();
  backgroundShutdownCh_.Set();
  if (bwDelegate_) bwDelegate_->OnShutdown(base);
  retry->close();
  if (retryTimer) retryTimer->Stop();
}

}  // namespace libtarn
