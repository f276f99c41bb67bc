#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/file_data.h"

namespace libtarn {

base::Result<BlockAtOffset> fileData::getNextDirtyFileBlockAtOffset(const base::Context& ctx,
                                                                    std::shared_ptr<FileBlock> topBlock,
                                                                    int64_t off, blockReqType rtype,
                                                                    DirtyBlockCache& dirtyBcache) {
  const BlockPointer& root = rootBlockPointer();
  if (!dirtyBcache.IsDirty(file_.Tlf, root, file_.Branch)) return BlockAtOffset{.nextBlockStartOff = 0};
  if (!topBlock->IsInd) return BlockAtOffset{.ptr = root, .block = topBlock, .nextBlockStartOff = -1};
  bool found = false;
  TARN_ASSIGN_OR_RETURN(BlockAtOffset r, nextDirtyAtLevel(ctx, topBlock, off, rtype, dirtyBcache, {}, 0, found));
  if (!found) return BlockAtOffset{.nextBlockStartOff = 0};
  // An empty leaf counts as holding the offset: it marks a hole's edge.
  if (!r.block->Contents.empty() && off >= r.startOff + static_cast<int64_t>(r.block->Contents.size())) {
    return BlockAtOffset{.nextBlockStartOff = -1};
  }
  return r;
}

base::Result<BlockAtOffset> fileData::nextDirtyAtLevel(const base::Context& ctx, std::shared_ptr<FileBlock> pblock,
                                                       int64_t off, blockReqType rtype, DirtyBlockCache& dirtyBcache,
                                                       const blockPath& soFar, int depth, bool& found) {
  if (depth >= kMaxFileTreeDepth) return BadIndirectBlockError(rootBlockPointer());
  TARN_RETURN_IF_ERROR(CheckFetchedFileBlock(rootBlockPointer(), *pblock));
  const std::vector<IndirectFilePtr>& ptrs = pblock->IPtrs;
  const size_t n = ptrs.size();
  auto dirty = [&](size_t i) { return dirtyBcache.IsDirty(file_.Tlf, ptrs[i], file_.Branch); };
  bool checkedPrev = false;
  size_t i = 0;
  while (i < n) {
    const bool last = i + 1 == n;
    if (ptrs[i].Off < off && !last) {
      ++i;
      continue;
    }
    size_t take = n;
    bool fromPrev = false;
    if (ptrs[i].Off > off && !checkedPrev && i > 0 && dirty(i - 1)) {
      take = i - 1;
      fromPrev = true;
    }
    if (take == n) {
      if (!dirty(i)) {
        checkedPrev = true;
        ++i;
        continue;
      }
      take = i;
    }
    TARN_ASSIGN_OR_RETURN(FetchedFileBlock child, fetch(ctx, ptrs[take], rtype));
    blockPath p = soFar;
    p.push_back({pblock, static_cast<int>(take)});
    const int64_t nextOff = take + 1 < n ? ptrs[take + 1].Off : -1;
    if (!child.block->IsInd) {
      found = true;
      return BlockAtOffset{.ptr = ptrs[take], .parents = std::move(p), .block = child.block,
                           .nextBlockStartOff = nextOff, .startOff = ptrs[take].Off};
    }
    TARN_ASSIGN_OR_RETURN(BlockAtOffset below,
                          nextDirtyAtLevel(ctx, child.block, off, rtype, dirtyBcache, p, depth + 1, found));
    if (found) {
      if (below.nextBlockStartOff == -1) below.nextBlockStartOff = nextOff;
      return below;
    }
    checkedPrev = true;
    // Nothing below the neighbour: look at this pointer itself next.
    i = fromPrev ? i : take + 1;
  }
  return BlockAtOffset{};
}

}  // namespace libtarn
