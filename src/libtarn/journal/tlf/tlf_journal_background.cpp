// The background task of a folder journal: it waits for work signals, runs
// one flush at a time in a task it can cancel (on a pool the journals share,
// so a flush makes no thread of its own), retries failed flushes with a
// back-off that never gives up, and can be paused and resumed.
#include <memory>
#include <mutex>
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

// The loop's state between signals: what it is doing (waiting for work,
// waiting for a flush, paused), the running flush and the retry timer.
class tlfJournal::backgroundLoop {
 public:
  backgroundLoop(tlfJournal& j, TLFJournalBackgroundWorkStatus bws, std::unique_ptr<backoff::BackOff> bo)
      : j_(j), bws_(bws), bo_(std::move(bo)), clock_(j.clock_) {
    retry_->journal = &j;
  }

  // One wait for whatever the current state waits for; false once the loop
  // is to end.
  bool step(const base::Context& ctx) {
    if (bws_ == TLFJournalBackgroundWorkEnabled) return task_ ? waitForFlush(ctx) : waitForWork(ctx);
    if (bws_ == TLFJournalBackgroundWorkPaused) return waitForResume(ctx);
    j_.log_->CErrorf(ctx, "Unknown TLFJournalBackgroundStatus %s", String(bws_));
    return false;
  }

  // A timer firing late finds the loop gone and does nothing.
  ~backgroundLoop() {
    retry_->close();
    if (retryTimer_) retryTimer_->Stop();
  }
  backgroundLoop(const backgroundLoop&) = delete;
  backgroundLoop& operator=(const backgroundLoop&) = delete;

  // The loop ends: a running flush is stopped first.
  void end() {
    if (task_) stopFlush();
  }

 private:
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

  bool waitForWork(const base::Context& ctx) {
    if (j_.bwDelegate_) j_.bwDelegate_->OnNewState(ctx, bwIdle);
    j_.log_->CDebugf(ctx, "Waiting for the work signal for %s", j_.tlfID_);
    switch (base::WaitAny({j_.hasWorkCh_.Readable(), j_.needPauseCh_.Readable(), j_.needShutdownCh_.Readable()})) {
      case 0:
        // A pause asked for before the work was taken wins: the work's
        // signal waits in its channel for the resume.
        if (takePause(ctx) || !j_.hasWorkCh_.TryReceive()) return true;
        j_.log_->CDebugf(ctx, "Got work signal for %s", j_.tlfID_);
        if (retryTimer_) {
          retryTimer_->Stop();
          retryTimer_.reset();
        }
        task_ = j_.doBackgroundWork(ctx);
        return true;
      case 1:
        takePause(ctx);
        return true;
      default:
        return !takeShutdown(ctx);
    }
  }

  bool waitForFlush(const base::Context& ctx) {
    if (j_.bwDelegate_) j_.bwDelegate_->OnNewState(ctx, bwBusy);
    j_.log_->CDebugf(ctx, "Waiting for background work to be done for %s", j_.tlfID_);
    switch (base::WaitAny({task_->done, j_.needPauseCh_.Readable(), j_.needShutdownCh_.Readable()})) {
      case 0:
        flushEnded(ctx);
        return true;
      case 1:
        if (takePause(ctx)) stopFlush();
        return true;
      default:
        if (!takeShutdown(ctx)) return true;
        stopFlush();
        return false;
    }
  }

  bool waitForResume(const base::Context& ctx) {
    if (j_.bwDelegate_) j_.bwDelegate_->OnNewState(ctx, bwPaused);
    j_.log_->CDebugf(ctx, "Waiting to resume background work for %s", j_.tlfID_);
    switch (base::WaitAny({j_.needResumeCh_.Readable(), j_.needShutdownCh_.Readable()})) {
      case 0:
        if (!j_.needResumeCh_.TryReceive()) return true;
        j_.log_->CDebugf(ctx, "Got resume signal for %s", j_.tlfID_);
        bws_ = TLFJournalBackgroundWorkEnabled;
        return true;
      default:
        return !takeShutdown(ctx);
    }
  }

  // A flush ended by itself: damage pauses the journal, another failure
  // retries it after a back-off, success resets the back-off.
  void flushEnded(const base::Context& ctx) {
    if (retryTimer_) base::Fatal("Unexpected non-nil retryTimer");
    base::Error err = task_->finish();
    if (base::causeIs<journalDamagedError>(err)) {
      // No retry mends it: the journal waits, paused, at the damage.
      j_.log_->CErrorf(ctx, "Background work for %s stops at damage: %+v", j_.tlfID_, err);
      j_.pause(tlfJournalPauseDamage);
    } else if (err) {
      j_.log_->CWarningf(ctx, "Background work error for %s: %+v", j_.tlfID_, err);
      const base::Duration next = bo_->NextBackOff();
      if (next != backoff::kStop) {
        j_.log_->CWarningf(ctx, "Retrying in %s", next);
        retryTimer_ = clock_->AfterFunc(next, [retry = retry_] { retry->fire(); });
      }
    } else {
      bo_->Reset();
    }
    task_->cancel();
    task_.reset();
  }

  void stopFlush() {
    task_->cancel();
    (void)task_->finish();
    task_.reset();
  }

  // A queued pause or shutdown, taken; false when another took it first.
  bool takePause(const base::Context& ctx) {
    if (!j_.needPauseCh_.TryReceive()) return false;
    j_.log_->CDebugf(ctx, "Got pause signal for %s", j_.tlfID_);
    bws_ = TLFJournalBackgroundWorkPaused;
    return true;
  }
  bool takeShutdown(const base::Context& ctx) {
    if (!j_.needShutdownCh_.TryReceive()) return false;
    j_.log_->CDebugf(ctx, "Got shutdown signal for %s", j_.tlfID_);
    return true;
  }

  tlfJournal& j_;
  TLFJournalBackgroundWorkStatus bws_;
  std::unique_ptr<backoff::BackOff> bo_;
  const std::shared_ptr<base::Clock> clock_;
  std::shared_ptr<flushTask> task_;
  std::shared_ptr<retrySignal> retry_ = std::make_shared<retrySignal>();
  std::unique_ptr<base::Timer> retryTimer_;
};

void tlfJournal::doBackgroundWorkLoop(TLFJournalBackgroundWorkStatus bws, std::unique_ptr<backoff::BackOff> bo) {
  const base::Context base = bwDelegate_ ? bwDelegate_->GetBackgroundContext() : base::Context::Background();
  backgroundLoop loop(*this, bws, std::move(bo));
  while (loop.step(CtxWithRandomIDReplayable(base, CtxJournalTagKey, "JID", log_.get()))) {
  }
  loop.end();
  backgroundShutdownCh_.Set();
  if (bwDelegate_) bwDelegate_->OnShutdown(base);
}

}  // namespace libtarn
