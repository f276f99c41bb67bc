// syncInfo: the sync bookkeeping of one file with unsynced writes, from its
// first write until its sync finishes or is cleaned up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/ops/sync_op.h"

namespace logger {
class Logger;
}
namespace tarncodec {
class Codec;
}

namespace libtarn {

class ReadOnlyRootMetadata;
class RootMetadata;

// A failed sync attempt's revision and what it put, so that blocks the final
// revision does not use can be deleted.
struct mdToCleanIfUnused {
  std::shared_ptr<const ReadOnlyRootMetadata> md;
  blockPutState bps;
};

struct syncInfo {
  // The file's entry info when the bookkeeping was made: what the next sync
  // replaces.
  BlockInfo oldInfo;
  std::shared_ptr<syncOp> op;
  std::vector<BlockInfo> unrefs;
  // Absent until the first sync attempt.
  std::optional<blockPutState> bps;
  uint64_t refBytes = 0;
  uint64_t unrefBytes = 0;
  std::vector<mdToCleanIfUnused> toCleanIfUnused;

  // The op is copied through the codec, so only its encoded fields survive.
  base::Result<std::unique_ptr<syncInfo>> DeepCopy(const tarncodec::Codec& codec) const;
  // Forgets `ptr` as both referenced and unreferenced, when the op references
  // it, and takes the reference's bytes off the revision's counts.
  void removeReplacedBlock(const base::Context& ctx, logger::Logger& log, const BlockPointer& ptr, RootMetadata& md);
};

}  // namespace libtarn
