// The unflushed paths of every journaled folder, for the file system's
// status: the journal server's sum over its journals names no paths, so each
// folder's engine is asked for its own, which its journal lists.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "libtarn/journal/journal_server.h"
#include "tlf/id.h"

namespace libtarn {

class Config;

// Adds the unflushed paths of the folders `tlfIDs` to `status`, asking the
// registry's facade for their statuses ten at a time. When every folder's
// list is complete, the byte totals become the sums of the folders that
// reported a journal; when one is not, the totals stay and the paths end
// with "...". On an error `status` is left as it was.
base::Error fillInJournalStatusUnflushedPaths(const base::Context& ctx, Config& config, JournalServerStatus& status,
                                              const std::vector<tlf::ID>& tlfIDs);

}  // namespace libtarn
