/*
 * Works out where each unmerged path lands in the merged tree. resolveMergedPathTail climbs from a
 * path's last node towards the root, comparing the two sides by original pointers, and stops at a
 * node the merged side still has a chain for or has renamed. resolveMergedPaths gathers these
 * stopping points in a search list, looks up their merged paths in one search and puts each found
 * path in front of the tails waiting for it. Both chain sets change on the way: recreating a
 * deleted node takes an rm out of the merged chains and may drop or replace ops in the unmerged
 * ones.
 */
#include "libtarn/cr/resolve/merged_paths.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "libtarn/cr/resolve/chain_ops.h"
#include "libtarn/errors/errors.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/node/node_cache_standard.h"
#include "libtarn/ops/rm_op.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// Assigning through the base class fills in the folder and branch only, so the path starts with no
// nodes.
path emptyPathOf(const FolderBranch& fb) {
  path p;
  static_cast<FolderBranch&>(p) = fb;
  return p;
}

// Removes the first rm of `chain` that unreferences `ptr`.
void removeRmOf(crChain& chain, const BlockPointer& ptr) {
  for (auto it = chain.ops.begin(); it != chain.ops.end(); ++it) {
    if ((*it)->kind() != OpKind::Rm) continue;
    const std::vector<BlockPointer>& unrefs = (*it)->Unrefs();
    // At most one rm goes, and the return must follow the erase directly because the iterator is
    // no longer valid. A chain without a match stays as it was.
    if (std::find(unrefs.begin(), unrefs.end(), ptr) != unrefs.end()) {
      chain.ops.erase(it);
      return;
    }
  }
}

// Logs a failed lookup and still hands it back, so callers can pass the error on unchanged.
base::Result<BlockPointer> originalLogged(const base::Context& ctx, crRunEnv& env, const crChains& chains,
                                          const BlockPointer& ptr) {
  base::Result<BlockPointer> original = chains.originalFromMostRecent(ptr);
  if (!original.ok()) env.log->CDebugf(ctx, "Couldn't find original pointer for %v", ptr);
  return original;
}

// The recreate op of the node at `current`, which the merged side deleted;
// null when it took the place of the node's unmerged rename create instead.
base::Result<std::shared_ptr<createOp>> recreateNode(const base::Context& ctx, crRunEnv& env, const path& current,
                                                     const BlockPointer& currOriginal,
                                                     const BlockPointer& parentOriginal, crChains& unmergedChains,
                                                     crChains& mergedChains, const writerInfo& writer) {
  // The merged rm has to go, or it would stand next to the create that brings the node back. It
  // names the node by its latest merged pointer, hence the translation from the original first.
  if (std::shared_ptr<crChain> mergedParent = mergedChains.chainByOriginal(parentOriginal)) {
    removeRmOf(*mergedParent, mergedChains.mostRecentFromOriginalOrSame(currOriginal));
  } else {
    env.log->CDebugf(ctx, "No corresponding merged chain for parent %v; skipping rm removal", parentOriginal);
  }

  // The entry is read through the unmerged metadata because `current` is an unmerged path and the
  // merged side no longer has the node.
  TARN_ASSIGN_OR_RETURN(DirEntry de, env.blocks.GetDirtyEntry(ctx, env.lState, unmergedChains.mostRecentChainMDInfo.kmd,
                                                              current));
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> co, newCreateOp(current.tailName(), parentOriginal, de.Type));
  // The directory update goes from the parent's original to itself, so the op names its parent
  // without introducing a new pointer for it. The final path is likewise the parent's, not the
  // node's own.
  co->AddSelfUpdate(parentOriginal);
  co->setFinalPath(current.parentPath());
  co->AddRefBlock(currOriginal);
  co->setWriterInfo(writer);
  if (de.Type != EntryType::Dir) {
    TARN_RETURN_IF_ERROR(addChildBlocksIfIndirectFile(ctx, env, unmergedChains, current, *co));
  }

  // If the node reached its present name by an unmerged rename, that rename already left a create
  // in the new parent and an rm in the old one. Those two ops are adjusted instead of handing a
  // second create to the caller.
  auto renamed = unmergedChains.renamedOriginals.find(currOriginal);
  if (renamed == unmergedChains.renamedOriginals.end()) return co;
  const renameInfo& ri = renamed->second;
  std::shared_ptr<crChain> oldParent = unmergedChains.chainByOriginal(ri.originalOldParent);
  if (!oldParent) {
    env.log->CDebugf(ctx, "Couldn't find chain for original old parent: %v", ri.originalOldParent);
    return base::Error(NoChainFoundError(ri.originalOldParent));
  }
  // The old name needs no removal of its own, since the merged side has already deleted the node.
  if (auto rm = firstOp<rmOp>(*oldParent, OpKind::Rm, [&](const rmOp& r) { return r.OldName == ri.oldName; })) {
    rm->dropThis = true;
  }
  std::shared_ptr<crChain> newParent = unmergedChains.chainByOriginal(ri.originalNewParent);
  if (!newParent) {
    env.log->CDebugf(ctx, "Couldn't find chain for original new parent: %v", ri.originalNewParent);
    return base::Error(NoChainFoundError(ri.originalNewParent));
  }
  size_t index = 0;
  if (firstOp<createOp>(*newParent, OpKind::Create, [&](const createOp& c) { return c.NewName == ri.newName; },
                        &index)) {
    // Overwriting the slot keeps the op's position among the other ops of the new parent.
    newParent->ops[index] = co;
  }
  return std::shared_ptr<createOp>();
}

}  // namespace

base::Error addChildBlocksIfIndirectFile(const base::Context& ctx, crRunEnv& env, const crChains& unmergedChains,
                                         const path& file, op& o) {
  TARN_ASSIGN_OR_RETURN(std::vector<BlockInfo> infos,
                        env.blocks.GetIndirectFileBlockInfos(ctx, env.lState, unmergedChains.mostRecentChainMDInfo.kmd,
                                                             file));
  // A file without indirect blocks yields an empty list; that is a success and leaves the op
  // untouched.
  if (infos.empty()) return {};
  env.log->CDebugf(ctx, "Adding child pointers for recreated file %s", file.String());
  for (const BlockInfo& info : infos) o.AddRefBlock(info);
  return {};
}

// Builds the tail leaf first, in originals. If the merged side removed both a (2) and f (3) below
// a root now at 13, the first loop collects f and then a, the second stops at the root, and the
// result is the tail a/f under 13.
base::Result<mergedPathTail> resolveMergedPathTail(const base::Context& ctx, crRunEnv& env,
                                                   const path& unmergedPath, crChains& unmergedChains,
                                                   crChains& mergedChains, const writerInfo& currentWriter) {
  TARN_ASSIGN_OR_RETURN(BlockPointer currOriginal,
                        originalLogged(ctx, env, unmergedChains, unmergedPath.tailPointer()));
  const BlockPointer tailOriginal = currOriginal;
  path current = unmergedPath;
  mergedPathTail result;
  result.tail = emptyPathOf(unmergedPath);

  // Runs once for each deleted node from the leaf upwards, so a deleted directory is recreated
  // along with the child that needs it.
  while (mergedChains.deletedOriginals.contains(currOriginal)) {
    env.log->CDebugf(ctx, "%v was deleted in the merged branch (%s)", currOriginal, current.String());
    // Without a parent there is no directory to recreate the node in, so the whole resolution
    // fails. The message names the leaf's original, not the ancestor reached.
    if (!current.hasValidParent()) {
      return base::Errorf("Couldn't find valid merged parent path for %v", tailOriginal);
    }
    result.tail.nodes.push_back(pathNode{currOriginal, current.tailName()});
    path parent = current.parentPath();
    TARN_ASSIGN_OR_RETURN(BlockPointer parentOriginal,
                          originalLogged(ctx, env, unmergedChains, parent.tailPointer()));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> co,
                          recreateNode(ctx, env, current, currOriginal, parentOriginal, unmergedChains, mergedChains,
                                       currentWriter));
    if (co) result.recreateOps.push_back(std::move(co));
    currOriginal = parentOriginal;
    current = std::move(parent);
  }

  // Goes on from the lowest node not deleted. A node with a merged chain ends the climb and stays
  // out of the tail, because the search will supply it as the end of its own path. If the loop
  // runs out, the merged pointer stays zero and the tail is the whole path in originals.
  for (auto node = current.nodes.rbegin(); node != current.nodes.rend(); ++node) {
    TARN_ASSIGN_OR_RETURN(BlockPointer original, originalLogged(ctx, env, unmergedChains, *node));
    if (std::shared_ptr<crChain> merged = mergedChains.chainByOriginal(original)) {
      result.mergedMostRecent = merged->mostRecent;
      break;
    }
    result.tail.nodes.push_back(pathNode{original, node->Name});
    // A rename changes the two parent directories and need not give the moved node a chain, so it
    // is checked separately. If a became b in a directory now at 31, the tail is b/f under 31.
    auto renamed = mergedChains.renamedOriginals.find(original);
    if (renamed == mergedChains.renamedOriginals.end()) continue;
    env.log->CDebugf(ctx, "%v has been renamed in the merged branch", original);
    base::Result<BlockPointer> newParent = mergedChains.mostRecentFromOriginal(renamed->second.originalNewParent);
    if (!newParent.ok()) {
      env.log->CDebugf(ctx, "Couldn't find original pointer for %v", renamed->second.originalNewParent);
      return newParent.error();
    }
    result.mergedMostRecent = *newParent;
    result.tail.nodes.back().Name = renamed->second.newName;
    break;
  }

  // Both lists were collected from the leaf up. Paths read from the top, and a directory has to be
  // recreated before its children.
  std::reverse(result.tail.nodes.begin(), result.tail.nodes.end());
  std::reverse(result.recreateOps.begin(), result.recreateOps.end());
  return result;
}

base::Result<mergedPathsResult> resolveMergedPaths(const base::Context& ctx, crRunEnv& env,
                                                   const std::vector<path>& unmergedPaths, crChains& unmergedChains,
                                                   crChains& mergedChains, const writerInfo& currentWriter) {
  mergedPathsResult result;
  // Merged pointer -> the unmerged pointers whose merged paths run through it.
  std::unordered_map<BlockPointer, std::vector<BlockPointer>> searchList;
  std::vector<BlockPointer> ptrs;

  // A directory the unmerged side deleted may have no path among the inputs, so it is picked up
  // from its chain. It qualifies only if both sides have ops for it and the merged side kept it.
  for (const auto& [original, chain] : unmergedChains.byOriginal) {
    if (!unmergedChains.deletedOriginals.contains(original) || chain->ops.empty() || chain->file) continue;
    std::shared_ptr<crChain> merged = mergedChains.chainByOriginal(original);
    if (!merged || merged->ops.empty() || mergedChains.deletedOriginals.contains(original)) continue;
    env.log->CDebugf(ctx, "A modified unmerged path %v was deleted but also modified in the merged branch %v",
                     chain->mostRecent, merged->mostRecent);
    path p = emptyPathOf(env.folderBranch());
    p.nodes.push_back(pathNode{chain->mostRecent, ""});
    result.newUnmergedPaths.push_back(std::move(p));
    searchList[merged->mostRecent].push_back(chain->mostRecent);
    // Filling this list here also keeps the early return below from firing when such directories
    // are the only work.
    ptrs.push_back(merged->mostRecent);
  }
  if (unmergedPaths.empty() && ptrs.empty()) return result;

  std::unordered_map<BlockPointer, std::unordered_set<std::string>> seen;
  for (const path& p : unmergedPaths) {
    TARN_ASSIGN_OR_RETURN(mergedPathTail tail,
                          resolveMergedPathTail(ctx, env, p, unmergedChains, mergedChains, currentWriter));
    for (std::shared_ptr<createOp>& co : tail.recreateOps) {
      // Two paths through one deleted directory each yield a create for it; the first is kept.
      // Tails list parents first, so that order survives the filtering.
      if (seen[co->Dir.Unref].insert(co->NewName).second) result.recreateOps.push_back(std::move(co));
    }
    result.mergedPaths[p.tailPointer()] = std::move(tail.tail);
    // The entry holds only the tail for now. One without a merged pointer is not searched for and
    // keeps its original pointers.
    if (tail.mergedMostRecent.IsValid()) searchList[tail.mergedMostRecent].push_back(p.tailPointer());
  }

  std::unordered_set<BlockPointer> newPtrs;
  for (const auto& [ptr, chain] : mergedChains.byMostRecent) newPtrs.insert(ptr);
  for (const auto& [ptr, unmerged] : searchList) ptrs.push_back(ptr);
  if (ptrs.empty()) return result;

  std::shared_ptr<NodeCache> cache = newNodeCacheStandard(env.folderBranch(), env.log);
  TARN_ASSIGN_OR_RETURN(auto found, env.blocks.SearchForPaths(ctx, cache, ptrs, newPtrs,
                                                              mergedChains.mostRecentChainMDInfo.kmd,
                                                              mergedChains.mostRecentChainMDInfo.rootInfo));
  for (const auto& [ptr, mergedPath] : found) {
    // A pointer that comes back with an empty path counts as missing and fails the whole call.
    if (mergedPath.nodes.empty()) return base::Error(NodeNotFoundError(ptr));
    auto listed = searchList.find(ptr);
    if (listed == searchList.end()) continue;
    for (const BlockPointer& unmerged : listed->second) {
      // Creates the entry for the directories found in the first loop, which have no tail and so
      // still need their folder and branch.
      path& entry = result.mergedPaths[unmerged];
      if (entry.nodes.empty()) static_cast<FolderBranch&>(entry) = env.folderBranch();
      // Puts the merged part in front of the tail: root (11), a (12) before f (3) gives root/a/f.
      entry.nodes.insert(entry.nodes.begin(), mergedPath.nodes.begin(), mergedPath.nodes.end());
      // An entry without a tail ends at the merged node itself, so the ops of that node's chain
      // can be told where they now apply.
      if (std::shared_ptr<crChain> merged = mergedChains.chainByMostRecent(entry.tailPointer())) {
        for (const OpPtr& o : merged->ops) o->setFinalPath(entry);
      }
    }
  }
  return result;
}

}  // namespace libtarn
