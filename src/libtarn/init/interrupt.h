// The console interrupt (Ctrl+C, Ctrl+Break, or the console closing) as a
// callback.
#pragma once

#include <functional>

#include "base/error.h"

namespace libtarn {

// Calls `fn` for every interrupt from now until the process ends, on the
// thread that delivers the console's events.
// Fails when the platform cannot deliver interrupts.
base::Error callOnEveryInterrupt(std::function<void()> fn);

}  // namespace libtarn
