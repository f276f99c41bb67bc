#include <unordered_set>
#include <vector>

#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/dirty_file.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/ready_block.h"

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
    // This level's blocks, each once: paths through one parent and child
    // share the parent's slot for it.
    std::vector<const blockPath*> todo;
    // Encoding, encryption and hashing are most of a sync's work, and the
    // blocks of one level do not depend on each other.
    std::vector<const Block*> blocks;
    std::unordered_set<const IndirectFilePtr*> slots;
    for (const blockPath& p : paths) {
      const IndirectFilePtr& childPtr = p[level - 1].childIPtr();
      if (newPtrs.contains(childPtr) || !slots.insert(&childPtr).second) continue;
      todo.push_back(&p);
      blocks.push_back(p[level].pblock.get());
    }
    std::vector<base::Result<ReadyBlockResult>> readied =
        ReadyBlocks(ctx, bcache, bops, crypto, kmd_, blocks, chargedTo_, bType);
    // Recorded in path order, up to the first failure, as one by one.
    for (size_t i = 0; i < todo.size(); ++i) {
      const blockPath& p = *todo[i];
      const std::shared_ptr<FileBlock>& block = p[level].pblock;
      IndirectFilePtr& childPtr = p[level - 1].childIPtr();
      const BlockPointer oldPtr = childPtr;
      if (!readied[i].ok()) return readied[i].error();
      ReadyBlockResult& r = *readied[i];
      const BlockPointer& newPtr = r.info;
      TARN_RETURN_IF_ERROR(bcache.Put(newPtr, id, block, BlockCacheLifetime::Permanent));
      std::function<base::Error()> syncedCb;
      if (level == depth - 1 && df != nullptr) syncedCb = [df, oldPtr] { return df->setBlockSynced(oldPtr); };
      bps.blockStates.push_back({newPtr, block, std::move(r.readyBlockData), std::move(syncedCb), oldPtr});
      static_cast<BlockInfo&>(childPtr) = r.info;
      out[r.info] = oldPtr;
      newPtrs.insert(newPtr);
    }
  }
  return out;
}

}  // namespace libtarn
