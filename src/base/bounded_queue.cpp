/*
 * Makes the shared closed-queue error on first use and never destroys it, so references stay valid
 * during exit.
 */
#include "base/bounded_queue.h"

namespace base {

const Error& QueueClosed() {
  static const Error* err = new Error(QueueClosedError());
  return *err;
}

}  // namespace base
