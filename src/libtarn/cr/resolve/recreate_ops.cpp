/*
 * Puts creates for removed nodes into the chains, in two directions.
 * addRecreateOpsToUnmergedChains takes creates for nodes the merged side deleted, places them in
 * the unmerged chains of their parents and sees to it that each parent has a merged path.
 * addMergedRecreates covers the reverse case: where the unmerged side removed an entry the merged
 * side has a chain for, it drops the rm and adds a create to the merged parent's chain.
 */
#include "libtarn/cr/resolve/recreate_ops.h"

#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "libtarn/ops/rm_op.h"
#include "logger/logger.h"

namespace libtarn {

// Returns the paths of parents whose chains were empty before, once each, since the first create
// makes the chain non-empty.
base::Result<std::vector<path>> addRecreateOpsToUnmergedChains(
    const base::Context&, const std::vector<std::shared_ptr<createOp>>& recreateOps, crChains& unmergedChains,
    crChains& mergedChains, mergedPathMap& mergedPaths) {
  std::vector<path> newPaths;
  if (recreateOps.empty()) return newPaths;

  // Maps each node to the key of one merged path through it. The first path found will do, as only
  // the part down to the node is used.
  std::unordered_map<BlockPointer, BlockPointer> owners;
  for (const auto& [key, p] : mergedPaths) {
    for (const pathNode& node : p.nodes) owners.try_emplace(node, key);
  }

  for (const std::shared_ptr<createOp>& co : recreateOps) {
    const BlockPointer parent = mergedChains.originalFromMostRecentOrSame(co->Dir.Unref);
    std::shared_ptr<crChain> chain = unmergedChains.chainByOriginal(parent);
    if (!chain) return base::Errorf("recreateOp for %v has no chain", parent);
    if (chain->ops.empty()) newPaths.push_back(co->getFinalPath());
    // Goes to the front so that the node exists before the ops already in the chain run.
    chain->ops.insert(chain->ops.begin(), co);
    if (mergedPaths.contains(chain->mostRecent)) continue;

    // Merged paths list a deleted or unchanged directory by its original and a changed one by its
    // latest pointer. For a (2 -> 12) the target is 12 if a was kept and 2 if it was deleted.
    BlockPointer target = chain->original;
    if (std::shared_ptr<crChain> merged = mergedChains.chainByOriginal(target);
        merged && !mergedChains.deletedOriginals.contains(target)) {
      target = merged->mostRecent;
    }
    auto owner = owners.find(target);
    if (owner == owners.end()) {
      return base::Errorf("Couldn't find a merged path containing the target of a recreate op: %v", target);
    }
    // Works on a copy and cuts it back to the target: root/a/f with target a becomes root/a.
    path p = mergedPaths.at(owner->second);
    while (p.tailPointer() != target && p.hasValidParent()) p = p.parentPath();
    mergedPaths[chain->mostRecent] = std::move(p);
  }
  return newPaths;
}

namespace {

// Where a removed entry that the merged side changed comes back.
struct recreatePlace {
  BlockPointer parent;
  std::string name;
};

// The merged rename comes first because the entry returns to the merged tree. An entry moved only
// by the unmerged side goes back to its old parent and name, where the merged side still knows it.
recreatePlace placeOf(const crChains& unmergedChains, const crChains& mergedChains, const crChain& dir,
                      const rmOp& rm, const BlockPointer& original) {
  if (auto m = mergedChains.renamedOriginals.find(original); m != mergedChains.renamedOriginals.end()) {
    return {m->second.originalNewParent, m->second.newName};
  }
  if (auto u = unmergedChains.renamedOriginals.find(original); u != unmergedChains.renamedOriginals.end()) {
    return {u->second.originalOldParent, u->second.oldName};
  }
  return {dir.original, rm.OldName};
}

}  // namespace

base::Error addMergedRecreates(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                               crChains& mergedChains, const writerInfo& writer) {
  for (const auto& [mostRecent, chain] : unmergedChains.byMostRecent) {
    for (const OpPtr& o : chain->ops) {
      if (o->kind() != OpKind::Rm) continue;
      auto& rm = static_cast<rmOp&>(*o);
      if (rm.UnrefBlocks.empty()) {
        // The removal half of a rename whose entry was deleted afterwards.
        for (const auto& [renamed, ri] : unmergedChains.renamedOriginals) {
          // Requiring the node to be deleted leaves the rm of a live rename alone.
          if (ri.originalOldParent == chain->original && ri.oldName == rm.OldName &&
              unmergedChains.deletedOriginals.contains(renamed)) {
            rm.AddUnrefBlock(renamed);
            break;
          }
        }
      }
      const std::vector<BlockPointer> unrefs = rm.UnrefBlocks;
      for (const BlockPointer& unref : unrefs) {
        const BlockPointer original = unmergedChains.originalFromMostRecentOrSame(unref);
        std::shared_ptr<crChain> mergedEntry = mergedChains.chainByOriginal(original);
        // Without a merged chain there is no merged change to save, so the removal stands.
        if (!mergedEntry) continue;
        rm.dropThis = true;

        const recreatePlace place = placeOf(unmergedChains, mergedChains, *chain, rm, original);
        std::shared_ptr<crChain> mergedParent = mergedChains.chainByOriginal(place.parent);
        if (!mergedParent) {
          return base::Errorf("Couldn't find chain for parent %v of merged entry %v we're trying to recreate",
                              place.parent, original);
        }
        TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> co,
                              newCreateOp(place.name, mergedParent->original,
                                          mergedEntry->file ? EntryType::File : EntryType::Dir));
        TARN_RETURN_IF_ERROR(co->Dir.setRef(mergedParent->original));
        // References the latest merged pointer, not the original, so the entry comes back with the
        // merged changes.
        co->AddRefBlock(mergedEntry->mostRecent);
        co->setWriterInfo(writer);
        mergedParent->ops.insert(mergedParent->ops.begin(), co);
        env.log->CDebugf(ctx, "Re-created rm'd merge-modified node %v with operation %s in parent %v", original,
                         co->String(), mergedParent->original);
      }
    }
  }
  return {};
}

}  // namespace libtarn
