/*
 * Finds the block of a file that covers a given offset and makes pointers for new blocks.
 * getFileBlockAtOffset walks down from the top block, getting each child through fetch, which
 * calls the getter supplied by the caller and checks an indirect block before its pointers are
 * followed. newPointer fills in a pointer with a temporary ID and the current key generation. A
 * view made by readOnly walks in the same way, but its ID maker and cacher just return errors.
 */
#include "libtarn/blocks/file_data.h"

#include <algorithm>

#include "base/format.h"
#include "libtarn/kmd/key_metadata.h"
#include "logger/logger.h"

namespace libtarn {

std::string BadIndirectBlockError::Message() const {
  return base::Format("Malformed indirect file block %v", ptr.String());
}

std::string BadOffsetRangeError::Message() const { return base::Format("Bad offset range [%d, %d)", start, end); }

fileData::fileData(path file, oxbeam1::UserOrTeamID chargedTo, TemporaryIDMaker makeTemporaryID,
                   const KeyMetadata& kmd, BlockSplitter& bsplit, fileBlockGetter getter, dirtyBlockCacher cacher,
                   std::shared_ptr<logger::Logger> log)
    : file_(std::move(file)),
      chargedTo_(std::move(chargedTo)),
      makeTemporaryID_(std::move(makeTemporaryID)),
      kmd_(kmd),
      bsplit_(bsplit),
      getter_(std::move(getter)),
      cacher_(std::move(cacher)),
      log_(std::move(log)) {}

fileData fileData::readOnly(path file, const KeyMetadata& kmd, BlockSplitter& bsplit, fileBlockGetter getter,
                            std::shared_ptr<logger::Logger> log) {
  // These stand in for the write hooks, so a write attempted through a reading view gets an error
  // instead of a new block.
  auto noNewIDs = []() -> base::Result<tarnblock::ID> { return base::NewError("A file view for reading makes no blocks"); };
  auto noCaching = [](const base::Context&, const BlockPointer& ptr, std::shared_ptr<Block>) -> base::Error {
    return base::Errorf("A file view for reading dirties no block (%v)", ptr);
  };
  return fileData(std::move(file), oxbeam1::UserOrTeamID(), noNewIDs, kmd, bsplit, std::move(getter), noCaching,
                  std::move(log));
}

// What a walk of a stored tree relies on: an indirect block has pointers, in
// non-decreasing offset order, none negative, and a known data layout.
base::Error CheckFetchedFileBlock(const BlockPointer& ptr, const FileBlock& block, bool shared) {
  if (!block.IsInd || block.PointersChecked()) return {};
  // A first offset of at least 0 together with the ordering loop below rules out negative offsets
  // everywhere.
  if (block.IPtrs.empty() || block.IPtrs.front().Off < 0) return BadIndirectBlockError(ptr);
  for (size_t i = 1; i < block.IPtrs.size(); ++i) {
    if (block.IPtrs[i].Off < block.IPtrs[i - 1].Off) return BadIndirectBlockError(ptr);
  }
  base::Result<DataVer> dver = block.DataVersion();
  if (!dver.ok()) return dver.error();
  // Set last, once every check has passed, because a marked block skips them all next time.
  if (shared) block.SetPointersChecked();
  return {};
}

base::Result<FetchedFileBlock> fileData::fetch(const base::Context& ctx, const BlockPointer& ptr,
                                               blockReqType rtype) {
  TARN_ASSIGN_OR_RETURN(FetchedFileBlock got, getter_(ctx, kmd_, ptr, file_, rtype));
  if (got.block == nullptr) return BadIndirectBlockError(ptr);
  // Only a block for writing, or a dirty one, may change after the check.
  TARN_RETURN_IF_ERROR(CheckFetchedFileBlock(ptr, *got.block, rtype != blockWrite && !got.wasDirty));
  return got;
}

base::Result<BlockPointer> fileData::newPointer(DataVer dver, BlockDirectType directType) {
  TARN_ASSIGN_OR_RETURN(tarnblock::ID id, makeTemporaryID_());
  BlockPointer ptr;
  ptr.ID = std::move(id);
  ptr.KeyGen = kmd_.LatestKeyGeneration();
  ptr.DataVer = dver;
  ptr.DirectType = directType;
  ptr.Context.Creator = chargedTo_;
  // Taken from the file's root so that a new block has the same type as the rest of the file.
  ptr.Context.BlockType = rootBlockPointer().GetBlockType();
  return ptr;
}

base::Result<BlockAtOffset> fileData::getFileBlockAtOffset(const base::Context& ctx,
                                                           std::shared_ptr<FileBlock> topBlock, int64_t off,
                                                           blockReqType rtype) {
  BlockAtOffset r;
  r.ptr = rootBlockPointer();
  r.block = topBlock;
  if (!topBlock->IsInd) {
    // Asked only for wasDirty: the block that comes back is dropped, and the caller's topBlock is
    // the result.
    TARN_ASSIGN_OR_RETURN(FetchedFileBlock got, getter_(ctx, kmd_, r.ptr, file_, rtype));
    r.wasDirty = got.wasDirty;
    return r;
  }
  TARN_RETURN_IF_ERROR(CheckFetchedFileBlock(r.ptr, *topBlock));
  std::shared_ptr<FileBlock> block = topBlock;
  for (int depth = 0; block->IsInd; ++depth) {
    // Bounds the walk, so that a stored tree whose pointers lead back to themselves ends in an
    // error.
    if (depth >= kMaxFileTreeDepth) return BadIndirectBlockError(r.ptr);
    const std::vector<IndirectFilePtr>& ptrs = block->IPtrs;
    // Picks the last child starting at or before off. With children at 0, 100 and 200, offset 150
    // finds 200 and steps back to 100, offset 100 matches exactly, and offset 250 runs off the end
    // and takes 200. An offset before the first child takes the first. The list is not empty, as
    // the check has made sure.
    auto lb = std::lower_bound(ptrs.begin(), ptrs.end(), off,
                               [](const IndirectFilePtr& p, int64_t o) { return p.Off < o; });
    size_t idx;
    if (lb == ptrs.end()) {
      idx = ptrs.size() - 1;
    } else if (lb->Off == off || lb == ptrs.begin()) {
      idx = static_cast<size_t>(lb - ptrs.begin());
    } else {
      idx = static_cast<size_t>(lb - ptrs.begin()) - 1;
    }
    r.parents.push_back({block, static_cast<int>(idx)});
    r.startOff = ptrs[idx].Off;
    // Without a right neighbour the value from the level above stays, which is where the next
    // subtree starts. If the top has children at 0 and 100 and the first holds 0 and 50, offset 60
    // ends with 50 as start and 100 as next.
    if (idx + 1 < ptrs.size()) r.nextBlockStartOff = ptrs[idx + 1].Off;
    TARN_ASSIGN_OR_RETURN(FetchedFileBlock got, fetch(ctx, ptrs[idx], rtype));
    r.ptr = ptrs[idx];
    r.block = got.block;
    r.wasDirty = got.wasDirty;
    block = got.block;
  }
  return r;
}

}  // namespace libtarn
