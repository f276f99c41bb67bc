#include <unordered_set>

#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/dirty_file.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/ready_block.h"
#include "libtarn/blocks/block_put_state.h"

namespace libtarn {

base::Result<readiedBlockInfos> fileData::ready(const base::Context& ctx, const tlf::ID& id, BlockCache& bcache,
                                                DirtyBlockCache& dirtyBcache, BlockOps& bops,
                                                const CryptoCommon& crypto, blockPutState& bps,
                                                std::shared_ptr<FileBlock> topBlock, dirtyFile* df) {
  if (!topBlock->IsInd) return readiedBlockInfos{};
  std::vector<blockPath> paths;
  for (int64_t off = 0; off >= 0;) {
    TARN_ASSIGN_OR_RETURN(BlockAtOffset at,
                          getNextDirtyFileBlockAtOffset(ctx, topBlock, off, blockWrite, dirtyBcache));
    if (at.block == nullptr) break;
    blockPath p = std::move(at.parents);
    p.push_back({at.block, -1});
    paths.push_back(std::move(p));
    off = at.nextBlockStartOff;
  }
  if (paths.empty()) return readiedBlockInfos{};
  return readyHelper(ctx, id, bcache, bops, crypto, bps, paths, df);
}

base::Result<readiedBlockInfos> fileData::readyHelper(const base::Context& ctx, const tlf::ID& id, BlockCache& bcache,
                                                      BlockOps& bops, const CryptoCommon& crypto, blockPutState& bps,
                                                      const std::vector<blockPath>& paths, dirtyFile* df) {
  readiedBlockInfos out;
  if (paths.empty()) return out;
  const size_t depth = paths.front().size();
  for (const blockPath& p : paths) {
    if (p.size() != depth) return BadIndirectBlockError(rootBlockPointer());
  }
  // A parent shared by several paths gets its new pointer written in on the
  // first; later paths find that pointer and skip it.
  std::unordered_set<BlockPointer> newPtrs;
  const oxbeam1::BlockType bType = rootBlockPointer().GetBlockType();
  for (size_t level = depth - 1; level >= 1; --level) {
    for (const blockPath& p : paths) {
      const std::shared_ptr<FileBlock>& block = p[level].pblock;
      IndirectFilePtr& childPtr = p[level - 1].childIPtr();
      const BlockPointer oldPtr = childPtr;
      if (newPtrs.contains(oldPtr)) continue;
      TARN_ASSIGN_OR_RETURN(ReadyBlockResult readied,
                            ReadyBlock(ctx, bcache, bops, crypto, kmd_, *block, chargedTo_, bType));
      const BlockPointer& newPtr = readied.info;
      TARN_RETURN_IF_ERROR(bcache.Put(newPtr, id, block, BlockCacheLifetime::Permanent));
      std::function<base::Error()> syncedCb;
      if (level == depth - 1 && df != nullptr) syncedCb = [df, oldPtr] { return df->setBlockSynced(oldPtr); };
      bps.blockStates.push_back({newPtr, block, std::move(readied.readyBlockData), std::move(syncedCb), oldPtr});
      static_cast<BlockInfo&>(childPtr) = readied.info;
      out[readied.info] = oldPtr;
      newPtrs.insert(newPtr);
    }
  }
  return out;
}

}  // namespace libtarn
