// The console interrupt (Ctrl+C, Ctrl+Break, or the console closing) as a
// queue.
#pragma once

#include <memory>

#include "base/bounded_queue.h"

namespace libtarn {

// A queue with room for one interrupt that receives every later one;
// interrupts that come while one is pending are dropped. Fails when the
// platform cannot deliver interrupts.
base::Result<std::shared_ptr<base::BoundedQueue<int>>> notifyInterrupt();

}  // namespace libtarn
