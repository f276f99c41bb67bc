// A journal whose files last on the local disk when asked rather than at each
// step: its steps keep their order, which a crash of the process keeps too,
// and SyncToDisk makes everything before it outlive a power loss. A program's
// fsync ends here; the registry's journal server is found through
// GetJournalServer and answers to this as well.
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace libtarn {

class journalDiskSyncer {
 public:
  virtual ~journalDiskSyncer() = default;
  // One sync shared by the callers that come while it waits to start.
  virtual base::Error SyncToDisk(const base::Context& ctx) = 0;
};

}  // namespace libtarn
