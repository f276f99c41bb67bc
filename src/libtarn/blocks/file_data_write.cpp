/*
 * Writes bytes into a file's block tree and grows the tree where leaves are lacking, at the right
 * edge or inside a hole. The write loop finds the leaf for the current offset, copies what fits,
 * and has a leaf added if bytes remain and no leaf starts where they continue. New leaves are
 * appended after existing pointers, so one meant for a hole is then shifted left until the offsets
 * are sorted. Changed blocks and their ancestors are cached again; a pointer's nonzero EncodedSize
 * is zeroed as its old version is recorded, which keeps repeated marking from listing it twice.
 * The top block stays under the root pointer even when a level is added above it.
 */
#include <algorithm>
#include <optional>

#include "base/format.h"
#include "libtarn/blocks/dirty_file.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/errors/errors.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

BlockInfo InfoOf(const IndirectFilePtr& p) { return static_cast<const BlockInfo&>(p); }

IndirectFilePtr NewIndirectPtr(const BlockPointer& ptr, int64_t off) {
  IndirectFilePtr p;
  static_cast<BlockPointer&>(p) = ptr;
  p.Off = off;
  return p;
}

// Gives -1 for a block without pointers, which is no usable child index.
int LastIndex(const FileBlock& b) { return static_cast<int>(b.IPtrs.size()) - 1; }

// Each pointer on the path starts where the first child below it does.
void FixFirstOffsets(const blockPath& p) {
  // Goes bottom up, because a change at one level can alter the first offset the level above must
  // match. If the top points to a child with offset 500 and that child now starts at 200, the
  // top's pointer becomes 200.
  for (int i = static_cast<int>(p.size()) - 2; i >= 0; --i) {
    IndirectFilePtr& iptr = p[static_cast<size_t>(i)].childIPtr();
    const int64_t first = p[static_cast<size_t>(i) + 1].pblock->IPtrs[0].Off;
    // Stopping early relies on the levels above having matched before the change.
    if (iptr.Off == first) break;
    iptr.Off = first;
  }
}

}  // namespace

// Puts a new top under the root pointer and reserves a new pointer for the old top in slot 0. The
// old top is not stored there: newRightBlock does that for an indirect file, and for a direct one
// its callers must.
base::Result<std::shared_ptr<FileBlock>> fileData::createIndirectBlock(const base::Context& ctx, dirtyFile& df,
                                                                       DataVer dver) {
  const BlockPointer& root = rootBlockPointer();
  TARN_ASSIGN_OR_RETURN(BlockPointer ptr, newPointer(dver, root.DirectType));
  auto top = NewFileBlock();
  top->IsInd = true;
  top->IPtrs.push_back(NewIndirectPtr(ptr, 0));
  log_->CDebugf(ctx, "Creating new level of indirection for file %v, new block id for old top level is %v",
                root.String(), ptr.ID.String());
  // The root pointer is about to stand for another block, so the state df holds for the old one is
  // cleared first.
  df.setBlockNotDirty(root);
  TARN_RETURN_IF_ERROR(cacher_(ctx, root, top));
  return top;
}

// Adds an empty leaf starting at off, together with the indirect blocks needed to reach it. The
// leaf goes behind the existing pointers of the lowest block with room, whatever their offsets, so
// a caller filling a hole must run shiftBlocksToFillHole on the returned path.
base::Result<NewRightBlockResult> fileData::newRightBlock(const base::Context& ctx, const blockPath& parentBlocks,
                                                          int64_t off, dirtyFile& df, DataVer dver) {
  const BlockPointer& root = rootBlockPointer();
  NewRightBlockResult out;
  blockPath path = parentBlocks;
  // Stays -1 when the path is empty or its blocks are full; the tree then gets a new top.
  int lowest = -1;
  for (int i = static_cast<int>(path.size()) - 1; i >= 0; --i) {
    if (static_cast<int>(path[static_cast<size_t>(i)].pblock->IPtrs.size()) < bsplit_.MaxPtrsPerBlock()) {
      lowest = i;
      break;
    }
  }
  if (lowest < 0) {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<FileBlock> newTop, createIndirectBlock(ctx, df, dver));
    if (!path.empty()) {
      std::shared_ptr<FileBlock> oldTop = path.front().pblock;
      // createIndirectBlock copied the root's type; the pointer has to describe the old top
      // itself. The new top is cached again by the last loop, with this change in it.
      newTop->IPtrs[0].DirectType = oldTop->IsInd ? BlockDirectType::Indirect : BlockDirectType::Direct;
      TARN_RETURN_IF_ERROR(cacher_(ctx, newTop->IPtrs[0], oldTop));
      out.dirtyPtrs.push_back(newTop->IPtrs[0]);
    }
    path.insert(path.begin(), {newTop, 0});
    lowest = 0;
  }
  log_->CDebugf(ctx, "Making new right block at off %d for file %v, lowestAncestor at level %d", off, root.String(),
                lowest);

  out.path = path;
  std::shared_ptr<FileBlock> parent = path[static_cast<size_t>(lowest)].pblock;
  // Builds downwards from the block with room. With at most 2 pointers per block, a top holding 1
  // and a child holding 2, the top gets a new indirect block and that block gets the leaf. The new
  // pointers share the same starting offset.
  for (size_t level = static_cast<size_t>(lowest); level < path.size(); ++level) {
    const bool leafLevel = level + 1 == path.size();
    TARN_ASSIGN_OR_RETURN(BlockPointer ptr,
                          newPointer(dver, leafLevel ? BlockDirectType::Direct : BlockDirectType::Indirect));
    log_->CDebugf(ctx, "New right block for file %v, level %d, ptr %v", root.String(), level, ptr.String());
    parent->IPtrs.push_back(NewIndirectPtr(ptr, off));
    // From this level down the returned path leaves the given one and follows the new blocks.
    out.path[level] = {parent, LastIndex(*parent)};
    auto child = NewFileBlock();
    child->IsInd = !leafLevel;
    TARN_RETURN_IF_ERROR(cacher_(ctx, ptr, child));
    out.dirtyPtrs.push_back(ptr);
    parent = child;
  }
  // Above the level with room the new path follows the given one: for a
  // write into a hole that is not the right edge of the tree, and the shift
  // that follows looks for its left cousins along it.
  for (size_t level = 0; level <= static_cast<size_t>(lowest); ++level) {
    const BlockPointer ptr = level == 0 ? root : static_cast<const BlockPointer&>(path[level - 1].childIPtr());
    TARN_RETURN_IF_ERROR(cacher_(ctx, ptr, path[level].pblock));
    out.dirtyPtrs.push_back(ptr);
  }
  return out;
}

// Moves the leaf at the end of newTopBlockPath left, one swap at a time, until its left neighbour
// starts before it. With offsets 0, 100, 500 and a new leaf at 200, the swap gives 0, 100, 200,
// 500 and the loop stops at 100. The number of pointers in a block does not change, so a swap
// between parents hands one leaf back in exchange.
base::Result<ShiftResult> fileData::shiftBlocksToFillHole(const base::Context& ctx, const blockPath& newTopBlockPath) {
  ShiftResult out;
  blockPath path = newTopBlockPath;
  std::shared_ptr<FileBlock> immedParent = path.back().pblock;
  int currIndex = path.back().childIndex;
  const int64_t newOff = immedParent->IPtrs[static_cast<size_t>(currIndex)].Off;
  log_->CDebugf(ctx, "Shifting block with offset %d for file %v into position", newOff, rootBlockPointer().String());

  for (;;) {
    int64_t leftOff;
    blockPath newPath;
    std::shared_ptr<FileBlock> newImmedParent;
    if (currIndex > 0) {
      leftOff = immedParent->IPtrs[static_cast<size_t>(currIndex - 1)].Off;
    } else {
      // At slot 0 the left neighbour is the last leaf of the parent to the left; without such a
      // parent the leaf is already first in the file.
      TARN_ASSIGN_OR_RETURN(std::optional<blockPath> cousin, leftCousinPath(ctx, path));
      if (!cousin) break;
      newPath = std::move(*cousin);
      newImmedParent = newPath.back().pblock;
      leftOff = newImmedParent->IPtrs.back().Off;
    }
    if (leftOff < newOff) break;
    if (currIndex > 0) {
      std::swap(immedParent->IPtrs[static_cast<size_t>(currIndex)],
                immedParent->IPtrs[static_cast<size_t>(currIndex - 1)]);
      --currIndex;
      continue;
    }

    std::swap(immedParent->IPtrs[0], newImmedParent->IPtrs.back());

    // Runs after the swap, so in a parent with a single slot this is the leaf that just moved in
    // from the cousin, not the new one.
    TARN_RETURN_IF_ERROR(dirtyLastLeaf(ctx, *immedParent, out));

    // Both sides' first offsets changed: the right side's grew, and the
    // cousin's drops when the leaf lands in its only slot. Every block on
    // either path is re-dirtied, so no change lives only in a private copy.
    FixFirstOffsets(path);
    FixFirstOffsets(newPath);
    TARN_RETURN_IF_ERROR(dirtyAncestors(ctx, path, out));
    TARN_RETURN_IF_ERROR(dirtyAncestors(ctx, newPath, out));
    // The new leaf now sits in the cousin's last slot, so the search goes on from there.
    path = std::move(newPath);
    immedParent = newImmedParent;
    currIndex = LastIndex(*immedParent);
  }
  // Moves inside one parent can bring the leaf to its front: the pointers
  // above must start where it does.
  path.back().childIndex = currIndex;
  // Needed even if no parent was crossed: with offsets 500, 200 in one block the leaf ends up in
  // slot 0, and the pointer above has to drop to 200.
  FixFirstOffsets(path);
  TARN_RETURN_IF_ERROR(dirtyAncestors(ctx, path, out));
  return out;
}

// Finds the lowest ancestor that can step one child to the left, then goes down along last
// children. Child indexes 1, 0, 0 become 0, last, last. The index in the path's last entry is not
// looked at, so the caller need not keep it current while swapping inside one parent.
base::Result<std::optional<blockPath>> fileData::leftCousinPath(const base::Context& ctx, const blockPath& path) {
  blockPath newPath = path;
  int level = -1;
  for (int i = static_cast<int>(newPath.size()) - 2; i >= 0; --i) {
    if (newPath[static_cast<size_t>(i)].childIndex > 0) {
      level = i;
      break;
    }
  }
  // Index 0 at the levels above the last block means this is the leftmost parent, so there is no
  // cousin.
  if (level < 0) return std::optional<blockPath>();
  newPath[static_cast<size_t>(level)].childIndex--;
  for (size_t i = static_cast<size_t>(level); i + 1 < newPath.size(); ++i) {
    TARN_ASSIGN_OR_RETURN(FetchedFileBlock child, fetch(ctx, newPath[i].childIPtr(), blockWrite));
    // The levels below the turn must be indirect, or LastIndex would be taken from a leaf without
    // pointers.
    if (!child.block->IsInd) return BadIndirectBlockError(newPath[i].childIPtr());
    newPath[i + 1] = {child.block, LastIndex(*child.block)};
  }
  return std::optional<blockPath>(std::move(newPath));
}

// Gives up the stored version of the leaf in the parent's last slot and caches it as dirty. The
// parent's pointer is changed in place, so the parent has to be cached afterwards, as the shift
// does through dirtyAncestors.
base::Error fileData::dirtyLastLeaf(const base::Context& ctx, FileBlock& parent, ShiftResult& out) {
  const IndirectFilePtr lastPtr = parent.IPtrs.back();
  log_->CDebugf(ctx, "Forcing %v to be dirty", lastPtr.String());
  TARN_ASSIGN_OR_RETURN(FetchedFileBlock leaf, fetch(ctx, lastPtr, blockWrite));
  TARN_RETURN_IF_ERROR(cacher_(ctx, lastPtr, leaf.block));
  out.dirtyPtrs.push_back(lastPtr);
  // Counted by the leaf's own state: a pointer of size 0 does not mean its
  // leaf is dirty, and an uncounted dirty leaf drives the count below 0
  // when it syncs.
  if (!leaf.wasDirty) out.newlyDirtiedChildBytes += static_cast<int64_t>(leaf.block->Contents.size());
  if (lastPtr.EncodedSize != 0) {
    out.unrefs.push_back(InfoOf(lastPtr));
    parent.IPtrs.back().EncodedSize = 0;
  }
  return {};
}

// Caches the blocks on p from the root down and gives up the stored versions of those below the
// root. It stops short of the leaf pointer in the last block, so unlike markParentsDirty it can be
// used while the leaf itself is unchanged.
base::Error fileData::dirtyAncestors(const base::Context& ctx, const blockPath& p, ShiftResult& out) {
  BlockPointer curr = rootBlockPointer();
  for (size_t j = 0; j < p.size(); ++j) {
    TARN_RETURN_IF_ERROR(cacher_(ctx, curr, p[j].pblock));
    out.dirtyPtrs.push_back(curr);
    if (j + 1 == p.size()) break;
    IndirectFilePtr& child = p[j].childIPtr();
    curr = child;
    if (child.EncodedSize != 0) {
      out.unrefs.push_back(InfoOf(child));
      child.EncodedSize = 0;
    }
  }
  return {};
}

// Also zeroes the pointer at the last step, which gives up the leaf's stored version, so the
// caller must be about to cache that leaf or have just done so.
base::Error fileData::markParentsDirty(const base::Context& ctx, const blockPath& parentBlocks,
                                       MarkDirtyResult& out) {
  BlockPointer curr = rootBlockPointer();
  for (const parentBlockAndChildIndex& step : parentBlocks) {
    if (base::Error err = cacher_(ctx, curr, step.pblock)) {
      // unrefs is kept on failure: those pointers already have size 0, and another walk would not
      // list them again.
      out.dirtyPtrs.clear();
      return err;
    }
    out.dirtyPtrs.push_back(curr);
    IndirectFilePtr& child = step.childIPtr();
    curr = child;
    if (child.EncodedSize != 0) {
      out.unrefs.push_back(InfoOf(child));
      child.EncodedSize = 0;
    }
  }
  return {};
}

// What one round of the write loop has to remember about its leaf. ptr is where the leaf gets
// cached, and it changes when a direct top is pushed down. madeBlock proves progress when no byte
// was copied; becameChild forces the leaf to be cached under its new pointer.
struct fileData::writePass {
  BlockPointer ptr;
  bool madeBlock = false;
  bool becameChild = false;
};

// Adds the leaf and brings this round's state in line with the changed tree: at.parents, topBlock
// and pass.ptr may all differ afterwards.
base::Error fileData::addBlockForRest(const base::Context& ctx, BlockAtOffset& at, int64_t newBlockOff,
                                      bool fillHole, std::shared_ptr<FileBlock>& topBlock, dirtyFile& df,
                                      writePass& pass, WriteResult& out) {
  if (fillHole) {
    // The shift fetches this path's blocks again for writing; cached first,
    // they come back as these very blocks, not as fresh copies that marking
    // the path dirty below would overwrite. The leaf at the hole's left edge
    // is not among them: it changes, and loses its stored block, only if
    // this pass copied into it.
    ShiftResult marked;
    base::Error err = dirtyAncestors(ctx, at.parents, marked);
    // Taken over before the error check, since the sizes of these pointers are already zeroed.
    out.unrefs.insert(out.unrefs.end(), marked.unrefs.begin(), marked.unrefs.end());
    if (err) return err;
    out.dirtyPtrs.insert(marked.dirtyPtrs.begin(), marked.dirtyPtrs.end());
  }
  const bool wasIndirect = topBlock->IsInd;
  TARN_ASSIGN_OR_RETURN(NewRightBlockResult rb, newRightBlock(ctx, at.parents, newBlockOff, df, DataVerBasic));
  pass.madeBlock = true;
  if (rb.path.front().pblock != topBlock && !at.parents.empty()) {
    // A level was added above an indirect top: this pass's path goes
    // through the new top, so that marking it dirty below caches the new
    // top under the root pointer, not the old one.
    at.parents.insert(at.parents.begin(), {rb.path.front().pblock, 0});
  }
  topBlock = rb.path.front().pblock;
  out.dirtyPtrs.insert(rb.dirtyPtrs.begin(), rb.dirtyPtrs.end());
  if (!wasIndirect && topBlock->IsInd) {
    // The old direct top is now the first child, and caching it under the root pointer would
    // overwrite the new indirect top.
    pass.ptr = topBlock->IPtrs[0];
    pass.becameChild = true;
  }
  // At the right edge the appended leaf is already in order.
  if (!fillHole) return {};
  TARN_ASSIGN_OR_RETURN(ShiftResult shifted, shiftBlocksToFillHole(ctx, rb.path));
  out.dirtyPtrs.insert(shifted.dirtyPtrs.begin(), shifted.dirtyPtrs.end());
  out.unrefs.insert(out.unrefs.end(), shifted.unrefs.begin(), shifted.unrefs.end());
  out.newlyDirtiedChildBytes += shifted.newlyDirtiedChildBytes;
  return {};
}

base::Error fileData::cachePassDirty(const base::Context& ctx, const BlockAtOffset& at, const writePass& pass,
                                     WriteResult& out) {
  MarkDirtyResult marked;
  base::Error err = markParentsDirty(ctx, at.parents, marked);
  out.unrefs.insert(out.unrefs.end(), marked.unrefs.begin(), marked.unrefs.end());
  if (err) return err;
  out.dirtyPtrs.insert(marked.dirtyPtrs.begin(), marked.dirtyPtrs.end());
  TARN_RETURN_IF_ERROR(cacher_(ctx, pass.ptr, at.block));
  out.dirtyPtrs.insert(pass.ptr);
  return {};
}

// Offers the leaf the uncopied bytes that lie before the next leaf and returns how many it took.
// Writing 50 bytes at 100 with the next leaf at 120 offers 20 at most; for a leaf starting at 80
// they go to position 20 inside it.
int64_t fileData::copyIntoLeaf(const BlockAtOffset& at, std::span<const uint8_t> data, int64_t off, int64_t nCopied) {
  const int64_t n = static_cast<int64_t>(data.size());
  const int64_t nextBlockOff = at.nextBlockStartOff;
  int64_t endOff = n;
  if (nextBlockOff > 0 && nextBlockOff - off < endOff) endOff = nextBlockOff - off;
  return bsplit_.CopyUntilSplit(
      *at.block, nextBlockOff < 0,
      data.subspan(static_cast<size_t>(nCopied), static_cast<size_t>(std::max<int64_t>(endOff - nCopied, 0))),
      off + nCopied - at.startOff);
}

// Decides whether the remaining bytes need a new leaf. It returns the new leaf's offset if a hole
// was filled, and nothing if the file was extended or the next leaf starts right where the write
// continues.
base::Result<std::optional<int64_t>> fileData::addBlockForRestOfWrite(const base::Context& ctx, BlockAtOffset& at,
                                                                      int64_t off, int64_t nCopied,
                                                                      std::shared_ptr<FileBlock>& topBlock,
                                                                      dirtyFile& df, writePass& pass,
                                                                      WriteResult& out) {
  const int64_t nextBlockOff = at.nextBlockStartOff;
  const bool needExtendFile = nextBlockOff < 0;
  // False at the right edge as well, where nextBlockOff is negative.
  const bool needFillHole = off + nCopied < nextBlockOff;
  int64_t newBlockOff = at.startOff + static_cast<int64_t>(at.block->Contents.size());
  // With nothing copied yet the write may start beyond the leaf. For a leaf covering 0 to 100 and
  // a write at 200, the new leaf starts at 200 and the range between stays a hole.
  if (nCopied == 0) {
    if (newBlockOff < off) newBlockOff = off;
  } else if (newBlockOff != off + nCopied) {
    // Once bytes were copied, the leaf must end where the write has got to; a new leaf at another
    // offset would leave a gap or overlap.
    return base::NewError(base::Format("Copied %d bytes, but newBlockOff=%d does not match off=%d plus new bytes",
                                       nCopied, newBlockOff, off));
  }
  if (!needExtendFile && !needFillHole) return std::optional<int64_t>();
  log_->CDebugf(ctx, "Making new right block at nCopied=%d, newBlockOff=%d", nCopied, newBlockOff);
  TARN_RETURN_IF_ERROR(addBlockForRest(ctx, at, newBlockOff, needFillHole, topBlock, df, pass, out));
  if (!needFillHole) return std::optional<int64_t>();
  return std::optional<int64_t>(newBlockOff);
}

// topBlock is replaced when the tree gains a level, so later rounds search the new tree. On
// failure out still carries unrefs, while its dirty list and bytesExtended are reset.
base::Error fileData::write(const base::Context& ctx, std::span<const uint8_t> data, int64_t off,
                            std::shared_ptr<FileBlock> topBlock, const DirEntry& oldDe, dirtyFile& df,
                            WriteResult& out) {
  const int64_t n = static_cast<int64_t>(data.size());
  log_->CDebugf(ctx, "Writing %d bytes at off %d", n, off);
  out = WriteResult{};
  out.newDe = oldDe;
  int64_t oldSizeWithoutHoles = static_cast<int64_t>(oldDe.Size);
  auto fail = [&out](base::Error err) {
    out.dirtyPtrs.clear();
    out.bytesExtended = 0;
    return err;
  };

  int64_t nCopied = 0;
  while (nCopied < n) {
    auto found = getFileBlockAtOffset(ctx, topBlock, off + nCopied, blockWrite);
    if (!found.ok()) return fail(found.error());
    BlockAtOffset& at = *found;
    writePass pass{at.ptr};
    const std::shared_ptr<FileBlock>& block = at.block;
    const int64_t oldLen = static_cast<int64_t>(block->Contents.size());
    const int64_t nextBlockOff = at.nextBlockStartOff;
    const int64_t copied = copyIntoLeaf(at, data, off, nCopied);
    nCopied += copied;
    // Comes before the leaf is cached, because adding a block can change the pointer it belongs
    // under.
    if (nCopied < n) {
      base::Result<std::optional<int64_t>> hole =
          addBlockForRestOfWrite(ctx, at, off, nCopied, topBlock, df, pass, out);
      if (!hole.ok()) return fail(hole.error());
      // The first filled hole sets the base for bytesExtended; later ones leave it alone.
      if (*hole && oldSizeWithoutHoles == static_cast<int64_t>(oldDe.Size)) oldSizeWithoutHoles = **hole;
    }

    const int64_t newLen = static_cast<int64_t>(block->Contents.size());
    // A pass that copies nothing and adds no block would repeat forever.
    if (copied == 0 && !pass.madeBlock) return fail(BadSplitError());
    // The leaf did not change and keeps its pointer, so it is neither counted nor marked dirty;
    // the added block takes the bytes in a later round.
    if (copied == 0 && oldLen == newLen && !pass.becameChild) continue;
    // The last leaf determines the file size. Growing it from 40 to 60 bytes at offset 100 gives
    // size 160, while growth before another leaf leaves the size as it is.
    if (oldLen != newLen && nextBlockOff < 0) {
      out.newDe.Size = static_cast<uint64_t>(at.startOff + newLen);
      out.newDe.EncodedSize = 0;
    }
    // A dirty leaf going from 40 to 60 bytes adds 20, a clean one the full 60.
    out.newlyDirtiedChildBytes += newLen;
    if (at.wasDirty) out.newlyDirtiedChildBytes -= oldLen;
    if (base::Error err = cachePassDirty(ctx, at, pass, out)) return fail(err);
  }

  const BlockPointer& root = rootBlockPointer();
  if (base::Error err = cacher_(ctx, root, topBlock)) return fail(err);
  out.dirtyPtrs.insert(root);
  // Writing 200 bytes at 900 into a file of size 1000 extends it by 100. Writing 50 bytes into a
  // hole at 200 gives 250 - 200 = 50, although the file size stays the same.
  out.bytesExtended = std::max<int64_t>(off + n - oldSizeWithoutHoles, 0);
  return {};
}

}  // namespace libtarn
