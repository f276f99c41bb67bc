/*
 * Changes a file's length without writing data. Growing adds one empty leaf at the new size and
 * flags the top block's pointers as having holes, instead of filling the gap with bytes. Shrinking
 * trims the leaf found at the new end, then cuts away the blocks to its right, visiting a shared
 * parent's pointers through a saved copy. Both directions put changed blocks back through cacher_,
 * gather the dirty pointers and the stored versions given up, and return a directory entry with
 * the new size and EncodedSize 0.
 */
#include <algorithm>
#include <unordered_map>

#include "libtarn/blocks/dirty_file.h"
#include "libtarn/blocks/file_data.h"
#include "logger/logger.h"

namespace libtarn {

// The new leaf is appended and no shift follows, so parentBlocks has to lead to the right edge of
// the tree for the offsets to stay sorted. A direct top block becomes the first child of a new
// indirect top.
base::Result<TruncateExtendResult> fileData::truncateExtend(const base::Context& ctx, uint64_t size,
                                                            std::shared_ptr<FileBlock> topBlock,
                                                            const blockPath& parentBlocks, const DirEntry& oldDe,
                                                            dirtyFile& df) {
  const BlockPointer& root = rootBlockPointer();
  log_->CDebugf(ctx, "truncateExtend: extending file %v to size %d", root.String(), size);
  const bool wasDirect = !topBlock->IsInd;
  if (wasDirect) log_->CDebugf(ctx, "truncateExtend: making block indirect %v", root.String());
  std::shared_ptr<FileBlock> oldTop = topBlock;
  TARN_ASSIGN_OR_RETURN(NewRightBlockResult rb,
                        newRightBlock(ctx, parentBlocks, static_cast<int64_t>(size), df, DataVerHoles));
  // newRightBlock may have put a new top in place, so the steps below must use the one on its
  // path; oldTop still holds the file's earlier data.
  topBlock = rb.path.front().pblock;
  TruncateExtendResult out;
  // For an empty parent path newRightBlock reserves slot 0 of the new top but stores nothing under
  // it. Without this step the old data could not be reached.
  if (wasDirect) {
    topBlock->IPtrs[0].Holes = true;
    TARN_RETURN_IF_ERROR(cacher_(ctx, topBlock->IPtrs[0], oldTop));
    out.dirtyPtrs.push_back(topBlock->IPtrs[0]);
    log_->CDebugf(ctx, "truncateExtend: new zero data block %v", topBlock->IPtrs[0].String());
  }
  out.dirtyPtrs.insert(out.dirtyPtrs.end(), rb.dirtyPtrs.begin(), rb.dirtyPtrs.end());
  // The blocks above the new leaf are dirty now: their pointers must say so,
  // and the versions that were put are no longer referenced.
  MarkDirtyResult marked;
  base::Error markErr = markParentsDirty(ctx, rb.path, marked);
  out.unrefs = std::move(marked.unrefs);
  TARN_RETURN_IF_ERROR(markErr);
  out.newDe = oldDe;
  out.newDe.EncodedSize = 0;
  out.newDe.Size = size;
  // Comes after the new leaf's pointer was added, so that pointer gets the flag too, and before
  // the top is cached for the last time.
  for (IndirectFilePtr& p : topBlock->IPtrs) p.Holes = true;
  TARN_RETURN_IF_ERROR(cacher_(ctx, root, topBlock));
  out.dirtyPtrs.push_back(root);
  return out;
}

// The kept leaf's path is marked dirty before anything is cut: cutBlock lists as unreferenced only
// blocks that go whole, so the stored versions along the kept path have to be recorded here.
base::Result<WriteResult> fileData::truncateShrink(const base::Context& ctx, uint64_t size,
                                                   std::shared_ptr<FileBlock> topBlock, const DirEntry& oldDe) {
  const BlockPointer& root = rootBlockPointer();
  const int64_t iSize = static_cast<int64_t>(size);
  TARN_ASSIGN_OR_RETURN(BlockAtOffset at, getFileBlockAtOffset(ctx, topBlock, iSize, blockWrite));
  const int64_t oldLen = static_cast<int64_t>(at.block->Contents.size());
  // For a leaf at 100 with 50 bytes, size 120 keeps 20 bytes, while size 200, in a hole behind it,
  // keeps the full 50.
  const int64_t keep = std::clamp<int64_t>(iSize - at.startOff, 0, oldLen);
  // A fresh vector, so that the cut-off bytes are not kept alive.
  at.block->Contents = std::vector<uint8_t>(at.block->Contents.begin(), at.block->Contents.begin() + keep);

  WriteResult out;
  // A dirty leaf's old length was already counted, so going from 50 to 20 bytes gives -30; a clean
  // leaf gives 20.
  out.newlyDirtiedChildBytes = keep - (at.wasDirty ? oldLen : 0);
  MarkDirtyResult marked;
  TARN_RETURN_IF_ERROR(markParentsDirty(ctx, at.parents, marked));
  out.unrefs = std::move(marked.unrefs);
  out.dirtyPtrs.insert(marked.dirtyPtrs.begin(), marked.dirtyPtrs.end());

  // Without a following leaf the offset is not positive and there is nothing to cut.
  if (at.nextBlockStartOff > 0) TARN_RETURN_IF_ERROR(cutBlocksFrom(ctx, topBlock, at.nextBlockStartOff, out));

  if (topBlock->IsInd) {
    TARN_RETURN_IF_ERROR(cacher_(ctx, root, topBlock));
    out.dirtyPtrs.insert(root);
  }
  out.newDe = oldDe;
  out.newDe.EncodedSize = 0;
  out.newDe.Size = size;
  TARN_RETURN_IF_ERROR(cacher_(ctx, at.ptr, at.block));
  out.dirtyPtrs.insert(at.ptr);
  return out;
}

// off must be the start of the first leaf to drop, because cutPath treats the leaf at the end of a
// path as gone. The first path through a block decides where that block is cut, so the leftmost
// has to come first.
base::Error fileData::cutBlocksFrom(const base::Context& ctx, const std::shared_ptr<FileBlock>& topBlock, int64_t off,
                                    WriteResult& out) {
  TARN_ASSIGN_OR_RETURN(std::vector<blockPath> paths, getIndirectBlocksForOffsetRange(ctx, topBlock, off, -1));
  // Each block's pointers as they were before this truncate.
  std::unordered_map<BlockPointer, std::vector<IndirectFilePtr>> before;
  for (const blockPath& p : paths) TARN_RETURN_IF_ERROR(cutPath(ctx, topBlock, p, before, out));
  return {};
}

// Walks from the root to one dropped leaf and cuts a block when it is first met. Later paths use
// slots that are already gone from the block: after four pointers were cut to one, index 3 is
// still found in the saved copy.
base::Error fileData::cutPath(const base::Context& ctx, const std::shared_ptr<FileBlock>& topBlock, const blockPath& p,
                              std::unordered_map<BlockPointer, std::vector<IndirectFilePtr>>& before,
                              WriteResult& out) {
  BlockInfo parentInfo;
  static_cast<BlockPointer&>(parentInfo) = rootBlockPointer();
  bool leftEdge = true;
  for (size_t j = 0; j < p.size(); ++j) {
    const parentBlockAndChildIndex& step = p[j];
    auto seen = before.find(parentInfo);
    if (seen == before.end()) {
      TARN_ASSIGN_OR_RETURN(std::vector<IndirectFilePtr> ptrs,
                            cutBlock(ctx, topBlock, p, j, parentInfo, leftEdge, out));
      seen = before.emplace(parentInfo, std::move(ptrs)).first;
    }
    const std::vector<IndirectFilePtr>& ptrs = seen->second;
    if (static_cast<size_t>(step.childIndex) >= ptrs.size()) return BadIndirectBlockError(parentInfo);
    parentInfo = ptrs[static_cast<size_t>(step.childIndex)];
    if (j + 1 == p.size()) {
      // A size of 0 means there is no stored version to give up through this pointer.
      if (parentInfo.EncodedSize != 0) out.unrefs.push_back(parentInfo);
    } else if (step.childIndex > 0) {
      // leftEdge stays true while the walk has taken index 0 at every level above.
      leftEdge = false;
    }
  }
  return {};
}

base::Result<std::vector<IndirectFilePtr>> fileData::cutBlock(const base::Context& ctx,
                                                              const std::shared_ptr<FileBlock>& topBlock,
                                                              const blockPath& p, size_t j, const BlockInfo& parentInfo,
                                                              bool leftEdge, WriteResult& out) {
  // The walk reaches the top and the dirty copies just made through
  // the getter; the top block itself is at hand.
  std::shared_ptr<FileBlock> block = topBlock;
  if (j > 0) {
    TARN_ASSIGN_OR_RETURN(FetchedFileBlock got, fetch(ctx, parentInfo, blockWrite));
    block = got.block;
  }
  // Copied before the resize, since the caller follows the dropped pointers as well.
  std::vector<IndirectFilePtr> ptrs = block->IPtrs;
  bool keepsChildren = false;
  // With path indexes 2, 0, 3, child 2 of the top keeps children further down, so the top is cut
  // to 3 pointers. With 2, 0, 0 nothing under child 2 is kept and the top is cut to 2.
  for (size_t k = j + 1; k < p.size(); ++k) keepsChildren |= p[k].childIndex > 0;
  const size_t cut = static_cast<size_t>(p[j].childIndex) + (keepsChildren ? 1 : 0);
  // A block goes whole only when nothing below it is kept: a first
  // child that keeps children of its own keeps this block too.
  if (cut == 0 && !leftEdge) {
    // The block is neither resized nor cached here, as the cut one level up already left out its
    // pointer.
    if (parentInfo.EncodedSize != 0) out.unrefs.push_back(parentInfo);
  } else if (cut < block->IPtrs.size()) {
    block->IPtrs.resize(cut);
    TARN_RETURN_IF_ERROR(cacher_(ctx, parentInfo, block));
    out.dirtyPtrs.insert(parentInfo);
  }
  return ptrs;
}

}  // namespace libtarn
