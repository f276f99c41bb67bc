/*
 * Readies single blocks into a caller's put state and keeps the block sizes that the byte
 * accounting later asks for. A block that readyLeavesAhead has already readied is taken from
 * readiedAhead_ instead of being encoded again. cachedInfos_ is reached under cacheLock_, while
 * readyBlockMultiple takes no lock for readiedAhead_.
 */
#include "libtarn/folder/folder_update_prepper.h"

#include <span>
#include <utility>

#include "base/clock.h"
#include "libtarn/blocks/ready_block.h"
#include "libtarn/config/config.h"

namespace libtarn {

folderUpdatePrepper::folderUpdatePrepper(Config& config, FolderBranch folderBranch,
                                         std::shared_ptr<fboBlockState> blocks, std::shared_ptr<logger::Logger> log)
    : config_(config), folderBranch_(std::move(folderBranch)), blocks_(std::move(blocks)), log_(std::move(log)) {}

base::Result<readiedBlock> folderUpdatePrepper::readyBlockMultiple(const base::Context& ctx, const KeyMetadata& kmd,
                                                                   const std::shared_ptr<const Block>& block,
                                                                   const oxbeam1::UserOrTeamID& chargedTo,
                                                                   blockPutState& bps, oxbeam1::BlockType bType) {
  base::Result<ReadyBlockResult> readied(ReadyBlockResult{});
  // The key is the block's address, so a result is found only for the very object readied ahead.
  // Erasing it makes it single use: a later call with the same block readies it afresh.
  if (auto ahead = readiedAhead_.find(block.get()); ahead != readiedAhead_.end()) {
    readied = std::move(ahead->second);
    readiedAhead_.erase(ahead);
  } else {
    readied = ReadyBlock(ctx, *config_.BlockCache(), *config_.BlockOps(), *config_.cryptoPure(), kmd, *block,
                         chargedTo, bType);
  }
  // A failure, fresh or kept from the earlier readying, returns here before bps gains an entry.
  TARN_ASSIGN_OR_RETURN(ReadyBlockResult r, std::move(readied));
  bps.addNewBlock(r.info, block, std::move(r.readyBlockData), nullptr);
  return readiedBlock{r.info, r.plainSize};
}

void folderUpdatePrepper::cacheBlockInfos(std::span<const BlockInfo> infos) {
  std::lock_guard lock(cacheLock_);
  if (!cachedInfos_) cachedInfos_.emplace();
  for (const BlockInfo& info : infos) (*cachedInfos_)[info] = info;
}

int64_t folderUpdatePrepper::nowUnixNano() const { return config_.Clock()->Now().UnixNano(); }

std::unordered_map<BlockPointer, BlockInfo> folderUpdatePrepper::cachedInfosForTest() {
  std::lock_guard lock(cacheLock_);
  return cachedInfos_.value_or(std::unordered_map<BlockPointer, BlockInfo>{});
}

}  // namespace libtarn
