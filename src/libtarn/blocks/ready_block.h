// ReadyBlock: settles one plaintext block's identity for its put (a new ID,
// or the ID of an identical block the folder already has), has it encoded
// and encrypted, and builds the pointer it will be put under. It touches no
// folder state and takes no lock.
#pragma once

#include <span>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {

class Block;
class BlockCache;
class BlockOps;
class CryptoCommon;
class KeyMetadata;

struct ReadyBlockResult {
  // The new pointer, with the size of the encrypted block.
  BlockInfo info;
  int plainSize = 0;
  ReadyBlockData readyBlockData;
};

// A direct file block whose contents the clean cache knows in this folder
// keeps the known ID with a fresh reference nonce: blocks are deduplicated
// within a folder.
base::Result<ReadyBlockResult> ReadyBlock(const base::Context& ctx, BlockCache& bcache, BlockOps& bops,
                                          const CryptoCommon& crypto, const KeyMetadata& kmd, const Block& block,
                                          const oxbeam1::UserOrTeamID& chargedTo, oxbeam1::BlockType bType);

// Readies `blocks` at once, each on a task of the shared compute pool (the
// caller takes its share): the blocks must not depend on each other. Each
// result is that block's own, in the order given, so that a caller sees the
// first failure in order, not the first in time.
std::vector<base::Result<ReadyBlockResult>> ReadyBlocks(const base::Context& ctx, BlockCache& bcache, BlockOps& bops,
                                                        const CryptoCommon& crypto, const KeyMetadata& kmd,
                                                        std::span<const Block* const> blocks,
                                                        const oxbeam1::UserOrTeamID& chargedTo,
                                                        oxbeam1::BlockType bType);

// "Indirect directory blocks aren't supported yet": no operation of this
// system makes one, so one handed in is refused.
class IndirectDirBlockError : public base::ErrorBase {
 public:
  std::string Message() const override { return "Indirect directory blocks aren't supported yet"; }
};

}  // namespace libtarn
