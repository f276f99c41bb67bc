// The edits a list of revisions made, writer by writer, found through the
// op chains of the list: one edit per file written (from its last sync) or
// created empty (from its create). The chains come back too, every op with
// its final path, for the removals and renames of a batch.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/edithistory/tlf_edit_history.h"

namespace libtarn {

struct editCounts {
  TlfWriterEdits edits;
  std::unique_ptr<crChains> chains;
};

// `rmds` oldest first, never empty. Every user among the resolved writers of
// the newest revision's handle has a list, empty when it made no edit.
base::Result<editCounts> calculateEditCounts(const base::Context& ctx, const tarncodec::Codec& codec,
                                             chainsBlockState& blocks, std::shared_ptr<NodeCache> nodeCache,
                                             logger::Logger& log,
                                             const std::vector<ImmutableRootMetadataPtr>& rmds);

}  // namespace libtarn
