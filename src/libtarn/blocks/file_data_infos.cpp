#include <unordered_set>

#include "libtarn/blocks/file_data.h"

namespace libtarn {

base::Result<std::vector<BlockInfo>> fileData::getIndirectFileBlockInfosWithTopBlock(
    const base::Context& ctx, std::shared_ptr<FileBlock> topBlock) {
  std::vector<BlockInfo> out;
  if (!topBlock->IsInd) return out;
  TARN_ASSIGN_OR_RETURN(std::vector<blockPath> paths, getIndirectBlocksForOffsetRange(ctx, topBlock, 0, -1));
  std::unordered_set<BlockPointer> seen;
  for (const blockPath& p : paths) {
    for (const parentBlockAndChildIndex& step : p) {
      for (const IndirectFilePtr& iptr : step.pblock->IPtrs) {
        if (!seen.insert(iptr).second) break;
        out.push_back(iptr);
      }
    }
  }
  return out;
}

base::Result<std::vector<BlockInfo>> fileData::getIndirectFileBlockInfos(const base::Context& ctx) {
  const BlockPointer& root = rootBlockPointer();
  if (root.DirectType == BlockDirectType::Direct) return std::vector<BlockInfo>{};
  TARN_ASSIGN_OR_RETURN(FetchedFileBlock top, fetch(ctx, root, blockRead));
  return getIndirectFileBlockInfosWithTopBlock(ctx, top.block);
}

base::Result<std::unordered_set<BlockPointer>> fileData::findIPtrsAndClearSize(
    const base::Context& ctx, std::shared_ptr<FileBlock> topBlock, const std::unordered_set<BlockPointer>& ptrs) {
  std::unordered_set<BlockPointer> found;
  if (!topBlock->IsInd || ptrs.empty()) return found;
  TARN_ASSIGN_OR_RETURN(std::vector<blockPath> paths, getIndirectBlocksForOffsetRange(ctx, topBlock, 0, -1));
  std::unordered_set<BlockPointer> examined;
  for (const blockPath& p : paths) {
    BlockPointer curr = rootBlockPointer();
    for (size_t j = 0; j < p.size(); ++j) {
      if (examined.insert(curr).second) {
        const std::vector<IndirectFilePtr>& iptrs = p[j].pblock->IPtrs;
        for (size_t k = 0; k < iptrs.size(); ++k) {
          if (!ptrs.contains(iptrs[k])) continue;
          // The path again, fetched for writing, down to the match.
          blockPath fresh;
          TARN_ASSIGN_OR_RETURN(FetchedFileBlock b, fetch(ctx, rootBlockPointer(), blockWrite));
          for (size_t i = 0; i <= j; ++i) {
            if (!b.block->IsInd) return BadIndirectBlockError(rootBlockPointer());
            const int index = i < j ? p[i].childIndex : static_cast<int>(k);
            if (static_cast<size_t>(index) >= b.block->IPtrs.size()) return BadIndirectBlockError(curr);
            fresh.push_back({b.block, index});
            if (i < j) {
              TARN_ASSIGN_OR_RETURN(b, fetch(ctx, b.block->IPtrs[static_cast<size_t>(index)], blockWrite));
            }
          }
          MarkDirtyResult unused;
          TARN_RETURN_IF_ERROR(markParentsDirty(ctx, fresh, unused));
          found.insert(iptrs[k]);
          if (found.size() == ptrs.size()) return found;
        }
      }
      curr = p[j].childIPtr();
    }
  }
  return found;
}

}  // namespace libtarn
