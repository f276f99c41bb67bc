// fileData: a short-lived handle on one file's block tree, built for one
// operation. It holds no blocks of its own: it fetches them through `getter`
// and records every block it changes through `cacher`, under the pointer by
// which the block's parent (or the path, for the top block) refers to it.
//
// The caller holds the folder's block lock for the whole operation: shared
// for reads, exclusive for changes. Only range reads work in the background,
// level by level, fetching with blockReadParallel and touching nothing but
// their own result slots.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/blocks/block_req_type.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/file_block_getter.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/path.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}

namespace libtarn {

class BlockCache;
class BlockOps;
class CryptoCommon;
class DirtyBlockCache;
class KeyMetadata;
class blockPutState;
class dirtyFile;
struct rangeWalk;

using dirtyBlockCacher =
    std::function<base::Error(const base::Context& ctx, const BlockPointer& ptr, std::shared_ptr<Block> block)>;
using TemporaryIDMaker = std::function<base::Result<tarnblock::ID>()>;

// One step down a path: an indirect block and the index of the pointer the
// path follows.
struct parentBlockAndChildIndex {
  std::shared_ptr<FileBlock> pblock;
  int childIndex = 0;

  IndirectFilePtr& childIPtr() const { return pblock->IPtrs[static_cast<size_t>(childIndex)]; }
  const BlockPointer& childBlockPtr() const { return childIPtr(); }
};
// From the top block down to the lowest indirect block above a leaf; empty
// when the top block is the leaf.
using blockPath = std::vector<parentBlockAndChildIndex>;

struct BlockAtOffset {
  BlockPointer ptr;
  blockPath parents;
  std::shared_ptr<FileBlock> block;
  // -1 when the leaf is the file's last.
  int64_t nextBlockStartOff = -1;
  int64_t startOff = 0;
  bool wasDirty = false;
};

struct WriteResult {
  DirEntry newDe;
  std::unordered_set<BlockPointer> dirtyPtrs;
  std::vector<BlockInfo> unrefs;
  int64_t newlyDirtiedChildBytes = 0;
  int64_t bytesExtended = 0;
};

struct NewRightBlockResult {
  blockPath path;
  std::vector<BlockPointer> dirtyPtrs;
};

struct ShiftResult {
  std::vector<BlockPointer> dirtyPtrs;
  std::vector<BlockInfo> unrefs;
  int64_t newlyDirtiedChildBytes = 0;
};

struct MarkDirtyResult {
  std::vector<BlockPointer> dirtyPtrs;
  std::vector<BlockInfo> unrefs;
};

struct TruncateExtendResult {
  DirEntry newDe;
  std::vector<BlockPointer> dirtyPtrs;
  // Put blocks on the right edge that the extension dirtied: the sync
  // stops referencing them.
  std::vector<BlockInfo> unrefs;
};

struct BlockInfoHash {
  size_t operator()(const BlockInfo& info) const {
    return std::hash<BlockPointer>()(info) * 31 + info.EncodedSize;
  }
};
// Each readied block's new info, with the pointer it replaces.
using readiedBlockInfos = std::unordered_map<BlockInfo, BlockPointer, BlockInfoHash>;

class fileData {
 public:
  fileData(path file, oxbeam1::UserOrTeamID chargedTo, TemporaryIDMaker makeTemporaryID, const KeyMetadata& kmd,
           BlockSplitter& bsplit, fileBlockGetter getter, dirtyBlockCacher cacher,
           std::shared_ptr<logger::Logger> log);
  // A view that only reads: its attempts to make or dirty a block fail.
  // Reads need no more, and a view with nothing to keep is cheaper to make.
  static fileData readOnly(path file, const KeyMetadata& kmd, BlockSplitter& bsplit, fileBlockGetter getter,
                           std::shared_ptr<logger::Logger> log);

  const path& file() const { return file_; }
  const BlockPointer& rootBlockPointer() const { return file_.tailPointer(); }

  // Navigation and reading.
  base::Result<BlockAtOffset> getFileBlockAtOffset(const base::Context& ctx, std::shared_ptr<FileBlock> topBlock,
                                                   int64_t off, blockReqType rtype);
  base::Result<BlockAtOffset> getNextDirtyFileBlockAtOffset(const base::Context& ctx,
                                                            std::shared_ptr<FileBlock> topBlock, int64_t off,
                                                            blockReqType rtype, DirtyBlockCache& dirtyBcache);
  base::Result<std::vector<blockPath>> getIndirectBlocksForOffsetRange(const base::Context& ctx,
                                                                       std::shared_ptr<FileBlock> topBlock,
                                                                       int64_t startOff, int64_t endOff);
  // Views of the range's bytes, which hold the blocks they view: the getter
  // may hand out blocks no cache keeps. Copy them before the blocks can
  // change.
  struct byteSlices {
    std::vector<std::span<const uint8_t>> spans;
    std::vector<std::shared_ptr<const FileBlock>> blocks;
  };
  base::Result<byteSlices> getByteSlicesInOffsetRange(const base::Context& ctx, int64_t startOff, int64_t endOff,
                                                      bool prefixOk);
  base::Result<int64_t> read(const base::Context& ctx, std::span<uint8_t> dest, int64_t startOff);
  // The pointers of the leaves holding the range's bytes, in order, fetching
  // only the blocks above them; none for a file of one block.
  base::Result<std::vector<BlockPointer>> getLeafPointersInOffsetRange(const base::Context& ctx, int64_t startOff,
                                                                       int64_t endOff);
  base::Result<std::vector<uint8_t>> getBytes(const base::Context& ctx, int64_t startOff, int64_t endOff);

  // Writing.
  base::Result<std::shared_ptr<FileBlock>> createIndirectBlock(const base::Context& ctx, dirtyFile& df,
                                                               DataVer dver);
  base::Result<NewRightBlockResult> newRightBlock(const base::Context& ctx, const blockPath& parentBlocks,
                                                  int64_t off, dirtyFile& df, DataVer dver);
  base::Result<ShiftResult> shiftBlocksToFillHole(const base::Context& ctx, const blockPath& newTopBlockPath);
  // On an error the infos gathered so far are still returned in `unrefs`.
  base::Error markParentsDirty(const base::Context& ctx, const blockPath& parentBlocks, MarkDirtyResult& out);
  // On an error the entry, infos and bytes gathered so far stay in `out`;
  // its pointers are cleared.
  base::Error write(const base::Context& ctx, std::span<const uint8_t> data, int64_t off,
                    std::shared_ptr<FileBlock> topBlock, const DirEntry& oldDe, dirtyFile& df, WriteResult& out);

  // Truncation.
  base::Result<TruncateExtendResult> truncateExtend(const base::Context& ctx, uint64_t size,
                                                    std::shared_ptr<FileBlock> topBlock, const blockPath& parentBlocks,
                                                    const DirEntry& oldDe, dirtyFile& df);
  base::Result<WriteResult> truncateShrink(const base::Context& ctx, uint64_t size,
                                           std::shared_ptr<FileBlock> topBlock, const DirEntry& oldDe);

  // Splitting and readying, for a sync. `split` re-cuts the dirty leaves
  // where the splitter asks; the infos it gathered stay in `unrefs` on an
  // error.
  base::Error split(const base::Context& ctx, const tlf::ID& id, DirtyBlockCache& dirtyBcache,
                    std::shared_ptr<FileBlock> topBlock, dirtyFile& df, std::vector<BlockInfo>& unrefs);
  // Readies every dirty block below the top block, deepest level first,
  // into `bps`; the top block is the caller's. `df` may be null.
  base::Result<readiedBlockInfos> ready(const base::Context& ctx, const tlf::ID& id, BlockCache& bcache,
                                        DirtyBlockCache& dirtyBcache, BlockOps& bops, const CryptoCommon& crypto,
                                        blockPutState& bps, std::shared_ptr<FileBlock> topBlock, dirtyFile* df);
  // The paths share one length and end in a step holding the leaf itself.
  base::Result<readiedBlockInfos> readyHelper(const base::Context& ctx, const tlf::ID& id, BlockCache& bcache,
                                              BlockOps& bops, const CryptoCommon& crypto, blockPutState& bps,
                                              const std::vector<blockPath>& paths, dirtyFile* df);
  // Every block below the top block once, parents before children.
  base::Result<std::vector<BlockInfo>> getIndirectFileBlockInfosWithTopBlock(const base::Context& ctx,
                                                                            std::shared_ptr<FileBlock> topBlock);
  base::Result<std::vector<BlockInfo>> getIndirectFileBlockInfos(const base::Context& ctx);
  // Re-dirties the blocks above each of `ptrs` found in the tree, clearing
  // the encoded sizes on the way, and gives the pointers found.
  base::Result<std::unordered_set<BlockPointer>> findIPtrsAndClearSize(const base::Context& ctx,
                                                                      std::shared_ptr<FileBlock> topBlock,
                                                                      const std::unordered_set<BlockPointer>& ptrs);

  // Deep copy, for conflict resolution. The copy's indirect blocks, top
  // included, are new blocks with temporary IDs, cached through `cacher`;
  // its leaves stay shared, as new references to the stored blocks.
  struct DeepCopyResult {
    BlockPointer newTopPtr;
    // The leaves' new references and the new indirect pointers below the
    // top, deepest level first.
    std::vector<BlockPointer> allChildPtrs;
  };
  enum class CopiedLeaves {
    // Put later as the new references alone.
    kReferenced,
    // Readied again as blocks of their own (undupChildrenInCopy): no server
    // ever holds the new references, so each leaf is read now, under the
    // reference it is stored with, and cached under the new one; at most
    // 4096 leaves.
    kCachedForReadying,
  };
  base::Result<DeepCopyResult> deepCopy(const base::Context& ctx, const CryptoCommon& crypto, DataVer dver,
                                        CopiedLeaves leaves = CopiedLeaves::kReferenced);
  // Readies every block of the copy below the top, leaves too, so that none
  // is shared any more; at most 4096 leaves.
  base::Result<std::vector<BlockInfo>> undupChildrenInCopy(const base::Context& ctx, BlockCache& bcache,
                                                           BlockOps& bops, const CryptoCommon& crypto,
                                                           blockPutState& bps, std::shared_ptr<FileBlock> topBlock);
  // Readies only the copy's indirect blocks below the top.
  base::Result<std::vector<BlockInfo>> readyNonLeafBlocksInCopy(const base::Context& ctx, BlockCache& bcache,
                                                                BlockOps& bops, const CryptoCommon& crypto,
                                                                blockPutState& bps,
                                                                std::shared_ptr<FileBlock> topBlock);

 private:
  // Fetches a child and checks what other writers may have stored.
  base::Result<FetchedFileBlock> fetch(const base::Context& ctx, const BlockPointer& ptr, blockReqType rtype);
  // Fetches the blocks of `ptrs` side by side into the same places of
  // `into`, skipping null pointers. A prefix-ok walk out of time leaves
  // null those it did not get; several fetched at once stop `prefixMargin`
  // before the deadline.
  base::Error fetchAll(const base::Context& ctx, std::span<const IndirectFilePtr* const> ptrs, bool prefixOk,
                       base::Duration prefixMargin, std::span<std::shared_ptr<FileBlock>> into);
  // Walks the tree below `block` (at `ptr`) over [startOff, endOff), into
  // `out`: the leaves themselves or the paths to them, as `out` asks.
  base::Error walkRange(const base::Context& ctx, const BlockPointer& ptr, std::shared_ptr<FileBlock> block,
                        int64_t startOff, int64_t endOff, bool prefixOk, rangeWalk& out);
  // The leaves holding [startOff, endOff), from the top block down.
  base::Error leavesInRange(const base::Context& ctx, int64_t startOff, int64_t endOff, bool prefixOk,
                            rangeWalk& out);
  // truncateShrink's steps: every block past `off` cut off the tree, the
  // blocks on each path to them cut once (`before` keeps their pointers as
  // they were); `cutBlock` cuts the block at step `j` of `p`, giving its
  // pointers before the cut.
  base::Error cutBlocksFrom(const base::Context& ctx, const std::shared_ptr<FileBlock>& topBlock, int64_t off,
                            WriteResult& out);
  base::Error cutPath(const base::Context& ctx, const std::shared_ptr<FileBlock>& topBlock, const blockPath& p,
                      std::unordered_map<BlockPointer, std::vector<IndirectFilePtr>>& before, WriteResult& out);
  base::Result<std::vector<IndirectFilePtr>> cutBlock(const base::Context& ctx,
                                                      const std::shared_ptr<FileBlock>& topBlock, const blockPath& p,
                                                      size_t j, const BlockInfo& parentInfo, bool leftEdge,
                                                      WriteResult& out);
  // split's steps for a leaf the splitter cuts: its bytes from `n` on moved
  // to the front of the next leaf, made first at the file's end; or, for a
  // leaf to grow, the next leaf's bytes moved to its end, up to where the
  // splitter cuts. Each gives where the next leaf now starts.
  base::Result<int64_t> moveTailRight(const base::Context& ctx, BlockAtOffset& at, int64_t n,
                                      std::shared_ptr<FileBlock>& topBlock, dirtyFile& df,
                                      std::vector<BlockInfo>& unrefs);
  base::Result<int64_t> fillFromRight(const base::Context& ctx, BlockAtOffset& at,
                                      const std::shared_ptr<FileBlock>& topBlock, std::vector<BlockInfo>& unrefs);
  // markParentsDirty, its unreferenced infos added to `unrefs` on every way out.
  base::Error markParentsDirtyInto(const base::Context& ctx, const blockPath& p, std::vector<BlockInfo>& unrefs);
  // shiftBlocksToFillHole's steps: the path to the last leaf of the subtree
  // just left of the one `path` ends in, none at the tree's left edge; and
  // the last leaf of `parent`, which the shift moved, made dirty to be put
  // again with the shifted tree.
  base::Result<std::optional<blockPath>> leftCousinPath(const base::Context& ctx, const blockPath& path);
  base::Error dirtyLastLeaf(const base::Context& ctx, FileBlock& parent, ShiftResult& out);
  // Dirties every indirect block of the path, leaving its leaf pointer alone.
  base::Error dirtyAncestors(const base::Context& ctx, const blockPath& p, ShiftResult& out);
  base::Result<BlockPointer> newPointer(DataVer dver, BlockDirectType directType);
  // One pass of a write: what it copied into, and whether a new block came.
  struct writePass;
  // Adds the block the rest of a write goes on in, at the file's end or
  // across a hole. The leaf the pass wrote into becomes a child when the
  // top turns indirect.
  base::Error addBlockForRest(const base::Context& ctx, BlockAtOffset& at, int64_t newBlockOff, bool fillHole,
                              std::shared_ptr<FileBlock>& topBlock, dirtyFile& df, writePass& pass,
                              WriteResult& out);
  // A pass's copy of the write's bytes from `nCopied` on into the leaf at
  // `at`, up to the next block: how many it took.
  int64_t copyIntoLeaf(const BlockAtOffset& at, std::span<const uint8_t> data, int64_t off, int64_t nCopied);
  // For a write that goes on past the pass's leaf, the block it goes on in,
  // at the file's end or across a hole: the hole's start when it fills one.
  base::Result<std::optional<int64_t>> addBlockForRestOfWrite(const base::Context& ctx, BlockAtOffset& at, int64_t off,
                                                              int64_t nCopied, std::shared_ptr<FileBlock>& topBlock,
                                                              dirtyFile& df, writePass& pass, WriteResult& out);
  // Caches the leaf a pass wrote into, and every block above it, as dirty.
  base::Error cachePassDirty(const base::Context& ctx, const BlockAtOffset& at, const writePass& pass,
                             WriteResult& out);
  // A copy of the leaf stored under `stored`, cached under `copy`.
  base::Error cacheLeafCopy(const base::Context& ctx, const BlockPointer& stored, const BlockPointer& copy);
  // Readies the copy's indirect blocks below the top, and its leaves too
  // when asked.
  base::Result<std::vector<BlockInfo>> readyCopy(const base::Context& ctx, BlockCache& bcache, BlockOps& bops,
                                                 const CryptoCommon& crypto, blockPutState& bps,
                                                 std::shared_ptr<FileBlock> topBlock, bool leavesToo);
  base::Result<BlockAtOffset> nextDirtyAtLevel(const base::Context& ctx, std::shared_ptr<FileBlock> pblock,
                                               int64_t off, blockReqType rtype, DirtyBlockCache& dirtyBcache,
                                               const blockPath& soFar, int depth, bool& found);

  const path file_;
  const oxbeam1::UserOrTeamID chargedTo_;
  const TemporaryIDMaker makeTemporaryID_;
  const KeyMetadata& kmd_;
  BlockSplitter& bsplit_;
  const fileBlockGetter getter_;
  const dirtyBlockCacher cacher_;
  const std::shared_ptr<logger::Logger> log_;
};

// A fetched indirect block that cannot be walked safely: no pointers, or
// offsets out of order.
class BadIndirectBlockError : public base::ErrorBase {
 public:
  explicit BadIndirectBlockError(BlockPointer ptr) : ptr(std::move(ptr)) {}
  std::string Message() const override;
  BlockPointer ptr;
};

// "Bad offset range [%d, %d)".
class BadOffsetRangeError : public base::ErrorBase {
 public:
  BadOffsetRangeError(int64_t start, int64_t end) : start(start), end(end) {}
  std::string Message() const override;
  int64_t start, end;
};

// What a walk of a stored tree relies on: an indirect block has pointers, in
// non-decreasing offset order, none negative, and a known data layout. A
// block shared with the caches records that it passed and is not scanned
// again; a block that may still change is checked each time.
base::Error CheckFetchedFileBlock(const BlockPointer& ptr, const FileBlock& block, bool shared = false);

// Trees deeper than this are refused: no file of 2^63 bytes needs more.
inline constexpr int kMaxFileTreeDepth = 64;

}  // namespace libtarn
