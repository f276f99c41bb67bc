// After the resolved revision is made: where each changed node lives in the
// resolved tree, and the ops that take the local view there.
#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/chains/chain_metadata.h"
#include "libtarn/cr/resolve/reverted_ops.h"
#include "libtarn/cr/resolver/conflict_resolver_standard.h"
#include "libtarn/folder/resolution_pointers.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/node/node_cache_standard.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Writes the nodes in brackets with a space between them; a path without nodes gives "[]".
std::string nodesText(const path& p) {
  std::string out = "[";
  for (size_t i = 0; i < p.nodes.size(); i++) out += (i ? " " : "") + p.nodes[i].DebugString();
  return out + "]";
}

// The resolution op that takes each updated pointer, as the unmerged side
// knows it, to its new one; the new pointers go to `newPtrs`.
std::shared_ptr<resolutionOp> resolutionOpOf(const pointerUpdates& updates, const crChains& unmergedChains,
                                             const crChains& mergedChains, std::unordered_set<BlockPointer>& newPtrs) {
  auto resOp = std::make_shared<resolutionOp>();
  for (const auto& [oldPtr, newPtr] : updates) {
    // The key may be the merged side's latest pointer, so it is first taken back to the original.
    // Say a block O became M on the merged side and U on the unmerged side, and updates holds M to
    // R. M leads back to O, O leads to the unmerged chain, and the op records U to R, as U is what
    // the local view holds. With no unmerged chain the op records O to R.
    const BlockPointer original = mergedChains.originalFromMostRecentOrSame(oldPtr);
    if (std::shared_ptr<crChain> chain = unmergedChains.chainByOriginal(original)) {
      resOp->AddUpdate(chain->mostRecent, newPtr);
    } else {
      resOp->AddUpdate(original, newPtr);
    }
    newPtrs.insert(newPtr);
  }
  return resOp;
}

// What the merged chains add to the local notification: the pointers whose
// paths it looks up, the chains that move to an updated pointer, and those
// that take the unmerged side's pointer.
struct mergedChainUpdates {
  std::vector<BlockPointer> lookups;
  std::vector<std::pair<BlockPointer, BlockPointer>> moves;
  std::vector<std::shared_ptr<crChain>> rekeyed;
};

mergedChainUpdates addMergedChainUpdates(const crChains& unmergedChains, crChains& mergedChains,
                                         pointerUpdates& updates, resolutionOp& resOp,
                                         std::unordered_set<BlockPointer>& newPtrs) {
  mergedChainUpdates out;
  // A copy, because the loop erases from the live map. The chains themselves are shared, so a
  // change to chain->mostRecent is seen through both.
  const auto byMostRecent = mergedChains.byMostRecent;
  for (const auto& [key, chain] : byMostRecent) {
    // The resolution gave this block a new pointer, which resolutionOpOf has already put in the
    // op. Here the chain is just noted for its move; changing its key is left to moveMergedChains.
    if (auto u = updates.find(chain->original); u != updates.end()) {
      out.lookups.push_back(u->second);
      out.moves.emplace_back(chain->mostRecent, u->second);
      continue;
    }
    BlockPointer from = chain->original;
    if (std::shared_ptr<crChain> unmerged = unmergedChains.chainByOriginal(chain->original)) {
      from = unmerged->mostRecent;
      // When O became M on the merged side and U on the unmerged side, updates gets O to M here
      // and U to M below, and the op gets U to M. Pointers from before the branch and from the
      // local branch then both lead to M.
      updates[chain->original] = chain->mostRecent;
      // The merged side never changed this block: the local view finds the
      // node under the unmerged pointer.
      if (chain->original == chain->mostRecent) {
        out.lookups.push_back(unmerged->mostRecent);
        out.rekeyed.push_back(chain);
        // From here until moveMergedChains runs, the live map has no entry for this chain.
        mergedChains.byMostRecent.erase(key);
        chain->mostRecent = unmerged->mostRecent;
      }
    }
    newPtrs.insert(key);
    resOp.AddUpdate(from, chain->mostRecent);
    updates[from] = chain->mostRecent;
    out.lookups.push_back(chain->mostRecent);
  }
  return out;
}

// The rekeyed and moved chains under their new pointers, and every unmerged
// chain's original updated to its most recent pointer unless updated already.
void moveMergedChains(const mergedChainUpdates& merged, const crChains& unmergedChains, crChains& mergedChains,
                      pointerUpdates& updates) {
  for (const std::shared_ptr<crChain>& chain : merged.rekeyed) mergedChains.byMostRecent[chain->mostRecent] = chain;
  for (const auto& [original, chain] : unmergedChains.byOriginal) {
    // Blocks that just the local side changed keep their local pointer. Entries already there come
    // from the resolution or the merged side and take precedence, so this must run after
    // addMergedChainUpdates has filled the map.
    if (!updates.contains(original)) updates[original] = chain->mostRecent;
  }
  for (const auto& [oldPtr, newPtr] : merged.moves) {
    auto it = mergedChains.byMostRecent.find(oldPtr);
    if (it == mergedChains.byMostRecent.end()) continue;
    // Taken before the erase, which makes the iterator invalid. The entry is then put back under
    // the new pointer, so that key and chain->mostRecent agree again.
    std::shared_ptr<crChain> chain = it->second;
    mergedChains.byMostRecent.erase(it);
    chain->mostRecent = newPtr;
    mergedChains.byMostRecent[newPtr] = chain;
  }
}

}  // namespace

// Finds the renames of the resolved revision by building chains from that one revision, then works
// out each merged path again with those renames applied. The map returned has the same keys as
// mergedPaths.
base::Result<mergedPathMap> ConflictResolverStandard::makePostResolutionPaths(const base::Context& ctx,
                                                                              crRunEnv& env,
                                                                              const std::shared_ptr<RootMetadata>& md,
                                                                              const crChains& unmergedChains,
                                                                              const crChains& mergedChains,
                                                                              const mergedPathMap& mergedPaths) {
  TARN_RETURN_IF_ERROR(checkDone(ctx));
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));
  // The chains are built from metadata that carries a writer key and a time, so the session's key
  // and the current time are attached to md.
  const chainMetadataPtr resolved = rootMetadataWithKeyAndTimestamp(md, session.VerifyingKey, config_.Clock()->Now());
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<crChains> resolvedChains,
                        newCRChains(ctx, *config_.Codec(), {resolved}, env.blocks, false));
  // Without renames each node is still where its merged path says, so the paths go back unchanged.
  if (resolvedChains->renamedOriginals.empty()) return mergedPaths;

  mergedPathMap resolvedPaths;
  for (const auto& [ptr, mergedPath] : mergedPaths) {
    // resolvedPaths is the output and also the memory of the recursion: a parent resolved for one
    // node is reused by the next, so the order of this loop does not matter.
    TARN_ASSIGN_OR_RETURN(path p, resolveOnePath(ctx, env, ptr, unmergedChains, mergedChains, *resolvedChains,
                                                 mergedPaths, resolvedPaths));
    log_->CDebugf(ctx, "Resolved path for %v from %s to %s", ptr, nodesText(mergedPath), nodesText(p));
  }
  return resolvedPaths;
}

// Starts from the node's merged path, or builds one by climbing to an ancestor that has one, and
// then applies renames from the tail up to the root. For a path root, a, b, c where b was renamed
// to x under d, the walk reaches b at index 2, resolves d to root, d, and joins the rest to it:
// root, d, x, c.
base::Result<path> ConflictResolverStandard::resolveOnePath(const base::Context& ctx, crRunEnv& env,
                                                            const BlockPointer& unmergedMostRecent,
                                                            const crChains& unmergedChains,
                                                            const crChains& mergedChains,
                                                            const crChains& resolvedChains,
                                                            const mergedPathMap& mergedPaths,
                                                            mergedPathMap& resolvedPaths) {
  if (auto done = resolvedPaths.find(unmergedMostRecent); done != resolvedPaths.end()) return done->second;

  auto mergedPathOf = [&](const BlockPointer& ptr) -> const path* {
    auto it = mergedPaths.find(ptr);
    // An empty path counts as missing, so the caller climbs instead of starting from nothing.
    return it == mergedPaths.end() || it->second.nodes.empty() ? nullptr : &it->second;
  };
  path result;
  if (const path* direct = mergedPathOf(unmergedMostRecent)) {
    result = *direct;
  } else {
    // Climb the unmerged tree to the nearest node that has a merged path.
    std::unordered_set<BlockPointer> newPtrs;
    for (const auto& [ptr, chain] : unmergedChains.byMostRecent) newPtrs.insert(ptr);
    const mostRecentChainMetadataInfo& info = unmergedChains.mostRecentChainMDInfo;
    std::vector<pathNode> levels;
    BlockPointer c = unmergedMostRecent;
    const path* above = nullptr;
    while (!above) {
      TARN_ASSIGN_OR_RETURN(auto found,
                            env.blocks.SearchForPaths(ctx, env.nodeCache, {c}, newPtrs, info.kmd, info.rootInfo));
      auto it = found.find(c);
      // A path with fewer than two nodes has no parent to climb to, so the search ends in an
      // error.
      if (it == found.end() || it->second.nodes.size() < 2) {
        return base::Errorf("resolveOnePath: Couldn't find merged path for %v", c);
      }
      levels.push_back(pathNode{c, it->second.tailName()});
      c = it->second.parentPath().tailPointer();
      above = mergedPathOf(c);
    }
    result = *above;
    // levels was filled from the node upwards, so it is appended in reverse. If U3 lies under U2
    // and U2 under U1, and just U1 has a merged path, levels is U3, U2 and the result is the path
    // of U1, then U2, U3.
    result.nodes.insert(result.nodes.end(), levels.rbegin(), levels.rend());
  }

  for (size_t i = result.nodes.size(); i-- > 0;) {
    // Renames are keyed by original pointer, while a merged path can hold the merged side's latest
    // ones.
    const BlockPointer o = mergedChains.originalFromMostRecentOrSame(result.nodes[i]);
    auto renamed = resolvedChains.renamedOriginals.find(o);
    if (renamed == resolvedChains.renamedOriginals.end()) continue;
    // The new parent is recorded by its original pointer, but mergedPaths and resolvedPaths are
    // keyed by the unmerged side's latest pointer.
    const BlockPointer parent = unmergedChains.mostRecentFromOriginalOrSame(renamed->second.originalNewParent);
    TARN_ASSIGN_OR_RETURN(path moved, resolveOnePath(ctx, env, parent, unmergedChains, mergedChains, resolvedChains,
                                                     mergedPaths, resolvedPaths));
    const size_t at = moved.nodes.size();
    moved.nodes.insert(moved.nodes.end(), result.nodes.begin() + static_cast<std::ptrdiff_t>(i), result.nodes.end());
    // The renamed node comes right after its new parent, at the old length of moved. It keeps its
    // pointer and takes the new name.
    moved.nodes[at].Name = renamed->second.newName;
    result = std::move(moved);
    // Go on just above the renamed node.
    i = at;
  }
  resolvedPaths[unmergedMostRecent] = result;
  return result;
}

// Changes updates and mergedChains in place, and the steps depend on that order. The op is begun
// from the updates as passed in, then the merged side's changes are added, and the chains are
// moved to their new keys before makeRevertedOps, since the looked-up paths carry the new
// pointers.
base::Result<std::vector<OpPtr>> ConflictResolverStandard::getOpsForLocalNotification(
    const base::Context& ctx, crRunEnv& env, const std::shared_ptr<RootMetadata>& md, crChains& unmergedChains,
    crChains& mergedChains, pointerUpdates& updates) {
  std::unordered_set<BlockPointer> newPtrs;
  std::shared_ptr<resolutionOp> resOp = resolutionOpOf(updates, unmergedChains, mergedChains, newPtrs);
  const mergedChainUpdates merged = addMergedChainUpdates(unmergedChains, mergedChains, updates, *resOp, newPtrs);
  moveMergedChains(merged, unmergedChains, mergedChains, updates);
  TARN_ASSIGN_OR_RETURN(std::vector<path> paths, localNotificationPaths(ctx, env, md, merged.lookups, newPtrs));
  TARN_ASSIGN_OR_RETURN(std::vector<OpPtr> reverted, makeRevertedOps(ctx, env, paths, mergedChains, unmergedChains));
  opsList ops;
  ops.assign(reverted.begin(), reverted.end());
  TARN_ASSIGN_OR_RETURN(opsList fixed, fixOpPointersForUpdate(ops, updates, mergedChains));
  // Entry 0 is replaced by the resolution op, which puts the pointer updates ahead of the reverted
  // ops. The list must therefore have an entry 0 even when nothing was reverted.
  fixed[0] = resOp;
  return std::vector<OpPtr>(fixed.begin(), fixed.end());
}

base::Result<std::vector<path>> ConflictResolverStandard::localNotificationPaths(
    const base::Context& ctx, crRunEnv& env, const std::shared_ptr<RootMetadata>& md,
    const std::vector<BlockPointer>& lookups, const std::unordered_set<BlockPointer>& newPtrs) {
  std::vector<path> paths;
  if (lookups.empty()) return paths;
  // A cache of its own, dropped on return, keeps this search of the resolved tree apart from the
  // nodes in env.nodeCache.
  std::shared_ptr<NodeCache> cache = newNodeCacheStandard(fbo_.folderBranch(), log_);
  TARN_ASSIGN_OR_RETURN(auto found, env.blocks.SearchForPaths(ctx, cache, lookups, newPtrs, md, md->Data().Dir));
  for (auto& [ptr, p] : found) {
    // Pointers without a path in the resolved tree are left out. One that is listed twice in
    // lookups gives a single path, as found is keyed by pointer.
    if (!p.nodes.empty()) paths.push_back(std::move(p));
  }
  // found is a hash map with no order of its own, so the depth order has to be made here.
  sortDeepestFirst(paths);
  return paths;
}

}  // namespace libtarn
