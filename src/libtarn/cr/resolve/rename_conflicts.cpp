/*
 * Rewrites the op chains of both sides in place where a rename on one side meets a rename, an edit
 * or a move on the other. A first pass over the unmerged renames forks entries, turns cycles into
 * links and sets double renames aside; a second pass over the merged renames keeps unmerged edits
 * under the old name. Both leave work in one shared record, and a single path search in the merged
 * tree then finishes it. Merged paths are keyed by the latest unmerged pointer of the directory or
 * entry they belong to.
 */
#include "libtarn/cr/resolve/rename_conflicts.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "libtarn/cr/resolve/chain_ops.h"
#include "libtarn/cr/resolve/cr_action_apply.h"
#include "libtarn/node/node_cache_standard.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// Compares destinations only. Both records belong to the same original entry, so the old parent
// and old name add nothing to the decision.
bool agree(const renameInfo& a, const renameInfo& b) {
  return a.originalNewParent == b.originalNewParent && a.newName == b.newName;
}

// Finds the create half of a rename by its new name. The renamed flag must still be set, so an
// arrival that was already forked or converted is no longer found, and a plain create of the same
// name is not mistaken for one.
std::shared_ptr<createOp> arrivalCreate(const crChain& chain, const std::string& newName) {
  return firstOp<createOp>(chain, OpKind::Create, [&](const createOp& c) { return c.renamed && c.NewName == newName; });
}

// Marks the rm half of a rename as dropped but leaves it in the chain, so the old name is not
// removed when the ops are applied. It does nothing if the old parent has no chain or no rm with
// that name.
void dropRemovalHalf(const crChains& chains, const renameInfo& info) {
  std::shared_ptr<crChain> oldParent = chains.chainByOriginal(info.originalOldParent);
  if (!oldParent) return;
  if (auto rm = firstOp<rmOp>(*oldParent, OpKind::Rm, [&](const rmOp& r) { return r.OldName == info.oldName; })) {
    rm->dropThis = true;
  }
}

// Relative prefix for a link that climbs n directories: 0 gives "./" and 2 gives "./../../".
std::string repeatUp(size_t n) {
  std::string s = "./";
  for (size_t i = 0; i < n; ++i) s += "../";
  return s;
}

// The entry stays where it was; its renamed copy is a new entry.
base::Error fork(const base::Context& ctx, crRunEnv& env, const BlockPointer& entry, const renameInfo& info,
                 crChain& entryChain, crChains& unmergedChains) {
  env.log->CDebugf(ctx,
                   "File that was renamed on the unmerged branch from %s -> %s has conflicting edits, forking "
                   "(original ptr %v)",
                   info.oldName, info.newName, entry);
  // With the rm dropped the old name stays, and the create below becomes an independent copy under
  // the new name.
  dropRemovalHalf(unmergedChains, info);
  if (std::shared_ptr<crChain> newParent = unmergedChains.chainByOriginal(info.originalNewParent)) {
    if (std::shared_ptr<createOp> co = arrivalCreate(*newParent, info.newName)) {
      // The copy has to refer to what the unmerged side wrote last, so the reference moves from
      // the original block to the most recent one. The entry's own ops are cleared because that
      // block already holds their result.
      co->forceCopy = true;
      co->renamed = false;
      co->AddRefBlock(entryChain.mostRecent);
      co->DelRefBlock(entry);
      entryChain.ops.clear();
    }
  }
  // An unchanged pointer leaves nothing to rekey.
  if (entryChain.mostRecent == entry) return {};
  const BlockPointer mostRecent = entryChain.mostRecent;
  // Rekeys the chain from the shared original to the unmerged block. With 30 -> 31, the chain is
  // then found under 31 and no longer under 30, so later lookups by the original do not pair it
  // with the merged side's chain. Listing 31 as created makes it count as a new entry.
  TARN_RETURN_IF_ERROR(unmergedChains.changeOriginal(entry, mostRecent));
  unmergedChains.createdOriginals.insert(mostRecent);
  return {};
}

struct parentMergedPath {
  // Merged path of the new parent itself or, with extra levels, of its nearest ancestor that has
  // one.
  path merged;
  // Number of directories between that ancestor and the new parent, the new parent included; 0
  // when `merged` is the new parent's own path.
  size_t extraLevels = 0;
  // With extra levels: the new parent's own unmerged path.
  path unmerged;
};

// Where the new parent of a rename sits in the merged tree.
base::Result<parentMergedPath> findParentMergedPath(const base::Context& ctx, crRunEnv& env,
                                                    const BlockPointer& newParentOriginal, const BlockPointer& np,
                                                    crChains& unmergedChains, const mergedPathMap& mergedPaths) {
  // The common case: the new parent already has a merged path, so no blocks are read.
  if (auto it = mergedPaths.find(np); it != mergedPaths.end()) return parentMergedPath{it->second, 0, {}};
  // Only a directory the unmerged side created may lack a merged path, since an ancestor can then
  // stand in for it. For any other directory the missing path is an error.
  if (!unmergedChains.createdOriginals.contains(newParentOriginal)) {
    return base::Errorf("fixRenameConflicts: couldn't find merged path for %v", np);
  }
  // Only the new parent's chain has ops in the scratch set, so only its
  // path is looked up.
  crChains scratch;
  for (const auto& [original, chain] : unmergedChains.byOriginal) {
    std::shared_ptr<crChain> entry = chain;
    if (original != newParentOriginal) {
      entry = std::make_shared<crChain>();
      entry->original = chain->original;
      entry->mostRecent = chain->mostRecent;
      entry->file = chain->file;
    }
    scratch.byOriginal[entry->original] = entry;
    scratch.byMostRecent[entry->mostRecent] = entry;
  }
  scratch.mostRecentChainMDInfo = unmergedChains.mostRecentChainMDInfo;
  TARN_ASSIGN_OR_RETURN(std::vector<path> paths, scratch.getPaths(ctx, env.blocks, *env.log, env.nodeCache, false));
  // One chain with ops should give one path. None, or several, leaves no way to tell where the new
  // parent is.
  if (paths.size() != 1) {
    return base::Errorf("fixRenameConflicts: couldn't find the unmerged path for %v", newParentOriginal);
  }
  const path& unmergedPath = paths[0];
  // Climbs from the new parent towards the root and stops at the first node with a merged path. In
  // a path of four nodes, a hit at index 1 gives 4 - 1 - 1 = 2 extra levels.
  for (size_t i = unmergedPath.nodes.size(); i-- > 0;) {
    if (auto it = mergedPaths.find(unmergedPath.nodes[i]); it != mergedPaths.end()) {
      return parentMergedPath{it->second, unmergedPath.nodes.size() - 1 - i, unmergedPath};
    }
  }
  return base::Errorf("fixRenameConflicts: couldn't find any merged path for any parents of %v", np);
}

// Replaces a move of `entry` into its own subtree by a symbolic link.
base::Result<bool> fixCycle(const base::Context& ctx, crRunEnv& env, const BlockPointer& entry,
                            const renameInfo& info, crChains& unmergedChains, crChains& mergedChains,
                            mergedPathMap& mergedPaths, std::vector<path>& newPaths) {
  // Merged paths are keyed by the latest pointer, while the rename record holds the original one.
  base::Result<BlockPointer> npResult = unmergedChains.mostRecentFromOriginal(info.originalNewParent);
  if (!npResult.ok()) return npResult.error();
  const BlockPointer np = *npResult;
  TARN_ASSIGN_OR_RETURN(parentMergedPath parent,
                        findParentMergedPath(ctx, env, info.originalNewParent, np, unmergedChains, mergedPaths));
  const size_t n = parent.merged.nodes.size();
  for (size_t i = 0; i < n; ++i) {
    // The merged path shows latest pointers, so each node is taken back to its original before the
    // comparison. If the entry is among the new parent's ancestors, or is the new parent, the move
    // would put it inside itself.
    if (mergedChains.originalFromMostRecentOrSame(parent.merged.nodes[i]) != entry) continue;
    std::shared_ptr<crChain> chain = unmergedChains.chainByMostRecent(np);
    if (!chain) return base::Errorf("fixRenameConflicts: no chain for parent %v", np);
    // The link sits in the new parent and has to climb to the entry. With four merged nodes and
    // the entry at index 1 that is 4 - 1 - 1 = 2 steps, "./../../"; directories that only the
    // unmerged side has add their own steps.
    const std::string target = repeatUp(n - 1 - i + parent.extraLevels);
    env.log->CDebugf(ctx, "Creating symlink %s at merged path %s", target, parent.merged.String());
    TARN_RETURN_IF_ERROR(
        convertCreateIntoSymlinkOrCopy(ctx, env, entry, info, *chain, unmergedChains, mergedChains, target));
    if (parent.extraLevels > 0) {
      env.log->CDebugf(ctx, "Adding new unmerged path %s", parent.unmerged.String());
      path merged = parent.merged;
      const auto& unmergedNodes = parent.unmerged.nodes;
      // The ancestor's merged path is extended by the last `extraLevels` nodes of the unmerged
      // path, which gives the new directory a merged path of its own. The unmerged path is handed
      // back too, so the caller can add it to its set.
      merged.nodes.insert(merged.nodes.end(), unmergedNodes.end() - static_cast<ptrdiff_t>(parent.extraLevels),
                          unmergedNodes.end());
      mergedPaths[parent.unmerged.tailPointer()] = std::move(merged);
      newPaths.push_back(parent.unmerged);
    }
    return true;
  }
  return false;
}

// The symbolic link target from the directory at `dirPath` to the node at
// `target` under its merged new name.
std::string doubleRenameTarget(const path& dirPath, const path& target, const std::string& newName,
                               const crChains& unmergedChains, const crChains& mergedChains) {
  // The target path holds merged pointers, so each directory node is taken from its unmerged
  // pointer to the original and on to the merged one before it is looked up. Climbing stops at the
  // deepest shared directory, with one "../" for each level passed.
  std::string s = "./";
  size_t common = 0;
  bool found = false;
  for (size_t i = dirPath.nodes.size(); i-- > 0 && !found;) {
    const BlockPointer x =
        mergedChains.mostRecentFromOriginalOrSame(unmergedChains.originalFromMostRecentOrSame(dirPath.nodes[i]));
    for (size_t j = 0; j < target.nodes.size(); ++j) {
      if (target.nodes[j] == x) {
        common = j;
        found = true;
        break;
      }
    }
    if (!found) s += "../";
  }
  // Adds the directories below the shared one but leaves out the last node, whose place the new
  // name takes. From root/d1 to root/d2/g: d1 is not shared, the root is at index 0, and the
  // result is "./../d2/g".
  for (size_t j = common + 1; j + 1 < target.nodes.size(); ++j) s += target.nodes[j].Name + "/";
  return s + newName;
}

}  // namespace

// A write on one side and an attribute change on the other do not count as a conflict, and a
// missing chain means that side did not touch the entry.
bool crConflictCheckQuick(const crChain* unmerged, const crChain* merged) {
  if (!unmerged || !merged) return false;
  return (unmerged->hasSyncOp() && merged->hasSyncOp()) || (unmerged->hasSetAttrOp() && merged->hasSetAttrOp());
}

base::Error convertCreateIntoSymlinkOrCopy(const base::Context& ctx, crRunEnv& env, const BlockPointer& entry,
                                           const renameInfo& info, crChain& newParentChain,
                                           crChains& unmergedChains, crChains& mergedChains,
                                           const std::string& symPath) {
  // Looked up before anything is changed, so this error leaves the chains as they were.
  std::shared_ptr<createOp> co = arrivalCreate(newParentChain, info.newName);
  if (!co) {
    return base::Errorf("fixRenameConflicts: couldn't find rename op corresponding to %v,%s", entry, info.newName);
  }
  // A directory is replaced by a link, which holds no blocks of its own, so its references go. For
  // other entry types `symPath` is not used and the create is forced to copy.
  if (co->Type == EntryType::Dir) {
    co->Type = EntryType::Sym;
    co->crSymPath = symPath;
    co->RefBlocks.clear();
  } else {
    co->forceCopy = true;
  }
  // From here on the create stands alone and no longer counts as half of a rename.
  co->renamed = false;

  renameInfo merged;
  if (auto m = mergedChains.renamedOriginals.find(entry); m != mergedChains.renamedOriginals.end()) {
    // The merged destination stays and the unmerged place becomes the starting point. If f went to
    // 20/h unmerged and to 21/g merged, the merged record now reads 20/h -> 21/g.
    merged = m->second;
    merged.originalOldParent = info.originalNewParent;
    merged.oldName = info.newName;
  } else {
    // The merged side left the entry alone, so seen from the unmerged tree it moved back: a rename
    // from the new place to the old one, made of an rm and a create.
    merged = renameInfo{info.originalNewParent, info.newName, info.originalOldParent, info.oldName};
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<rmOp> rm, newRmOp(info.newName, info.originalNewParent));
    TARN_RETURN_IF_ERROR(rm->Dir.setRef(info.originalNewParent));
    // This uses the type as it now stands, so for a directory the create that goes back is a link
    // as well.
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> back,
                          newCreateOp(info.oldName, info.originalOldParent, co->Type));
    TARN_RETURN_IF_ERROR(back->Dir.setRef(info.originalOldParent));
    back->renamed = true;
    back->AddRefBlock(entry);
    // The rm is put in front last. When both names share one parent, its chain therefore starts
    // with the rm, followed by the create.
    TARN_RETURN_IF_ERROR(
        prependOpsToChain(mergedChains.mostRecentFromOriginalOrSame(info.originalOldParent), mergedChains, {back}));
    TARN_RETURN_IF_ERROR(
        prependOpsToChain(mergedChains.mostRecentFromOriginalOrSame(info.originalNewParent), mergedChains, {rm}));
  }
  env.log->CDebugf(ctx, "Putting new merged rename info %v -> %v (symPath: %v)", entry, merged.String(), symPath);
  mergedChains.renamedOriginals[entry] = merged;
  // The merged tree still has the entry at its old place or has moved it itself, so the unmerged
  // removal must not be applied.
  dropRemovalHalf(unmergedChains, info);
  return {};
}

namespace {

// What the walk over both branches' renames leaves to do once the merged
// paths are searched.
struct renameFixes {
  // Unmerged paths that the caller has to add to the ones it already has.
  std::vector<path> newPaths;
  // Original pointers of entries whose move became a link; their unmerged rename records are
  // erased after both passes.
  std::unordered_set<BlockPointer> symlinked;
  // Latest merged pointers, not originals, because the path search looks for these.
  std::vector<BlockPointer> doublyRenamed;
  // Keyed by the parent's latest merged pointer. Each node pairs an entry's latest unmerged
  // pointer with its old name.
  std::unordered_map<BlockPointer, std::vector<pathNode>> forkedParents;
};

// Each rename of the unmerged branch: renamed apart on both branches (left
// for later), edited on both (forked), or moved into its own subtree (made a
// symbolic link).
base::Error fixUnmergedRenames(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                               crChains& mergedChains, mergedPathMap& mergedPaths, renameFixes& fixes) {
  // Forks change the records' map; walk a copy.
  const auto unmergedRenames = unmergedChains.renamedOriginals;
  for (const auto& [entry, info] : unmergedRenames) {
    if (unmergedChains.deletedOriginals.contains(entry)) continue;
    // Tested before the edit check, so an entry that was renamed apart and also edited on both
    // sides is handled as a double rename. Entries that both sides renamed alike fall through to
    // the checks below.
    if (auto m = mergedChains.renamedOriginals.find(entry);
        m != mergedChains.renamedOriginals.end() && !agree(info, m->second)) {
      fixes.doublyRenamed.push_back(mergedChains.mostRecentFromOriginalOrSame(entry));
      continue;
    }
    std::shared_ptr<crChain> entryChain = unmergedChains.chainByOriginal(entry);
    if (crConflictCheckQuick(entryChain.get(), mergedChains.chainByOriginal(entry).get())) {
      TARN_RETURN_IF_ERROR(fork(ctx, env, entry, info, *entryChain, unmergedChains));
      continue;
    }
    TARN_ASSIGN_OR_RETURN(bool cycle,
                          fixCycle(ctx, env, entry, info, unmergedChains, mergedChains, mergedPaths, fixes.newPaths));
    if (cycle) fixes.symlinked.insert(entry);
  }
  return {};
}

// The chain's syncs and attribute changes keep the unmerged name of their
// tail; the answer is the parent path of the last of them.
path keepUnmergedTailNames(const crChain& chain) {
  // Ops of other kinds are passed over. Each match overwrites the path, so a last write or
  // attribute change without a final path leaves it empty, and the caller then adds nothing.
  path parentPath;
  for (const OpPtr& o : chain.ops) {
    if (o->kind() == OpKind::Sync) {
      static_cast<syncOp&>(*o).keepUnmergedTailName = true;
    } else if (o->kind() == OpKind::SetAttr) {
      static_cast<setAttrOp&>(*o).keepUnmergedTailName = true;
    } else {
      continue;
    }
    parentPath = o->getFinalPath().nodes.empty() ? path{} : o->getFinalPath().parentPath();
  }
  return parentPath;
}

// Each rename of the merged branch whose entry the unmerged branch edited
// too: the edits stay under the old name, in a parent found later.
void forkMergedRenames(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains, crChains& mergedChains,
                       const mergedPathMap& mergedPaths, renameFixes& fixes) {
  for (const auto& [entry, info] : mergedChains.renamedOriginals) {
    if (mergedChains.deletedOriginals.contains(entry)) continue;
    // Double renames are already set aside. This also passes over the reversed records that the
    // first pass added for cycles, since they disagree with the unmerged record that is still
    // present.
    if (auto u = unmergedChains.renamedOriginals.find(entry);
        u != unmergedChains.renamedOriginals.end() && !agree(u->second, info)) {
      continue;
    }
    std::shared_ptr<crChain> entryChain = unmergedChains.chainByOriginal(entry);
    // An entry that the first pass forked under a new block has no chain under its original any
    // more, so it is not forked twice.
    if (!crConflictCheckQuick(entryChain.get(), mergedChains.chainByOriginal(entry).get())) continue;
    env.log->CDebugf(ctx,
                     "File that was renamed on the merged branch from %s -> %s has conflicting edits, forking "
                     "(original ptr %v)",
                     info.oldName, info.newName, entry);
    path parentPath = keepUnmergedTailNames(*entryChain);
    // The names were already marked to be kept. Only a parent without a merged path needs the
    // search that follows.
    if (!parentPath.isValid() || mergedPaths.contains(parentPath.tailPointer())) continue;
    const BlockPointer original = unmergedChains.originalFromMostRecentOrSame(parentPath.tailPointer());
    // The parent is known by its unmerged pointer, so it goes through the original to the pointer
    // that the merged tree holds.
    const BlockPointer k = mergedChains.mostRecentFromOriginalOrSame(original);
    fixes.forkedParents[k].push_back(pathNode{entryChain->mostRecent, info.oldName});
    fixes.newPaths.push_back(std::move(parentPath));
  }
}

// An entry renamed apart on both branches: the unmerged arrival becomes a
// symbolic link (or a copy) to where the merged branch put it.
base::Error linkDoubleRename(const base::Context& ctx, crRunEnv& env, const BlockPointer& d, const path& target,
                             crChains& unmergedChains, crChains& mergedChains, const mergedPathMap& mergedPaths) {
  // The search worked with the latest merged pointer, but rename records on both sides are keyed
  // by the original.
  const BlockPointer o = mergedChains.originalFromMostRecentOrSame(d);
  auto u = unmergedChains.renamedOriginals.find(o);
  if (u == unmergedChains.renamedOriginals.end()) {
    return base::Errorf(
        "fixRenameConflicts: can't find the unmerged rename info for %v during double-rename resolution", o);
  }
  auto m = mergedChains.renamedOriginals.find(o);
  if (m == mergedChains.renamedOriginals.end()) {
    return base::Errorf("fixRenameConflicts: can't find the merged rename info for %v during double-rename resolution",
                        o);
  }
  const renameInfo unmergedInfo = u->second;
  std::shared_ptr<crChain> chain = unmergedChains.chainByOriginal(unmergedInfo.originalNewParent);
  if (!chain) return base::Errorf("fixRenameConflicts: no chain for parent %v", unmergedInfo.originalNewParent);
  // The link's text is relative to the directory that holds it, so that directory needs a merged
  // path before the target can be worked out.
  auto dirPath = mergedPaths.find(chain->mostRecent);
  if (dirPath == mergedPaths.end()) {
    return base::Errorf("fixRenameConflicts: couldn't find merged path for old parent %v", chain->mostRecent);
  }
  const std::string symPath =
      doubleRenameTarget(dirPath->second, target, m->second.newName, unmergedChains, mergedChains);
  return convertCreateIntoSymlinkOrCopy(ctx, env, o, unmergedInfo, *chain, unmergedChains, mergedChains, symPath);
}

}  // namespace

base::Result<std::vector<path>> fixRenameConflicts(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                                                   crChains& mergedChains, mergedPathMap& mergedPaths) {
  renameFixes fixes;
  TARN_RETURN_IF_ERROR(fixUnmergedRenames(ctx, env, unmergedChains, mergedChains, mergedPaths, fixes));
  forkMergedRenames(ctx, env, unmergedChains, mergedChains, mergedPaths, fixes);
  // The links and copies are no longer renames. The records go once both passes are done, as the
  // second pass still compares against them.
  for (const BlockPointer& entry : fixes.symlinked) unmergedChains.renamedOriginals.erase(entry);
  // Without double renames or forked parents the search, which reads blocks, is skipped.
  if (fixes.doublyRenamed.empty() && fixes.forkedParents.empty()) return std::move(fixes.newPaths);

  // One search serves both kinds of leftover work, so the merged tree is walked for all pointers
  // together.
  std::vector<BlockPointer> ptrs = fixes.doublyRenamed;
  for (const auto& [k, nodes] : fixes.forkedParents) ptrs.push_back(k);
  std::unordered_set<BlockPointer> newPtrs;
  for (const auto& [ptr, chain] : mergedChains.byMostRecent) newPtrs.insert(ptr);
  TARN_ASSIGN_OR_RETURN(auto found,
                        env.blocks.SearchForPaths(ctx, newNodeCacheStandard(env.folderBranch(), env.log), ptrs, newPtrs,
                                                  mergedChains.mostRecentChainMDInfo.kmd,
                                                  mergedChains.mostRecentChainMDInfo.rootInfo));
  // A pointer missing from the result and one with an empty path are treated alike: not found.
  auto foundPath = [&](const BlockPointer& p) -> const path* {
    auto it = found.find(p);
    return it == found.end() || it->second.nodes.empty() ? nullptr : &it->second;
  };

  for (const BlockPointer& d : fixes.doublyRenamed) {
    const path* target = foundPath(d);
    if (!target) return base::Errorf("Couldn't find merged path for doubly-renamed pointer %v", d);
    TARN_RETURN_IF_ERROR(linkDoubleRename(ctx, env, d, *target, unmergedChains, mergedChains, mergedPaths));
  }

  for (const auto& [k, nodes] : fixes.forkedParents) {
    const path* parent = foundPath(k);
    if (!parent) return base::Errorf("Couldn't find merged path for forked parent pointer %v", k);
    // The edited entry gets a merged path under its old name, in the parent's merged place and
    // keyed by its unmerged pointer.
    for (const pathNode& node : nodes) mergedPaths[node] = parent->ChildPath(node.Name, node);
  }
  return std::move(fixes.newPaths);
}

}  // namespace libtarn
