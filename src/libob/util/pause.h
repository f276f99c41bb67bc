// The pause between retries of a file operation, so that tests can retry at once.
#pragma once

#include <functional>

#include "base/duration.h"

namespace libob {

using Pause = std::function<void(base::Duration)>;

// Sleeps the calling thread.
void SleepPause(base::Duration d);

}  // namespace libob
