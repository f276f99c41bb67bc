// The byte accounting of a revision prepared for several paths at once: the
// blocks its final op list references and unreferences, its counters, and
// which blocks made on the unmerged branch are deleted outright (never
// flushed) rather than unreferenced.
#pragma once

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/op.h"
#include "tarnblock/id.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class BlockServer;

struct resolutionRefs {
  BlockPointerSet refs;
  BlockPointerSet unrefs;
};

// Gathers the pointers the ops reference and unreference, dropping the refs
// of stored op changes and moving a create's unrefs to the final
// resolutionOp. Ops appended meanwhile are not visited.
resolutionRefs collectResolutionRefs(const base::Context& ctx, logger::Logger& log, opsList& ops,
                                     const crChains& unmerged);

// A squashed branch takes the unmerged head's disk usage; the difference to
// the merged head is counted as referenced or unreferenced bytes.
base::Error setSquashUsage(RootMetadata& md, const RootMetadata& unmergedHead, const RootMetadata& mergedHead);

// Takes `bytes` off the disk usage, stopping at 0 with a warning rather than
// wrapping.
void subtractDiskUsage(const base::Context& ctx, logger::Logger& log, RootMetadata& md, uint64_t bytes);

// The blocks the revision no longer uses: the IDs of those never flushed,
// which are deleted and unreferenced by no op; the flushed ones are
// unreferenced by the final resolutionOp instead.
base::Result<std::vector<tarnblock::ID>> dropDeletedRefs(const base::Context& ctx, logger::Logger& log,
                                                         opsList& ops, const resolutionRefs& refs,
                                                         const crChains& unmerged, BlockServer& bserver,
                                                         const tlf::ID& tlf);

}  // namespace libtarn
