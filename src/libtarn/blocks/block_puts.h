// The put side of a block's trip: one block to the block server with quota
// and disk-limit trouble reported to the user, and a whole batch with up to
// 100 puts in flight. Stateless; any number of tasks call these at once.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/util/trace_logger.h"
#include "protocol/oxbeam1/identifiers.h"
#include "tlf/id.h"

namespace libtarn {

class BlockCache;
class BlockServer;
class FileBlock;
class Reporter;

// Most puts of one batch in flight at once.
inline constexpr int kMaxParallelBlockPuts = 100;

// A first reference (zero nonce) stores the bytes; any other only adds the
// reference.
base::Error putBlockToServer(const base::Context& ctx, BlockServer& bserv, const tlf::ID& tlfID,
                             const BlockPointer& blockPtr, const ReadyBlockData& readyBlockData);

// A non-throttled over-quota answer counts as success after one warning to
// the user; a disk-limit timeout is reported once and returned.
base::Error PutBlockCheckLimitErrs(const base::Context& ctx, BlockServer& bserv, Reporter& reporter,
                                   const tlf::ID& tlfID, const BlockPointer& blockPtr,
                                   const ReadyBlockData& readyBlockData, const oxbeam1::CanonicalTlfName& tlfName);

// True for the server's answers that refuse a further reference to a block,
// matched by exact type.
bool isCannotReferenceError(const base::Error& err);

// Puts one block and runs its synced callback. A direct file block whose
// reference was refused is appended to `toRemove`.
base::Error doOneBlockPut(const base::Context& ctx, BlockServer& bserv, Reporter& reporter, const tlf::ID& tlfID,
                          const oxbeam1::CanonicalTlfName& tlfName, const blockState& state,
                          std::vector<const FileBlock*>& toRemove);

// Puts every block of `bps`: the first references to hashed bytes in one
// PutHashedBatch where the server takes one, the rest with up to
// kMaxParallelBlockPuts in flight. The first failure cancels the rest and
// is returned. With a refused reference, the result lists every pointer of the
// refused direct file blocks, which are also dropped from the clean cache.
base::Result<std::vector<BlockPointer>> doBlockPuts(const base::Context& ctx, BlockServer& bserv, BlockCache& bcache,
                                                    Reporter& reporter, const traceLogger& log,
                                                    const traceLogger& deferLog, const tlf::ID& tlfID,
                                                    const oxbeam1::CanonicalTlfName& tlfName,
                                                    const blockPutState& bps);

}  // namespace libtarn
