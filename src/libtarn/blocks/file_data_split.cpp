/*
 * Walks the dirty leaves of an indirect file from left to right and moves bytes between neighbours
 * until the splitter accepts their ends. A leaf that is too long passes its tail to the right, and
 * one that is too short takes bytes from there. Either way the boundary between the two moves, so
 * the right leaf's pointer gives up its stored block, offsets are corrected up the tree and the
 * walk resumes at the new boundary. Replaced blocks gather in the caller's unrefs list.
 */
#include "libtarn/blocks/dirty_file.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/errors/errors.h"

namespace libtarn {

namespace {

// The right leaf's pointer now covers bytes that were never put under it.
void UnrefRightLeaf(const BlockAtOffset& right, std::vector<BlockInfo>& unrefs) {
  IndirectFilePtr& iptr = right.parents.back().childIPtr();
  // Copied before the size is cleared, so the list keeps the old encoded size.
  unrefs.push_back(iptr);
  iptr.EncodedSize = 0;
}

// Only a left-most child moves its parents' offsets.
void MoveStartUp(const blockPath& p, int64_t start) {
  // Climbs from the leaf's parent towards the top. With child indexes 1, 0 from the top down both
  // pointers move; with 0, 1 only the lower one does, since its block still starts at the same
  // offset.
  for (size_t i = p.size(); i-- > 0;) {
    p[i].childIPtr().Off = start;
    if (p[i].childIndex > 0) break;
  }
}

}  // namespace

base::Error fileData::split(const base::Context& ctx, const tlf::ID& /*id*/, DirtyBlockCache& dirtyBcache,
                            std::shared_ptr<FileBlock> topBlock, dirtyFile& df, std::vector<BlockInfo>& unrefs) {
  if (!topBlock->IsInd) return {};
  for (int64_t off = 0; off >= 0;) {
    TARN_ASSIGN_OR_RETURN(BlockAtOffset at,
                          getNextDirtyFileBlockAtOffset(ctx, topBlock, off, blockWrite, dirtyBcache));
    if (at.block == nullptr) break;
    off = at.nextBlockStartOff;
    const int64_t len = static_cast<int64_t>(at.block->Contents.size());
    const int64_t n = bsplit_.CheckSplit(*at.block);
    // Zero means the leaf may stay; a short last leaf also stays, having no right neighbour to
    // draw from.
    if (n == 0 || (n < 0 && at.nextBlockStartOff < 0)) continue;
    // A larger n would put the start of the tail past the end of the contents.
    if (n > len) return BadSplitError();
    if (n > 0) {
      TARN_ASSIGN_OR_RETURN(off, moveTailRight(ctx, at, n, topBlock, df, unrefs));
    } else {
      TARN_ASSIGN_OR_RETURN(off, fillFromRight(ctx, at, topBlock, unrefs));
    }
  }
  return {};
}

// With two 16-byte leaves and n = 10, the 6 bytes cut off go in front of the right leaf's 16,
// making 22, and its offset drops from 16 to 10, the returned boundary.
base::Result<int64_t> fileData::moveTailRight(const base::Context& ctx, BlockAtOffset& at, int64_t n,
                                              std::shared_ptr<FileBlock>& topBlock, dirtyFile& df,
                                              std::vector<BlockInfo>& unrefs) {
  std::vector<uint8_t>& contents = at.block->Contents;
  const int64_t oldEnd = at.startOff + static_cast<int64_t>(contents.size());
  std::vector<uint8_t> cut(contents.begin() + n, contents.end());
  contents.resize(static_cast<size_t>(n));
  TARN_RETURN_IF_ERROR(cacher_(ctx, at.ptr, at.block));
  if (at.nextBlockStartOff < 0) {
    TARN_ASSIGN_OR_RETURN(NewRightBlockResult rb, newRightBlock(ctx, at.parents, oldEnd, df, DataVerBasic));
    // Adding a leaf can replace the top block; split's variable is updated by reference so that
    // later lookups start from the new one.
    if (rb.path.front().pblock != topBlock) topBlock = rb.path.front().pblock;
  }
  TARN_ASSIGN_OR_RETURN(BlockAtOffset right, getFileBlockAtOffset(ctx, topBlock, oldEnd, blockWrite));
  if (right.parents.empty()) return BadSplitError();
  cut.insert(cut.end(), right.block->Contents.begin(), right.block->Contents.end());
  right.block->Contents = std::move(cut);
  TARN_RETURN_IF_ERROR(cacher_(ctx, right.ptr, right.block));
  const int64_t boundary = at.startOff + n;
  UnrefRightLeaf(right, unrefs);
  MoveStartUp(right.parents, boundary);
  TARN_RETURN_IF_ERROR(markParentsDirtyInto(ctx, right.parents, unrefs));
  return boundary;
}

// Leaves of 10 and 16 bytes with 6 copied become 16 and 10, with the boundary at 16. With only 6
// bytes on the right, that leaf is emptied and normally loses its pointer.
base::Result<int64_t> fileData::fillFromRight(const base::Context& ctx, BlockAtOffset& at,
                                              const std::shared_ptr<FileBlock>& topBlock,
                                              std::vector<BlockInfo>& unrefs) {
  const int64_t len = static_cast<int64_t>(at.block->Contents.size());
  TARN_ASSIGN_OR_RETURN(BlockAtOffset right, getFileBlockAtOffset(ctx, topBlock, at.nextBlockStartOff, blockWrite));
  if (right.parents.empty()) return BadSplitError();
  std::vector<uint8_t>& rc = right.block->Contents;
  const int64_t copied = bsplit_.CopyUntilSplit(*at.block, false, rc, len);
  // Checked before the erase, whose end iterator must stay within the right leaf.
  if (copied < 0 || copied > static_cast<int64_t>(rc.size())) return BadSplitError();
  rc.erase(rc.begin(), rc.begin() + copied);
  TARN_RETURN_IF_ERROR(cacher_(ctx, at.ptr, at.block));
  const int64_t boundary = at.startOff + static_cast<int64_t>(at.block->Contents.size());
  // Must precede the branch below, which may erase this pointer.
  UnrefRightLeaf(right, unrefs);
  const parentBlockAndChildIndex& parent = right.parents.back();
  if (!rc.empty() || parent.pblock->IPtrs.size() == 1) {
    // An emptied only child stays, empty: its parent needs a pointer.
    TARN_RETURN_IF_ERROR(cacher_(ctx, right.ptr, right.block));
    // An emptied leaf keeps its old offset: the boundary may be where the next leaf starts, and
    // offsets must ascend.
    if (!rc.empty()) MoveStartUp(right.parents, boundary);
    TARN_RETURN_IF_ERROR(markParentsDirtyInto(ctx, right.parents, unrefs));
  } else {
    parent.pblock->IPtrs.erase(parent.pblock->IPtrs.begin() + parent.childIndex);
    ShiftResult dirtied;
    TARN_RETURN_IF_ERROR(dirtyAncestors(ctx, right.parents, dirtied));
    unrefs.insert(unrefs.end(), dirtied.unrefs.begin(), dirtied.unrefs.end());
  }
  return boundary;
}

base::Error fileData::markParentsDirtyInto(const base::Context& ctx, const blockPath& p,
                                           std::vector<BlockInfo>& unrefs) {
  MarkDirtyResult marked;
  base::Error err = markParentsDirty(ctx, p, marked);
  // Appended before the error is returned, so blocks given up ahead of a failure are still
  // reported.
  unrefs.insert(unrefs.end(), marked.unrefs.begin(), marked.unrefs.end());
  return err;
}

}  // namespace libtarn
