// Folding one batch of revisions into a stored edit history: files removed
// drop their older edits, renamed files carry theirs to the new path, and a
// new edit of a file replaces every older one. Also the file notifications
// the batch makes for the local service.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/edithistory/edit_counts.h"
#include "protocol/oxbeam1/tarn.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

// Updates `edits` (a copy of the stored history) with the batch's `counts`;
// the notifications to send, in order: the deletions, then the renames, then
// the new edits. On an error `edits` is unchanged.
base::Result<std::vector<oxbeam1::FSNotification>> foldBatch(const base::Context& ctx, logger::Logger& log,
                                                             const editCounts& counts, TlfWriterEdits& edits);

}  // namespace libtarn
