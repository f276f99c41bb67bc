// What every background task of the engine uses: its own contexts and
// runUnlessShutdown, and the calls it makes into the engine.
#include "base/fatal.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"

namespace libtarn {

fboBackgroundCalls folderBranchOps::defaultBackgroundCalls() {
  fboBackgroundCalls calls;
  calls.maybeFastForward = [this](const base::Context& ctx, lockState* lState, base::Time lastUpdateTime,
                                  base::Time currUpdate) {
    return maybeFastForward(ctx, lState, lastUpdateTime, currUpdate);
  };
  calls.getAndApplyMDUpdates = [this](const base::Context& ctx, lockState* lState) {
    return getAndApplyMDUpdates(ctx, lState,
                                [this](const base::Context& c, lockState* l,
                                       const std::vector<ImmutableRootMetadataPtr>& mds) {
                                  return applyMDUpdates(c, l, mds);
                                });
  };
  calls.syncAll = [this](const base::Context& ctx, const FolderBranch& fb) { return SyncAll(ctx, fb); };
  return calls;
}

void folderBranchOps::setBackgroundCalls(fboBackgroundCalls calls) {
  fboBackgroundCalls defaults = defaultBackgroundCalls();
  background_.getAndApplyMDUpdates =
      calls.getAndApplyMDUpdates ? std::move(calls.getAndApplyMDUpdates) : std::move(defaults.getAndApplyMDUpdates);
  background_.maybeFastForward =
      calls.maybeFastForward ? std::move(calls.maybeFastForward) : std::move(defaults.maybeFastForward);
  background_.syncAll = calls.syncAll ? std::move(calls.syncAll) : std::move(defaults.syncAll);
}

std::pair<base::Context, base::CancelFunc> folderBranchOps::newCtxWithFBOID() {
  auto [child, cancel] = ctxWithFBOID(base::Context::Background()).WithCancel();
  base::Result<base::Context> delayed = NewContextWithCancellationDelayer(child, *config_.Clock());
  if (!delayed.ok()) base::Fatal("Couldn't make a cancellation delayer: " + delayed.error().Message());
  // The delayed context is a replay that watches `child` without holding it,
  // and a cancel function holds its scope only weakly: this one keeps `child`
  // alive, or cancelling would end nothing.
  return {*delayed, [child = child, cancel = cancel] { cancel(); }};
}

base::Error folderBranchOps::runUnlessShutdown(std::function<base::Error(const base::Context&)> fn) {
  auto [ctx, cancel] = newCtxWithFBOID();
  // One slot, so that the task finishes even when nobody takes its result.
  base::ErrorHandOff result;
  // Waited for below: at the pool's bound it runs here.
  const bool started = tasks_.SubmitOrRunHere([fn = std::move(fn), ctx = ctx, result] {
    base::Error err = fn(ctx);
    if (err) {
      (void)result.Put(std::move(err));
    } else {
      (void)result.Put(std::monostate{});
    }
  });
  base::Error err = ShutdownHappenedError();
  if (started && base::WaitAny({result.Ready(), shutdownChan_}) == 0) {
    base::Result<std::monostate> got = result.Take(base::Context::Background());
    err = got.ok() ? base::Error() : got.error();
  }
  cancel();
  return err;
}

}  // namespace libtarn
