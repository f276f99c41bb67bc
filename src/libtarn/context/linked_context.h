// A context whose cancellation, deadline and error come from one context and
// whose values (and so its log tags) come from another. The folder engine
// builds one over the background context to finish work after a failed
// conflict resolution with the operation's tags but not its cancellation.
#pragma once

#include "base/context.h"

namespace libtarn {

inline base::Context linkedContext(const base::Context& embedded, const base::Context& linked) {
  return linked.WithCancellationOf(embedded);
}

}  // namespace libtarn
