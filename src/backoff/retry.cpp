/*
 * Funnels the shorter entry points into one loop that alternates between running the operation and
 * sleeping for the policy's wait.
 */
#include "backoff/retry.h"

namespace backoff {

base::Error Retry(const Operation& operation, BackOff& policy) {
  return RetryNotify(operation, policy, nullptr);
}

base::Error RetryNotify(const Operation& operation, BackOff& policy, const Notify& notify) {
  return RetryNotifyWithContext(base::Context::Background(), operation, policy, notify);
}

base::Error RetryNotifyWithContext(const base::Context& ctx, const Operation& operation,
                                   BackOff& policy, const Notify& notify, base::Clock& clock) {
  if (base::Error err = ctx.Err()) return err;
  // Restarts the policy's time limit, so a policy made earlier or used before gets its full
  // allowance.
  policy.Reset();
  for (;;) {
    base::Error err = operation();
    if (!err) return {};
    const base::Duration wait = policy.NextBackOff();
    if (wait == kStop) return err;
    if (notify) notify(err, wait);
    // The sleep also ends with the context, whose error then replaces the operation's.
    if (base::Error done = clock.Sleep(ctx, wait)) return done;
  }
}

}  // namespace backoff
