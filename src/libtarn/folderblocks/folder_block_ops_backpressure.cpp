// Write backpressure: a writer waits, holding no lock, until the dirty block
// cache answers it, its context ends or a sync of its file fails.
#include "base/clock.h"
#include "base/event.h"
#include "libtarn/config/config.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Short waits stay out of the log.
constexpr base::Duration kBlockedLogDelay = base::kMillisecond * 100;

// A sync that failed only because its own context ended does not fail the
// writers waiting on it.
bool isSyncContextEnd(const base::Error& err) {
  base::Error cause = base::RootCause(err);
  return base::isType<base::ContextCanceledError>(cause) || base::isType<base::DeadlineExceededError>(cause);
}

}  // namespace

base::Result<ErrListener> folderBlockOps::registerErrListener(lockState* lState, const Node& file) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  base::Result<path> p = pathFromNodeForBlockWriteLocked(lState, file);
  if (!p.ok()) return p.error();
  ErrListener listener = NewErrListener();
  getOrCreateDirtyFileLocked(lState, *p).addErrListener(listener);
  return listener;
}

base::Error folderBlockOps::maybeWaitOnDeferredWrites(const base::Context& ctx, lockState* lState, const Node& file,
                                                      const DirtyPermChan& permission) {
  // Answered already, as it mostly is: no listener to register under the
  // block lock, which a sync may hold, and no timer to arm and stop. A
  // refusal (the cache shut down) fails the write. An answered permission's
  // wait gives its answer at once.
  if (permission.IsSet()) return permission.Wait(ctx);
  base::Result<ErrListener> listener = registerErrListener(lState, file);
  if (!listener.ok()) return listener.error();

  base::Event logTime;
  std::unique_ptr<base::Timer> timer = config_.Clock()->AfterFunc(kBlockedLogDelay, [logTime] { logTime.Set(); });
  struct StopTimer {
    base::Timer& t;
    ~StopTimer() { (void)t.Stop(); }
  } stopTimer{*timer};
  const base::Event never;
  bool logUnblocked = false;
  for (;;) {
    const base::Event errReady = (*listener)->Readable();
    const base::Event& logEvent = logUnblocked ? never : logTime;
    const int which = base::WaitAny({&permission.Ready(), &ctx.Done(), &errReady, &logEvent});
    if (which == 0) break;
    if (which == 1) return ctx.Err();
    if (which == 3) {
      log_->CDebugf(ctx, "Blocking a write because of a full dirty buffer");
      logUnblocked = true;
      continue;
    }
    std::optional<base::Error> err = (*listener)->TryReceive();
    if (!err || !*err) continue;
    if (!isSyncContextEnd(*err)) return *err;
    log_->CDebugf(ctx, "Ignoring sync err: %+v", *err);
    listener = registerErrListener(lState, file);
    if (!listener.ok()) return listener.error();
  }
  if (logUnblocked) log_->CDebugf(ctx, "Write unblocked");
  return permission.Wait(ctx);
}

}  // namespace libtarn
