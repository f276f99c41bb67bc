// Reference downgrades in chunks: the pointers go to the block server 20 at
// a time, with at most 100 chunks in flight. Returns once every worker has
// ended.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "tarnblock/id.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}

namespace libtarn {

class BlockOps;

inline constexpr size_t kDowngradeChunkSize = 20;
inline constexpr size_t kMaxDowngradeWorkers = 100;

// Archives, or deletes and gives the IDs whose live count reached 0 (in no
// fixed order). The first chunk that fails fails the whole downgrade; chunks
// done by then stay done.
base::Result<std::vector<tarnblock::ID>> doChunkedDowngrades(const base::Context& ctx, BlockOps& bops,
                                                             logger::Logger& log, const tlf::ID& tlf,
                                                             const std::vector<BlockPointer>& ptrs, bool archive);

inline base::Result<std::vector<tarnblock::ID>> deleteBlockRefs(const base::Context& ctx, BlockOps& bops,
                                                                logger::Logger& log, const tlf::ID& tlf,
                                                                const std::vector<BlockPointer>& ptrs) {
  return doChunkedDowngrades(ctx, bops, log, tlf, ptrs, false);
}

inline base::Error archiveBlockRefs(const base::Context& ctx, BlockOps& bops, logger::Logger& log,
                                    const tlf::ID& tlf, const std::vector<BlockPointer>& ptrs) {
  return doChunkedDowngrades(ctx, bops, log, tlf, ptrs, true).error();
}

}  // namespace libtarn
