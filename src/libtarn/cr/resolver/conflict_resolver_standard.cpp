/*
 * Accepts conflict inputs from callers and runs a resolution for those that bring something new.
 * Resolve cancels an outdated run and hands the input to a loop thread through a channel; the loop
 * checks it again, records it as current and submits a task to the executor. Tasks are chained by
 * events, each waiting for its predecessor's event or its own cancellation. The wait group counts
 * an input from before the send until it is ignored or its task ends, which is what Wait relies
 * on.
 */
#include "libtarn/cr/resolver/conflict_resolver_standard.h"

#include <condition_variable>
#include <optional>

#include "base/event.h"
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/request_id.h"
#include "logger/logger.h"

namespace libtarn {

// An unbuffered channel: a send waits until the loop has taken the input.
class ConflictResolverStandard::inputChannel {
 public:
  // False once the channel is closed.
  bool Send(const conflictInput& in) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !slot_ || closed_; });
    if (closed_) return false;
    slot_ = in;
    const uint64_t mine = ++sent_;
    cv_.notify_all();
    // Waits for its own ticket, not for an empty slot: once the loop takes input 1, another sender
    // may fill the slot with input 2, yet the first sender can return because taken_ is already 1.
    cv_.wait(lock, [&] { return taken_ >= mine || closed_; });
    // True even if the channel closed during the wait, because Receive still hands out a filled
    // slot after closing.
    return true;
  }
  // None once the channel is closed and drained.
  std::optional<conflictInput> Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_ || closed_; });
    if (!slot_) return std::nullopt;
    conflictInput in = *slot_;
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return in;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<conflictInput> slot_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

namespace {

std::string loggerName(const FolderBranch& fb) {
  const std::string id = fb.Tlf.String();
  const std::string branch = fb.Branch.empty() ? "" : " " + std::string(fb.Branch);
  return base::Format("CR %s%s", id.substr(0, 8), branch);
}

}  // namespace

// log_ is declared before deferLog_ and so initialized first, which the clone needs.
ConflictResolverStandard::ConflictResolverStandard(Config& config, crEngine& fbo)
    : config_(config),
      fbo_(fbo),
      log_(config.MakeLogger(loggerName(fbo.folderBranch()))),
      deferLog_(log_->CloneWithAddedDepth(1)) {}

// The order matters: closing the channel lets the loops end, and the loops must be joined before
// the executor shuts down because they submit to it.
ConflictResolverStandard::~ConflictResolverStandard() {
  stopProcessing();
  for (std::thread& loop : loops_) loop.join();
  (void)tasks_.Shutdown(base::Context::Background());
}

std::shared_ptr<ConflictResolverStandard> NewConflictResolver(Config& config, crEngine& fbo) {
  auto cr = std::make_shared<ConflictResolverStandard>(config, fbo);
  if (config.Mode() != InitMode::Minimal) {
    cr->startProcessing(BackgroundContextWithCancellationDelayer(*config.Clock()));
  }
  return cr;
}

base::Error ConflictResolverStandard::checkDone(const base::Context& ctx) { return ctx.Err(); }

bool ConflictResolverStandard::cancelExistingLocked(const conflictInput& in) {
  // With {5, 9} current, {5, 9} and {4, 9} are ignored, while {5, 10} cancels the run. currInput_
  // stays unchanged here, so the loop's second check of the same input still finds it new.
  if (in.unmerged <= currInput_.unmerged && in.merged <= currInput_.merged) return false;
  if (currCancel_) currCancel_();
  return true;
}

void ConflictResolverStandard::Resolve(const base::Context& ctx, tarnmd::Revision unmerged,
                                       tarnmd::Revision merged) {
  base::ReadGuard chanGuard(inputChanLock_);
  if (ctx.Value(CtxCRTagKey)) {
    log_->CDebugf(ctx, "Ignoring self-resolve during CR");
    return;
  }
  if (!inputChan_) return;
  const conflictInput in{unmerged, merged};
  {
    // Released before the send, as the loop needs this lock to finish an earlier input before it
    // can receive the next.
    std::lock_guard lock(inputLock_);
    (void)cancelExistingLocked(in);
  }
  // Counted before the send, because the loop may call Done before Send returns.
  resolveGroup_.Add(1);
  if (!inputChan_->Send(in)) resolveGroup_.Done();
}

base::Error ConflictResolverStandard::Wait(const base::Context& ctx) { return resolveGroup_.Wait(ctx); }

void ConflictResolverStandard::ForceCancel() {
  std::lock_guard lock(inputLock_);
  if (currCancel_) currCancel_();
}

void ConflictResolverStandard::BeginNewBranch() {
  std::lock_guard lock(inputLock_);
  // Back to zero revisions, so a new branch with lower numbers isn't taken for old input. The
  // current run is not cancelled.
  currInput_ = conflictInput{};
}

void ConflictResolverStandard::Shutdown() { stopProcessing(); }

void ConflictResolverStandard::startProcessing(const base::Context& ctx) {
  base::WriteGuard guard(inputChanLock_);
  if (inputChan_) return;
  inputChan_ = std::make_shared<inputChannel>();
  // The loop holds its own reference to the channel, so it can drain it after stopProcessing drops
  // inputChan_.
  loops_.emplace_back([this, ctx, ch = inputChan_] { processInput(ctx, ch); });
}

void ConflictResolverStandard::stopProcessing() {
  base::WriteGuard guard(inputChanLock_);
  if (!inputChan_) return;
  inputChan_->Close();
  inputChan_.reset();
}

void ConflictResolverStandard::processInput(base::Context baseCtx, std::shared_ptr<inputChannel> ch) {
  base::Event prevDone;
  // Set from the start, so the first run has no predecessor to wait for.
  prevDone.Set();
  while (std::optional<conflictInput> in = ch->Receive()) {
    base::Context runCtx = CtxWithRandomIDReplayable(baseCtx, CtxCRTagKey, "CRID", log_);
    {
      std::unique_lock lock(inputLock_);
      if (!cancelExistingLocked(*in)) {
        lock.unlock();
        log_->CDebugf(runCtx, "Ignoring uninteresting input: %v", *in);
        resolveGroup_.Done();
        continue;
      }
      log_->CDebugf(runCtx, "New conflict input %v following old input %v", *in, currInput_);
      currInput_ = *in;
      auto [cancellable, cancel] = runCtx.WithCancel();
      runCtx = cancellable;
      currCancel_ = cancel;
    }
    base::Event done;
    const bool queued = tasks_.Submit([this, runCtx, input = *in, waitFor = prevDone, done] {
      if (base::WaitAny({&waitFor, &runCtx.Done()}) == 0) {
        doResolve(runCtx, input);
      } else {
        log_->CDebugf(runCtx, "Resolution canceled before starting");
      }
      // Reached whether the run took place or was cancelled while waiting, so the next task isn't
      // left waiting.
      done.Set();
      resolveGroup_.Done();
    });
    // A refused task will never run, so its event and its count are settled here.
    if (!queued) {
      done.Set();
      resolveGroup_.Done();
    }
    prevDone = done;
  }
  {
    std::lock_guard lock(inputLock_);
    // Ends the run still in progress when input stops, so that shutdown needn't wait for it to
    // finish its work.
    if (currCancel_) currCancel_();
  }
  (void)CleanupCancellationDelayer(baseCtx);
}

}  // namespace libtarn
