/*
 * Applies the chosen conflict actions directory by directory and leaves the results in the
 * caller's block cache, file block map and op chains. For each unmerged path it loads the unmerged
 * and merged directory blocks, runs the actions on the merged one, then lets the same actions
 * rewrite the chains. Blocks pass through the cache as private copies, so later paths and the
 * caller see the edits. Where an action needs its own copy of a file, a callback copies the block
 * tree and records in that side's chains which blocks are new and which are to be unreferenced.
 */
#include "libtarn/cr/resolve/do_actions.h"

#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/errors/errors.h"
#include "logger/logger.h"

namespace libtarn {

// The returned block is the cache's own object, not a further copy: a change made through it is
// seen by whoever next asks for the same pointer. A failed read leaves the cache as it was.
base::Result<std::shared_ptr<DirBlock>> fetchDirBlockCopy(const base::Context& ctx, crRunEnv& env,
                                                          const std::shared_ptr<const KeyMetadata>& kmd,
                                                          const path& dir, localBcache& lbc) {
  const BlockPointer& ptr = dir.tailPointer();
  if (auto it = lbc.find(ptr); it != lbc.end()) return it->second;
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> block,
                        env.blocks.GetDirBlockForReading(ctx, env.lState, kmd, ptr, dir.Branch, dir));
  // The block was fetched for reading, so edits must go to a copy of it.
  std::shared_ptr<DirBlock> copy = block->DeepCopy();
  lbc[ptr] = copy;
  return copy;
}

namespace {

// Those of `infos`, the blocks below the top of the file whose most recent
// pointer is `ptr`, that the ops of its chain referenced.
std::vector<BlockPointer> blocksWrittenOnThisSide(const crChains& chains, const BlockPointer& ptr,
                                                  const std::vector<BlockInfo>& infos) {
  std::shared_ptr<crChain> chain = chains.chainByMostRecent(ptr);
  if (!chain) return {};
  // Just membership counts, and the result follows the order of `infos`. With blocks 31, 32 and 33
  // in the file and ops that reference 32 and 40, the result is 32 alone.
  std::unordered_set<BlockPointer> refs;
  for (const OpPtr& o : chain->ops) {
    for (const BlockPointer& ref : o->Refs()) refs.insert(ref);
  }
  std::vector<BlockPointer> made;
  for (const BlockInfo& info : infos) {
    if (refs.contains(info)) made.push_back(info);
  }
  return made;
}

}  // namespace

// `chains` must be those of the side the file is read from, since they supply the metadata for
// reading and take the bookkeeping. Their pointer sets are touched only after the last step that
// can fail, so an error leaves them unchanged, though blocks may already be in `dirty`.
base::Result<BlockPointer> makeFileBlockDeepCopy(const base::Context& ctx, crRunEnv& env, crChains& chains,
                                                 const BlockPointer& mergedDir, const path& parent,
                                                 const std::string& name, const BlockPointer& ptr,
                                                 fileBlockMap& newFileBlocks, DirtyBlockCache& dirty) {
  const path file = parent.ChildPath(name, ptr);
  const auto& kmd = chains.mostRecentChainMDInfo.kmd;
  TARN_ASSIGN_OR_RETURN(std::vector<BlockInfo> infos, env.blocks.GetIndirectFileBlockInfos(ctx, env.lState, kmd, file));
  TARN_ASSIGN_OR_RETURN(fileDeepCopy copy,
                        env.blocks.DeepCopyFile(ctx, env.lState, kmd, file, dirty, env.dataVersion));
  const FolderBranch& fb = env.folderBranch();
  // The copy returns pointers only, so its top block is taken back out of the dirty cache the copy
  // was written to.
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Block> top, dirty.Get(fb.Tlf, copy.newTop, fb.Branch));
  auto fileBlock = std::dynamic_pointer_cast<FileBlock>(top);
  if (!fileBlock) return base::Error(NotFileBlockError(ptr, fb.Branch, file));

  chains.createdOriginals.insert(copy.newTop);
  // Creation is recorded under a file's first pointer, while `ptr` is its newest. With 30 as the
  // first pointer and 35 as the newest, 30 is looked up; a pointer without a chain stands for
  // itself.
  const BlockPointer original = chains.originalFromMostRecentOrSame(ptr);
  if (chains.createdOriginals.contains(original)) {
    // The copy replaces blocks this side made itself.
    chains.toUnrefPointers.insert(original);
    for (const BlockInfo& info : infos) chains.toUnrefPointers.insert(info);
  } else {
    // So do the blocks this side's writes added to the file, under the
    // references this side's revisions put them with: the copy's indirect
    // blocks are its own, and its leaves are new ones or new references.
    for (const BlockPointer& made : blocksWrittenOnThisSide(chains, ptr, infos)) chains.toUnrefPointers.insert(made);
  }
  // Like the new top, the copied children count as made by this side.
  for (const BlockPointer& child : copy.childPtrs) chains.createdOriginals.insert(child);
  // Filed under the merged directory whichever side the file came from, as that is where the new
  // name will live. A later copy under the same directory and name replaces this one.
  newFileBlocks[mergedDir][name] = std::move(fileBlock);
  return copy.newTop;
}

// Stops at the first error; what earlier actions did to the cache, the chains and the file blocks
// stays in place.
base::Error doActions(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains, crChains& mergedChains,
                      const std::vector<path>& unmergedPaths, const mergedPathMap& mergedPaths,
                      const crActionMap& actionMap, localBcache& lbc, fileBlockMap& newFileBlocks,
                      DirtyBlockCache& dirty) {
  // Holds merged directories, not unmerged paths, because several unmerged paths may lead to the
  // same one.
  std::unordered_set<BlockPointer> done;
  for (const path& unmergedPath : unmergedPaths) {
    std::shared_ptr<crChain> chain = unmergedChains.chainByMostRecent(unmergedPath.tailPointer());
    if (!chain) return base::Errorf("Couldn't find unmerged chain for %v", unmergedPath.tailPointer());
    auto mergedIt = mergedPaths.find(unmergedPath.tailPointer());
    // Without a place in the merged tree there is nothing to apply, so the path is skipped; a
    // missing chain, just above, is an error instead.
    if (mergedIt == mergedPaths.end()) continue;
    const path& mergedPath = mergedIt->second;
    const BlockPointer mergedDir = mergedPath.tailPointer();
    // A file's entry is kept in its parent's block, so for a file's chain the parent is the
    // directory to read.
    const path unmergedDir = chain->file ? unmergedPath.parentPath() : unmergedPath;
    static const crActionList kNoActions;
    auto actionsIt = actionMap.find(mergedDir);
    const crActionList& actions = actionsIt == actionMap.end() ? kNoActions : actionsIt->second;

    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> unmergedBlock,
                          fetchDirBlockCopy(ctx, env, unmergedChains.mostRecentChainMDInfo.kmd, unmergedDir, lbc));
    std::shared_ptr<DirBlock> mergedBlock;
    // A directory the merged side deleted starts again from an empty block, which the actions
    // fill. It is put in the cache by hand, since fetchDirBlockCopy isn't called for it.
    if (mergedChains.deletedOriginals.contains(mergedDir)) {
      mergedBlock = std::make_shared<DirBlock>();
      lbc[mergedDir] = mergedBlock;
    } else {
      TARN_ASSIGN_OR_RETURN(mergedBlock,
                            fetchDirBlockCopy(ctx, env, mergedChains.mostRecentChainMDInfo.kmd, mergedPath, lbc));
    }

    // The actions change the merged block once per directory, as a second run would repeat copies
    // and renames on a block that already has them. The updateOps loop below still runs for each
    // path.
    if (!actions.empty() && done.insert(mergedDir).second) {
      fileBlockDeepCopier unmergedCopier = [&](const base::Context& c, const std::string& name,
                                               const BlockPointer& ptr) {
        return makeFileBlockDeepCopy(c, env, unmergedChains, mergedDir, unmergedDir, name, ptr, newFileBlocks, dirty);
      };
      // Differs from the unmerged copier in the chains and the parent path it reads with; both
      // file their result under the same merged directory.
      fileBlockDeepCopier mergedCopier = [&](const base::Context& c, const std::string& name,
                                             const BlockPointer& ptr) {
        return makeFileBlockDeepCopy(c, env, mergedChains, mergedDir, mergedPath, name, ptr, newFileBlocks, dirty);
      };
      for (const std::shared_ptr<crAction>& action : actions) {
        // Has to come before doAction for the same action, because it may also change the action,
        // such as the name to read from.
        TARN_ASSIGN_OR_RETURN(blockSwap swap, swapUnmergedBlock(*action, unmergedChains, mergedChains, *unmergedBlock));
        std::shared_ptr<DirBlock> source = unmergedBlock;
        if (swap.swap) {
          env.log->CDebugf(ctx, "Swapping out block %v for %v", swap.ptr, unmergedDir.tailPointer());
          // A zero pointer selects the block being edited, so the action sees what earlier ones in
          // the list did, and reads and writes one and the same block.
          if (swap.ptr.IsZero()) {
            source = mergedBlock;
          } else {
            // Read directly and not through the cache: doAction takes its source as const, so no
            // private copy is needed.
            TARN_ASSIGN_OR_RETURN(source,
                                  env.blocks.GetDirBlockForReading(ctx, env.lState,
                                                                   mergedChains.mostRecentChainMDInfo.kmd, swap.ptr,
                                                                   mergedPath.Branch, path{}));
          }
        }
        TARN_RETURN_IF_ERROR(doAction(*action, ctx, unmergedCopier, mergedCopier, *source, *mergedBlock));
      }
    }

    // The two sides share only the pointer the directory started from. If 1 became 2 on the
    // unmerged side and 11 on the merged side, the lookup goes from 1 to 11; with no merged change
    // it stays 1.
    const BlockPointer mergedMostRecent = mergedChains.mostRecentFromOriginalOrSame(chain->original);
    // A separate loop, so that the ops are described from the merged block as it stands after the
    // whole list, with its final names.
    for (const std::shared_ptr<crAction>& action : actions) {
      TARN_RETURN_IF_ERROR(updateOps(*action, unmergedPath.tailPointer(), mergedMostRecent, *unmergedBlock,
                                     *mergedBlock, unmergedChains, mergedChains));
    }
  }
  return {};
}

}  // namespace libtarn
