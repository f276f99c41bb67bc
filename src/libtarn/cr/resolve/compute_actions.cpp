/*
 * Turns the op chains of the two branches into lists of actions keyed by merged directory.
 * computeActions first lets the recreate and rename steps change the chains and merged paths, then
 * getActionsToMerge checks each unmerged chain against the merged chain with the same original
 * pointer. collapseActions then moves file actions and some attribute actions to the parent
 * directory's list, and collapse trims each list to what still counts per name. The chains,
 * mergedPaths and the action map are shared and changed in place, so the steps cannot be reordered
 * freely.
 */
#include "libtarn/cr/resolve/compute_actions.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/cr/resolve/recreate_ops.h"
#include "libtarn/cr/resolve/rename_conflicts.h"

namespace libtarn {

namespace {

// Each side must come down to one truncate at the same offset. Two truncates to 10 match; 10
// against 20, or a truncate plus a write, do not.
bool truncatesToSameSize(const std::vector<WriteRange>& a, const std::vector<WriteRange>& b) {
  return a.size() == 1 && b.size() == 1 && a[0].isTruncate() && b[0].isTruncate() && a[0].Off == b[0].Off;
}

// Attribute actions that change the node's entry in its parent.
bool movesToParent(const crAction& action) {
  if (action.kind() == crActionKind::CopyUnmergedAttr) {
    const auto& a = static_cast<const copyUnmergedAttrAction&>(action);
    // An action already marked as moved is refused, or it could climb one more level when the
    // parent's own chain is visited. The first attribute decides, which works because the lists
    // are not collapsed yet.
    return !a.moved && !a.attr.empty() && a.attr.front() == attrChange::Mtime;
  }
  if (action.kind() == crActionKind::RenameUnmerged) {
    const auto& a = static_cast<const renameUnmergedAction&>(action);
    return !a.moved && a.causedByAttr == attrChange::Mtime;
  }
  return false;
}

// Kinds without a moved flag pass through unchanged.
void markMoved(crAction& action) {
  if (action.kind() == crActionKind::CopyUnmergedAttr) static_cast<copyUnmergedAttrAction&>(action).moved = true;
  if (action.kind() == crActionKind::RenameUnmerged) static_cast<renameUnmergedAction&>(action).moved = true;
}

}  // namespace

base::Result<crActionList> getChainActionsToMerge(const base::Context& ctx, ConflictRenamer& renamer,
                                                  crChain& unmerged, const path& mergedPath, crChain* merged) {
  if (unmerged.file && merged) {
    const std::vector<WriteRange> u = unmerged.getCollapsedWriteRange();
    const std::vector<WriteRange> m = merged->getCollapsedWriteRange();
    // If neither side wrote, or both truncated to the same size, the syncs are removed from the
    // unmerged chain itself. The loop below then has no sync op left to report as a conflict.
    if ((u.empty() && m.empty()) || truncatesToSameSize(u, m)) unmerged.removeSyncOps();
  }
  crActionList actions;
  for (const OpPtr& o : unmerged.ops) {
    bool conflicted = false;
    if (merged) {
      for (const OpPtr& mo : merged->ops) {
        // One unmerged op may conflict with several merged ops and gives an action for each. The
        // default action is for an op that conflicted with none, and may be null when there is
        // nothing to do.
        TARN_ASSIGN_OR_RETURN(std::shared_ptr<crAction> action, o->checkConflict(ctx, renamer, *mo, unmerged.file));
        if (action) {
          actions.push_back(std::move(action));
          conflicted = true;
        }
      }
    }
    if (conflicted) continue;
    if (std::shared_ptr<crAction> action = o->getDefaultAction(mergedPath)) actions.push_back(std::move(action));
  }
  return actions;
}

base::Result<crActionMap> getActionsToMerge(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                                            crChains& mergedChains, const mergedPathMap& mergedPaths) {
  crActionMap actions;
  for (const auto& [mostRecent, chain] : unmergedChains.byMostRecent) {
    auto mergedPath = mergedPaths.find(mostRecent);
    // A chain without a merged path gets no actions.
    if (mergedPath == mergedPaths.end()) continue;
    // The most recent pointers of a node differ between the branches once both change it, so the
    // original pointer is what links the two chains.
    std::shared_ptr<crChain> merged = mergedChains.chainByOriginal(chain->original);
    TARN_ASSIGN_OR_RETURN(crActionList list,
                          getChainActionsToMerge(ctx, env.renamer, *chain, mergedPath->second, merged.get()));
    if (!list.empty()) actions[mergedPath->second.tailPointer()] = std::move(list);
  }
  return actions;
}

std::vector<path> collapseActions(const crChains& unmergedChains, const std::vector<path>& unmergedPaths,
                                  mergedPathMap& mergedPaths, crActionMap& actions) {
  std::vector<path> newPaths;
  for (const auto& [mostRecent, chain] : unmergedChains.byMostRecent) {
    auto mergedPathIt = mergedPaths.find(mostRecent);
    if (mergedPathIt == mergedPaths.end()) continue;
    // A copy, since the map entry it comes from is overwritten below for files.
    const path mergedPath = mergedPathIt->second;
    const BlockPointer dir = mergedPath.tailPointer();
    crActionList list;
    if (auto it = actions.find(dir); it != actions.end()) list = it->second;

    crActionList toMove;
    if (chain->file) {
      for (const auto& action : list) {
        // A file has no directory block to change, so its whole list goes to the parent. The flag
        // keeps these attribute actions from moving up again with the parent directory.
        if (action->kind() == crActionKind::CopyUnmergedAttr) static_cast<copyUnmergedAttrAction&>(*action).moved = true;
      }
      toMove = list;
    } else {
      crActionList toStay;
      for (const auto& action : list) {
        if (movesToParent(*action)) {
          markMoved(*action);
          toMove.push_back(action);
        } else {
          toStay.push_back(action);
        }
      }
      // A directory with nothing to move keeps its list as it is; otherwise the list is split, and
      // an empty remainder is erased instead of stored.
      if (toMove.empty()) continue;
      if (toStay.empty()) {
        actions.erase(dir);
      } else {
        actions[dir] = std::move(toStay);
      }
    }

    const path parentPath = mergedPath.parentPath();
    const BlockPointer parent = parentPath.tailPointer();
    // Must be read before actions[parent], which creates the entry and would make this true for
    // every parent.
    const bool parentListed = actions.contains(parent);
    crActionList& parentList = actions[parent];
    parentList.insert(parentList.end(), toMove.begin(), toMove.end());
    if (chain->file) {
      // From here on the file's chain resolves to its parent directory, where its actions now
      // live.
      mergedPaths[mostRecent] = parentPath;
      actions.erase(dir);
    }
    // A parent that already had a list needs no new path. Otherwise the parent of this chain's
    // unmerged path is added, so that the moved actions have a path that leads to them.
    if (parentListed) continue;
    for (const path& p : unmergedPaths) {
      if (p.tailPointer() != mostRecent) continue;
      const path unmergedParent = p.parentPath();
      if (chain->file) {
        // For a file, the unmerged parent is added when its own chain has ops.
        std::shared_ptr<crChain> parentChain = unmergedChains.chainByMostRecent(unmergedParent.tailPointer());
        if (parentChain && !parentChain->ops.empty()) newPaths.push_back(unmergedParent);
      } else {
        newPaths.push_back(unmergedParent);
        // The directory's parent may have no merged path yet, so the unmerged parent is mapped to
        // the merged one here.
        mergedPaths[unmergedParent.tailPointer()] = parentPath;
      }
      break;
    }
  }
  // Collapsing waits until all moves are done, because a moved action can supersede one in the
  // parent's list, or be superseded by it.
  for (auto& [dir, list] : actions) list = collapse(list);
  return newPaths;
}

namespace {

const std::string& fromNameOf(const crAction& action) {
  switch (action.kind()) {
    case crActionKind::CopyUnmergedEntry:
      return static_cast<const copyUnmergedEntryAction&>(action).fromName;
    case crActionKind::CopyUnmergedAttr:
      return static_cast<const copyUnmergedAttrAction&>(action).fromName;
    case crActionKind::RenameUnmerged:
      return static_cast<const renameUnmergedAction&>(action).fromName;
    case crActionKind::RenameMerged:
      return static_cast<const renameMergedAction&>(action).fromName;
    default: {
      // Static because the function returns a reference, which must outlive the call.
      static const std::string none;
      return none;
    }
  }
}

// The action that currently wins a name, with its index in the input so that it can still be
// dropped later.
struct collapseActionInfo {
  std::shared_ptr<crAction> topAction;
  size_t topActionIndex = 0;
};

}  // namespace

// Makes one pass that keeps a winner per name and the indexes of the losers, then copies the rest
// in their old order. For the same name, attribute copy (0), rename (1), entry copy (2) goes like
// this: 1 replaces 0, 2 loses to 1, and just the rename is left.
crActionList collapse(const crActionList& actions) {
  std::unordered_map<std::string, collapseActionInfo> tops;
  std::unordered_set<size_t> dropped;
  for (size_t i = 0; i < actions.size(); ++i) {
    const std::shared_ptr<crAction>& action = actions[i];
    const crActionKind kind = action->kind();
    // These two kinds have no source name to compare and are always kept.
    if (kind == crActionKind::RmMergedEntry || kind == crActionKind::DropUnmerged) continue;
    // A merged rename concerns the merged entry, not the unmerged one of the same name. The prefix
    // gives "a" the key ".tarn_merged_a", so neither supersedes the other.
    const std::string key = (kind == crActionKind::RenameMerged ? ".tarn_merged_" : "") + fromNameOf(*action);
    auto top = tops.find(key);
    const bool hasTop = top != tops.end();
    const crActionKind topKind = hasTop ? top->second.topAction->kind() : kind;
    auto replaceTop = [&] {
      if (hasTop) dropped.insert(top->second.topActionIndex);
      tops[key] = collapseActionInfo{action, i};
    };
    switch (kind) {
      case crActionKind::CopyUnmergedEntry:
        if (hasTop && topKind == crActionKind::RenameUnmerged) {
          dropped.insert(i);
        } else {
          replaceTop();
        }
        break;
      case crActionKind::CopyUnmergedAttr:
        if (!hasTop) {
          replaceTop();
        } else if (topKind == crActionKind::CopyUnmergedAttr) {
          // The attributes are joined into the earlier action without duplicates: {Ex} followed by
          // {Mtime, Ex} leaves {Ex, Mtime}. This changes the action object that the input list
          // shares.
          auto& into = static_cast<copyUnmergedAttrAction&>(*top->second.topAction);
          for (attrChange a : static_cast<const copyUnmergedAttrAction&>(*action).attr) {
            if (std::find(into.attr.begin(), into.attr.end(), a) == into.attr.end()) into.attr.push_back(a);
          }
          dropped.insert(i);
        } else {
          // An entry copy or rename already settles this name, so the separate attribute action
          // goes.
          dropped.insert(i);
        }
        break;
      case crActionKind::RenameUnmerged:
      case crActionKind::RenameMerged:
        replaceTop();
        break;
      default:
        break;
    }
  }
  if (dropped.empty()) return actions;
  crActionList kept;
  for (size_t i = 0; i < actions.size(); ++i) {
    if (!dropped.contains(i)) kept.push_back(actions[i]);
  }
  return kept;
}

base::Result<computedActions> computeActions(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                                             crChains& mergedChains, const std::vector<path>& unmergedPaths,
                                             mergedPathMap& mergedPaths,
                                             const std::vector<std::shared_ptr<createOp>>& recreateOps,
                                             const writerInfo& writer) {
  computedActions result;
  TARN_ASSIGN_OR_RETURN(result.newUnmergedPaths, addRecreateOpsToUnmergedChains(ctx, recreateOps, unmergedChains,
                                                                               mergedChains, mergedPaths));
  TARN_ASSIGN_OR_RETURN(std::vector<path> renamed,
                        fixRenameConflicts(ctx, env, unmergedChains, mergedChains, mergedPaths));
  result.newUnmergedPaths.insert(result.newUnmergedPaths.end(), renamed.begin(), renamed.end());
  // Has to come before getActionsToMerge, which reads the merged chains that this step is given to
  // extend.
  TARN_RETURN_IF_ERROR(addMergedRecreates(ctx, env, unmergedChains, mergedChains, writer));
  TARN_ASSIGN_OR_RETURN(result.actions, getActionsToMerge(ctx, env, unmergedChains, mergedChains, mergedPaths));
  // Searches the paths the caller passed in, not those the steps above just gathered in
  // newUnmergedPaths.
  std::vector<path> moved = collapseActions(unmergedChains, unmergedPaths, mergedPaths, result.actions);
  result.newUnmergedPaths.insert(result.newUnmergedPaths.end(), moved.begin(), moved.end());
  return result;
}

}  // namespace libtarn
