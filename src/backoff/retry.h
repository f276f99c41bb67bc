// The retry loop: runs an operation until it succeeds, the policy gives up or
// the context ends.
#pragma once

#include <functional>

#include "backoff/backoff.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace backoff {

// An operation returns no error on success.
using Operation = std::function<base::Error()>;
// Told (the operation's error, the coming wait) before each wait.
using Notify = std::function<void(const base::Error&, base::Duration)>;

base::Error Retry(const Operation& operation, BackOff& policy);
base::Error RetryNotify(const Operation& operation, BackOff& policy, const Notify& notify);

// Returns none on success, the operation's last error when the policy gives up,
// or the context's error when it ends (also before the first run). Waits are
// measured on `clock`.
base::Error RetryNotifyWithContext(const base::Context& ctx, const Operation& operation,
                                   BackOff& policy, const Notify& notify,
                                   base::Clock& clock = base::SystemClock());

}  // namespace backoff
