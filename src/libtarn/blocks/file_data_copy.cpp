/*
 * Copies a file's block tree for conflict resolution and later readies the copy's blocks for a
 * put. deepCopy works from the lowest indirect level up to the top, so that a block's child
 * pointers are already rewritten when the block itself is cached. Leaves stay the stored blocks
 * under new references, while indirect blocks become new blocks with pointers from newPointer. The
 * two readying methods share readyCopy, which walks the tree below the given top block and hands
 * the paths to readyHelper; the blocks deepCopy cached must still be reachable through the getter
 * by then.
 */
#include <unordered_map>

#include "base/format.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/errors/errors.h"
#include "libtarn/kmd/key_metadata.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// More leaves than this cannot be made independent in one resolution.
constexpr size_t kMaxUndupLeaves = 4096;

// For a top block marked indirect below which the walk found no path. Both deepCopy and readyCopy
// return it before they use the paths.
base::Error NoIndirectBlocks(const BlockPointer& root) {
  return base::NewError(base::Format("Indirect file %v had no indirect blocks", root.String()));
}

// A new reference to the same stored block, made by `chargedTo`.
base::Result<BlockPointer> NewReference(const BlockPointer& ptr, const CryptoCommon& crypto,
                                        const oxbeam1::UserOrTeamID& chargedTo) {
  // ID, key generation and data version stay as they are, because the reference still names the
  // same stored bytes; only the nonce and the writer change.
  BlockPointer out = ptr;
  TARN_ASSIGN_OR_RETURN(out.Context.RefNonce, crypto.MakeBlockRefNonce());
  out.Context.SetWriter(chargedTo);
  return out;
}

}  // namespace

base::Error fileData::cacheLeafCopy(const base::Context& ctx, const BlockPointer& stored, const BlockPointer& copy) {
  TARN_ASSIGN_OR_RETURN(FetchedFileBlock leaf, fetch(ctx, stored, blockRead));
  return cacher_(ctx, copy, leaf.block->DeepCopy());
}

base::Result<fileData::DeepCopyResult> fileData::deepCopy(const base::Context& ctx, const CryptoCommon& crypto,
                                                          DataVer dver, CopiedLeaves leaves) {
  const BlockPointer& root = rootBlockPointer();
  const std::string& name = file_.tailName();
  TARN_ASSIGN_OR_RETURN(FetchedFileBlock top, fetch(ctx, root, blockRead));
  DeepCopyResult out;
  // The only block is itself the leaf, so the copy is one new reference, `dver` goes unused and
  // allChildPtrs stays empty.
  if (!top.block->IsInd) {
    TARN_ASSIGN_OR_RETURN(out.newTopPtr, NewReference(root, crypto, chargedTo_));
    TARN_RETURN_IF_ERROR(cacher_(ctx, out.newTopPtr, top.block->DeepCopy()));
    log_->CDebugf(ctx, "Deep copied file %s: %v -> %v", name, root.String(), out.newTopPtr.String());
    return out;
  }
  TARN_ASSIGN_OR_RETURN(std::vector<blockPath> paths, getIndirectBlocksForOffsetRange(ctx, top.block, 0, -1));
  if (paths.empty()) return NoIndirectBlocks(root);
  // The loop below takes level depth - 1 of every path to be the parents of leaves. On a path of
  // another length that level would be a different kind of block, or past the path's end.
  const size_t depth = paths.front().size();
  for (const blockPath& p : paths) {
    if (p.size() != depth) return BadIndirectBlockError(root);
  }
  const bool cacheLeaves = leaves == CopiedLeaves::kCachedForReadying;
  // There is one path per leaf, so the limit is checked before any leaf is fetched. Leaves that
  // are only referenced are not read here and have no limit.
  if (cacheLeaves && paths.size() > kMaxUndupLeaves) return FileTooBigForCRError(file_);

  std::unordered_map<BlockPointer, std::shared_ptr<FileBlock>> copies;
  // Lowest level first: with 4 leaves and 2 pointers per block, level 1 copies the two middle
  // blocks and points them at the new leaf references, then level 0 copies the top and looks both
  // up in `copies`.
  for (size_t level = depth; level-- > 0;) {
    for (const blockPath& p : paths) {
      const BlockPointer oldPtr = level == 0 ? root : static_cast<const BlockPointer&>(p[level - 1].childIPtr());
      // Paths share their upper blocks: in that tree the top is met four times and each middle
      // block twice. A second pass would make second references to the same children and list them
      // twice.
      if (copies.contains(oldPtr)) continue;
      std::shared_ptr<FileBlock> copy = p[level].pblock->DeepCopy();
      copies[oldPtr] = copy;
      for (IndirectFilePtr& child : copy->IPtrs) {
        BlockPointer& childPtr = child;
        if (level == depth - 1) {
          // Kept aside because the next line overwrites childPtr in place, and the leaf can be
          // fetched only under its old reference.
          const BlockPointer stored = childPtr;
          TARN_ASSIGN_OR_RETURN(childPtr, NewReference(childPtr, crypto, chargedTo_));
          if (cacheLeaves) TARN_RETURN_IF_ERROR(cacheLeafCopy(ctx, stored, childPtr));
        } else {
          // The copied parent still holds the source's pointers, which are the keys of `copies`,
          // so the lookup has to come before childPtr is replaced.
          auto childCopy = copies.find(childPtr);
          if (childCopy == copies.end()) {
            return base::NewError(base::Format("No copied child block found for ptr %v", childPtr.String()));
          }
          TARN_ASSIGN_OR_RETURN(BlockPointer newPtr, newPointer(dver, BlockDirectType::Indirect));
          // The child's own pointers were rewritten on the level before, so the block is cached in
          // its final form.
          TARN_RETURN_IF_ERROR(cacher_(ctx, newPtr, childCopy->second));
          childPtr = std::move(newPtr);
        }
        out.allChildPtrs.push_back(childPtr);
      }
    }
  }

  TARN_ASSIGN_OR_RETURN(out.newTopPtr, newPointer(dver, BlockDirectType::Indirect));
  log_->CDebugf(ctx, "Deep copied indirect file %s: %v -> %v", name, root.String(), out.newTopPtr.String());
  auto topCopy = copies.find(root);
  if (topCopy == copies.end()) {
    return base::NewError(base::Format("No copied root block found for ptr %v", root.String()));
  }
  // The top has no parent in the loop to cache it, so it is cached here, after everything below
  // it.
  TARN_RETURN_IF_ERROR(cacher_(ctx, out.newTopPtr, topCopy->second));
  return out;
}

base::Result<std::vector<BlockInfo>> fileData::undupChildrenInCopy(const base::Context& ctx, BlockCache& bcache,
                                                                   BlockOps& bops, const CryptoCommon& crypto,
                                                                   blockPutState& bps,
                                                                   std::shared_ptr<FileBlock> topBlock) {
  return readyCopy(ctx, bcache, bops, crypto, bps, std::move(topBlock), true);
}

base::Result<std::vector<BlockInfo>> fileData::readyNonLeafBlocksInCopy(const base::Context& ctx, BlockCache& bcache,
                                                                        BlockOps& bops, const CryptoCommon& crypto,
                                                                        blockPutState& bps,
                                                                        std::shared_ptr<FileBlock> topBlock) {
  return readyCopy(ctx, bcache, bops, crypto, bps, std::move(topBlock), false);
}

base::Result<std::vector<BlockInfo>> fileData::readyCopy(const base::Context& ctx, BlockCache& bcache, BlockOps& bops,
                                                         const CryptoCommon& crypto, blockPutState& bps,
                                                         std::shared_ptr<FileBlock> topBlock, bool leavesToo) {
  if (!topBlock->IsInd) return std::vector<BlockInfo>{};
  TARN_ASSIGN_OR_RETURN(std::vector<blockPath> paths, getIndirectBlocksForOffsetRange(ctx, topBlock, 0, -1));
  if (paths.empty()) return NoIndirectBlocks(rootBlockPointer());
  if (leavesToo) {
    if (paths.size() > kMaxUndupLeaves) return FileTooBigForCRError(file_);
    for (blockPath& p : paths) {
      // Fetched under the copy's own reference, so a leaf that deepCopy cached under that
      // reference can be found there.
      TARN_ASSIGN_OR_RETURN(FetchedFileBlock leaf, fetch(ctx, p.back().childIPtr(), blockWrite));
      // readyHelper wants the block to ready as the last step. The leaf has no child to follow,
      // hence -1, and childIPtr must not be called on this step. Without this push the lowest
      // indirect block is the last step, and leaves keep their references.
      p.push_back({leaf.block, -1});
    }
  }
  TARN_ASSIGN_OR_RETURN(readiedBlockInfos readied, readyHelper(ctx, file_.Tlf, bcache, bops, crypto, bps, paths,
                                                               nullptr));
  std::vector<BlockInfo> out;
  // Only the new infos are returned, in no particular order; the pointers they replace are
  // dropped.
  for (const auto& [info, old] : readied) out.push_back(info);
  return out;
}

}  // namespace libtarn
