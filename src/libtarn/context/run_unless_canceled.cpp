/*
 * Hands work to the shared executor and waits for the work's result or the end of the context,
 * whichever comes first. The outcome is owned jointly by caller and task, so a task that finishes
 * late still has somewhere to write.
 */
#include "libtarn/context/run_unless_canceled.h"

#include <memory>
#include <mutex>

#include "base/event.h"
#include "libtarn/context/shared_executor.h"

namespace libtarn {
namespace {

// The single slot fn's result goes into.
struct Outcome {
  std::mutex mu;
  base::Error err;
  base::Event ready;
};

}  // namespace

base::Context WithWorkOnCallingThread(const base::Context& ctx) {
  return ctx.WithValue(kWorkOnCallingThreadKey, true);
}

// Presence alone counts; the stored bool is not looked at.
bool WorksOnCallingThread(const base::Context& ctx) { return ctx.Value(kWorkOnCallingThreadKey) != nullptr; }

base::Error runOnExecutorUnlessCanceled(const base::Context& ctx, std::function<base::Error()> fn) {
  auto outcome = std::make_shared<Outcome>();
  // The caller waits for fn, perhaps holding what the pool's tasks wait on.
  bool queued = SharedExecutor().SubmitOrRunHere([outcome, fn = std::move(fn)] {
    base::Error err = fn();
    {
      std::lock_guard lock(outcome->mu);
      outcome->err = std::move(err);
    }
    // Set after the error is stored and the lock released, so a woken caller finds the result
    // ready.
    outcome->ready.Set();
  });
  if (!queued) return base::NewError("runUnlessCanceled: the executor has shut down");
  // Index 0 is ctx.Done(), so the order of this list matters.
  if (base::WaitAny({ctx.Done(), outcome->ready}) == 0) return ctx.Err();
  std::lock_guard lock(outcome->mu);
  return outcome->err;
}

base::Error checkContext(const base::Context& ctx) {
  base::Error ended = ctx.Err();
  if (!ended) return {};
  return base::Wrap(std::move(ended));
}

}  // namespace libtarn
