// The update task: registers with the metadata server for revisions newer
// than the latest merged one, waits for the signal, brings the engine up to
// date, and registers again; failures are retried with a back-off that never
// gives up.
#include <memory>
#include <mutex>

#include "backoff/backoff.h"
#include "backoff/retry.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/mdserver/md_server.h"
#include "logger/logger.h"
#include "rpc/connection.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

// A head read less recently than this does not hurry a reconnect.
constexpr base::Duration kFireNowWindow = base::kSecond * 600;
constexpr base::Duration kUpdateProcessingTimeout = base::kSecond * 60;

// The update task's wake-up reasons.
enum : uint32_t {
  kGotUpdate = 1u << 0,
  kPauseRequest = 1u << 1,
  kCtxDone = 1u << 2,
  kResumed = 1u << 3,
};

}  // namespace

void folderBranchOps::startUpdateTaskLocked() {
  // Shutdown reads the task under headLock_ once shutdownChan_ is set: a task
  // started after that read would be joined only by the destructor, while
  // the configuration it uses is being destroyed.
  if (shutdownChan_.IsSet()) return;
  // A task that ended (the folder was cleared) left its thread to join.
  if (updateTask_.joinable()) updateTask_.join();
  base::Event done;
  updateDoneChan_ = done;
  updateTask_ = std::thread([this, done] { registerAndWaitForUpdates(done); });
}

void folderBranchOps::cancelUpdates() {
  std::lock_guard lock(cancelUpdatesLock_);
  if (cancelUpdates_) cancelUpdates_();
}

std::optional<base::Event> folderBranchOps::updateDoneChanForTest() {
  lockState lState = makeFboLockState();
  headLock_.RLock(&lState);
  std::optional<base::Event> done = updateDoneChan_;
  headLock_.RUnlock(&lState);
  return done;
}

bool folderBranchOps::registerForUpdatesShouldFireNow() {
  std::lock_guard lock(muLastGetHead_);
  if (lastGetHead_ == base::Time()) return false;
  return config_.Clock()->Now() - lastGetHead_ < kFireNowWindow;
}

base::Result<base::ErrorHandOff> folderBranchOps::registerForUpdates(const base::Context& ctx) {
  lockState lState = makeFboLockState();
  const tarnmd::Revision currRev = getLatestMergedRevision(&lState);
  const bool fireNow = registerForUpdatesShouldFireNow();
  const base::Context callCtx = fireNow ? rpc::WithFireNow(ctx) : ctx;
  log_->CDebugf(ctx, "Registering for updates (curr rev = %d, fire now = %v)", currRev, fireNow);
  base::Result<base::ErrorHandOff> signal = config_.MDServer()->RegisterForUpdate(callCtx, folderBranch_.Tlf, currRev);
  deferLog_->CDebugf(ctx, "Registering for updates (curr rev = %d, fire now = %v) done: %+v", currRev, fireNow,
                     signal.ok() ? base::Error() : signal.error());
  return signal;
}

base::Error folderBranchOps::processUpdate(const base::Context& ctx, lockState* lState, base::Time lastUpdateTime,
                                           base::Time thisUpdate) {
  auto [opCtx, cancel] = ctx.WithTimeout(kUpdateProcessingTimeout, *config_.Clock());
  base::Error err = [&, &opCtx = opCtx]() -> base::Error {
    base::Result<bool> fastForwarded = background_.maybeFastForward(opCtx, lState, lastUpdateTime, thisUpdate);
    if (!fastForwarded.ok()) return fastForwarded.error();
    if (*fastForwarded) return {};
    base::Error applyErr = background_.getAndApplyMDUpdates(opCtx, lState);
    if (applyErr) log_->CDebugf(ctx, "Got an error while applying updates: %v", applyErr);
    return applyErr;
  }();
  cancel();
  return err;
}

base::Error folderBranchOps::waitWhilePaused(const base::Context& ctx, const base::Event& resume) {
  log_->CInfof(ctx, "Updates paused");
  auto resumed = updateSignals_.OnEvent(resume, kResumed);
  auto ctxDone = updateSignals_.OnEvent(ctx.Done(), kCtxDone);
  const uint32_t got = updateSignals_.Wait(kResumed | kCtxDone);
  if ((got & kResumed) == 0) return ctx.Err();
  log_->CInfof(ctx, "Updates unpaused");
  return {};
}

std::pair<base::Time, base::Error> folderBranchOps::waitForAndProcessUpdates(const base::Context& ctx,
                                                                             base::Time lastUpdateTime,
                                                                             const base::ErrorHandOff& updateChan) {
  log_->CDebugf(ctx, "Waiting for updates");
  lockState lState = makeFboLockState();
  std::pair<base::Time, base::Error> result = [&]() -> std::pair<base::Time, base::Error> {
    for (;;) {
      uint32_t got;
      {
        auto update = updateSignals_.OnEvent(updateChan.Ready(), kGotUpdate);
        auto ctxDone = updateSignals_.OnEvent(ctx.Done(), kCtxDone);
        got = updateSignals_.Wait(kGotUpdate | kPauseRequest | kCtxDone);
      }
      if (got & kGotUpdate) {
        // A pause asked in the same wake-up is taken at the next wait: its
        // bit is cleared with this one, and its asker waits until taken.
        if (got & kPauseRequest) updateSignals_.Set(kPauseRequest);
        base::Result<std::monostate> signal = updateChan.Take(base::Context::Background());
        base::Error updateErr = signal.ok() ? base::Error() : signal.error();
        log_->CDebugf(ctx, "Got an update: %v", updateErr);
        if (updateErr) return {base::Time(), updateErr};
        const base::Time thisUpdate = config_.Clock()->Now();
        if (base::Error err = processUpdate(ctx, &lState, lastUpdateTime, thisUpdate)) return {base::Time(), err};
        return {thisUpdate, {}};
      }
      if (got & kPauseRequest) {
        std::optional<base::Event> resume = updatePauseChan_.TryTake();
        if (!resume) continue;
        if (base::Error err = waitWhilePaused(ctx, *resume)) return {base::Time(), err};
        continue;
      }
      if (base::Error err = ctx.Err()) return {base::Time(), err};
    }
  }();
  deferLog_->CDebugf(ctx, "Waiting for updates done: %+v", result.second);
  return result;
}

base::Error folderBranchOps::registerAndWaitAttempt(const base::Context& taskCtx, base::Time& lastUpdateTime) {
  const base::Context ctx = ctxWithFBOID(taskCtx);
  base::Result<base::ErrorHandOff> updateChan = registerForUpdates(ctx);
  if (!updateChan.ok()) return taskCtx.Err() ? base::Error() : updateChan.error();

  auto [thisUpdate, err] = waitForAndProcessUpdates(ctx, lastUpdateTime, *updateChan);
  const base::Error root = base::RootCause(err);
  if (base::isType<UnmergedError>(root)) return {};
  if (base::isType<tarnmd::ServerErrorCannotReadFinalizedTLF>(root)) {
    log_->CDebugf(ctx, "Abandoning updates since we can't read the finalized metadata for this TLF: %+v", err);
    status_.setPermErr(err);
    locallyFinalizeTLF(ctx);
    cancelUpdates();
    return base::ContextCanceled();
  }
  if (base::isType<NewMetadataVersionError>(root)) {
    log_->CDebugf(ctx, "Abandoning updates since we can't read the newest metadata: %+v", err);
    status_.setPermErr(err);
    cancelUpdates();
    return base::ContextCanceled();
  }
  if (taskCtx.Err()) return {};
  if (!err) lastUpdateTime = thisUpdate;
  return err;
}

base::Error folderBranchOps::registerAndWaitLoop(const base::Context& engineCtx) {
  backoff::ExponentialBackOff policy = backoff::NewExponentialBackOff(*config_.Clock());
  policy.MaxElapsedTime = base::Duration(0);
  updatePauseChan_.SetTaker(&updateSignals_, kPauseRequest);
  base::Context taskCtx = engineCtx;
  {
    std::lock_guard lock(cancelUpdatesLock_);
    // A task of this engine that ran before ends with its registration.
    if (cancelUpdates_) cancelUpdates_();
    auto [child, cancel] = engineCtx.WithCancel();
    taskCtx = child;
    cancelUpdates_ = cancel;
  }
  base::Time lastUpdateTime;
  const auto notify = [this](const base::Error& err, base::Duration wait) {
    log_->Debug("Retrying registerForUpdates in %s due to err: %v", wait, err);
  };
  for (;;) {
    base::Error err = backoff::RetryNotifyWithContext(
        taskCtx, [&] { return registerAndWaitAttempt(taskCtx, lastUpdateTime); }, policy, notify, *config_.Clock());
    if (err) return err;
  }
}

void folderBranchOps::registerAndWaitForUpdates(base::Event updateDone) {
  base::Event innerDone;
  // A task started once the engine stopped never runs its loop: nothing is
  // left to wait for then, or the engine's end would wait for ever.
  struct loopStart {
    std::mutex mu;
    bool begun = false;
    bool abandoned = false;
  };
  auto start = std::make_shared<loopStart>();
  base::Error err = runUnlessShutdown([this, innerDone, start](const base::Context& ctx) -> base::Error {
    {
      std::lock_guard lock(start->mu);
      if (start->abandoned) return ShutdownHappenedError();
      start->begun = true;
    }
    base::Error loopErr = registerAndWaitLoop(ctx);
    innerDone.Set();
    return loopErr;
  });
  bool begun = false;
  {
    std::lock_guard lock(start->mu);
    begun = start->begun;
    start->abandoned = !begun;
  }
  // The engine's shutdown ends the task as a cancel does: only another
  // error is unexpected.
  if (err && !base::isType<base::ContextCanceledError>(err) && !base::isType<ShutdownHappenedError>(err)) {
    log_->CWarningf(base::Context::Background(), "registerAndWaitForUpdates failed unexpectedly with an error: %v",
                    err);
  }
  // Nothing is processed once the done signal is seen.
  if (begun) (void)innerDone.Wait(base::Context::Background());
  updateDone.Set();
}

}  // namespace libtarn
