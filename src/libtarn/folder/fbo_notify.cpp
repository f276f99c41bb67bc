// Carrying a revision's operations into the engine's memory: the node cache
// follows moved pointers, drops removed entries and re-parents renamed
// ones; released blocks leave the caches; observers hear what changed, one
// batch per operation.
#include <unordered_map>
#include <unordered_set>

#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/disk_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/context/shared_executor.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"
#include "logger/logger.h"

namespace libtarn {

// Turns the cache's invalid path into an error, so callers can use tailPointer and the path's
// nodes without checking again.
base::Result<path> folderBranchOps::pathFromNodeForRead(const Node& node) {
  path p = nodeCache_->PathFromNode(node);
  if (!p.isValid()) return InvalidPathError(p);
  return p;
}

// Finds the entry that a remove or an overwriting rename will push out. It must run before
// UpdatePointers, because it looks the directory up by its old pointer (Unref) and reads the old
// block, which still lists the entry. Having nothing to unlink is a success with found unset;
// errors are kept for an empty op list or an invalid directory path.
base::Result<folderBranchOps::unlinkTarget> folderBranchOps::getUnlinkPathBeforeUpdatingPointers(
    const base::Context& ctx, lockState* lState, const readOnlyMD& md, const op& o) {
  const opsList& ops = md->md().Data().Changes.Ops;
  if (ops.empty()) return base::Wrap(base::NewError("md needs at least one op"));

  std::shared_ptr<Node> dirNode;
  std::string name;
  bool fixupNeeded = false;
  if (const auto* rm = dynamic_cast<const rmOp*>(&o)) {
    dirNode = nodeCache_->Get(rm->Dir.Unref.Ref());
    name = rm->OldName;
    // Equal pointers mean the op does not say how the directory moved, so the block found may
    // already be the new one, without the old entry.
    fixupNeeded = rm->Dir.Unref == rm->Dir.Ref;
  } else if (const auto* rn = dynamic_cast<const renameOp*>(&o)) {
    // A rename inside one directory leaves NewDir empty, so OldDir stands for both. The name
    // looked up is the new one: when a is renamed to b, the entry at risk is the b that was there
    // before.
    const blockUpdate& dir = rn->NewDir.Unref == BlockPointer{} ? rn->OldDir : rn->NewDir;
    dirNode = nodeCache_->Get(dir.Unref.Ref());
    name = rn->NewName;
    fixupNeeded = dir.Unref == dir.Ref;
  }
  // Reached for other kinds of op and for directories that are not in the node cache; neither
  // needs an unlink.
  if (dirNode == nullptr) return unlinkTarget{};

  TARN_ASSIGN_OR_RETURN(path dirPath, pathFromNodeForRead(*dirNode));

  // A resolution may have moved the directory's pointer already.
  if (ops.front()->kind() == OpKind::Resolution) {
    // If the resolution moved the directory from A to B and the path ends in B, the tail is set
    // back to A so that the block read below is the one from before the change. Only the
    // BlockPointer part of the step is overwritten; its name stays.
    for (const blockUpdate& update : ops.front()->allUpdates()) {
      if (update.Ref == dirPath.tailPointer()) {
        log_->CDebugf(ctx, "Backing up ptr %v in op %s to original pointer %v", dirPath.tailPointer(),
                      ops.front()->String(), update.Unref);
        static_cast<BlockPointer&>(dirPath.nodes.back()) = update.Unref;
        fixupNeeded = false;
        break;
      }
    }
  }
  // No older pointer was found, so the old entry cannot be read. The op still goes on, just
  // without an unlink.
  if (fixupNeeded) {
    log_->CDebugf(ctx, "Ignoring unlink when resolutionOp never fixed up %v", dirPath.tailPointer());
    return unlinkTarget{};
  }

  // A failed read is logged and not returned, since the pointer updates that follow matter more
  // than the unlink.
  base::Result<std::shared_ptr<DirBlock>> dblock = blocks_->GetDir(ctx, lState, md, dirPath, blockRead);
  if (!dblock.ok()) {
    log_->CDebugf(ctx, "Couldn't get the dir entry for %s in %v: %+v", name, dirPath.tailPointer(), dblock.error());
    return unlinkTarget{};
  }
  auto child = (*dblock)->Children.find(name);
  // The usual end for a rename that replaces nothing.
  if (child == (*dblock)->Children.end()) return unlinkTarget{};
  return unlinkTarget{dirPath.ChildPath(name, child->second), child->second, true};
}

// Takes the result of getUnlinkPathBeforeUpdatingPointers as it is, so callers need not test found
// themselves.
void folderBranchOps::unlinkTargetLocked(const unlinkTarget& target) {
  if (!target.found) return;
  (void)nodeCache_->Unlink(target.de.Ref(), target.p, target.de);  // the undo is not needed
}

// The order is the point here: first the unlink target from the old pointers, then the updates.
// Needs both mdWriterLock_ and headLock_.
base::Error folderBranchOps::notifyOneOpLocked(const base::Context& ctx, lockState* lState, const OpPtr& o,
                                               const readOnlyMD& md, bool shouldPrefetch) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.AssertLocked(lState);
  if (isMinimal()) return {};
  TARN_ASSIGN_OR_RETURN(unlinkTarget target, getUnlinkPathBeforeUpdatingPointers(ctx, lState, md, *o));
  return notifyOpWithTargetLocked(ctx, lState, o, md, shouldPrefetch, target);
}

// Moves the pointers first, then handles the op by kind. From there on directories and files are
// looked up by their new pointer (Ref), since the node cache has already been moved along. A node
// that is not cached ends the work early without error, because no observer can hold it, but its
// pointers have been updated.
base::Error folderBranchOps::notifyOpWithTargetLocked(const base::Context& ctx, lockState* lState, const OpPtr& o,
                                                      const readOnlyMD& md, bool shouldPrefetch,
                                                      const unlinkTarget& target) {
  mdWriterLock_.AssertLocked(lState);
  headLock_.AssertLocked(lState);
  if (isMinimal()) return {};
  TARN_RETURN_IF_ERROR(blocks_->UpdatePointers(md, lState, *o, shouldPrefetch, nullptr));

  std::vector<NodeChange> changes;
  switch (o->kind()) {
    case OpKind::Create: {
      const auto& c = static_cast<const createOp&>(*o);
      std::shared_ptr<Node> node = nodeCache_->Get(c.Dir.Ref.Ref());
      if (node == nullptr) return {};
      log_->CDebugf(ctx, "notifyOneOp: create %s in node %s", c.NewName, nodeIDOf(node.get()));
      changes.push_back({node, {c.NewName}, {}});
      break;
    }
    case OpKind::Rm: {
      const auto& r = static_cast<const rmOp&>(*o);
      std::shared_ptr<Node> node = nodeCache_->Get(r.Dir.Ref.Ref());
      if (node == nullptr) return {};
      log_->CDebugf(ctx, "notifyOneOp: remove %s in node %s", r.OldName, nodeIDOf(node.get()));
      changes.push_back({node, {r.OldName}, {}});
      // Uses the target found before the update; the new directory block no longer has the entry.
      unlinkTargetLocked(target);
      break;
    }
    case OpKind::Rename:
      TARN_RETURN_IF_ERROR(notifyRename(ctx, lState, static_cast<const renameOp&>(*o), md, target, changes));
      break;
    case OpKind::Sync: {
      const auto& s = static_cast<const syncOp&>(*o);
      std::shared_ptr<Node> node = nodeCache_->Get(s.File.Ref.Ref());
      if (node == nullptr) return {};
      log_->CDebugf(ctx, "notifyOneOp: sync %d writes in node %s", s.Writes.size(), nodeIDOf(node.get()));
      changes.push_back({node, {}, std::vector<WriteRange>(s.Writes.begin(), s.Writes.end())});
      break;
    }
    case OpKind::SetAttr:
      TARN_RETURN_IF_ERROR(notifySetAttr(ctx, lState, static_cast<const setAttrOp&>(*o), md, changes));
      break;
    case OpKind::GC:
      notifyGC(ctx, static_cast<const GCOp&>(*o));
      break;
    case OpKind::Resolution:
      notifyResolution(ctx, lState, *o, md, changes);
      break;
    default:
      log_->CDebugf(ctx, "Unknown op: %s", o->String());
      return {};
  }
  // GC adds no change, and other kinds may find no cached node, so observers are not called with
  // an empty batch. A rename between two directories sends both changes in one call.
  if (!changes.empty()) observers_->batchChanges(ctx, changes);
  return {};
}

// Reports the touched directories, then moves the cached node. Renaming a to b in one directory
// gives one change listing a and b; across directories it gives one change for the old parent and
// one for the new, for those that are cached.
base::Error folderBranchOps::notifyRename(const base::Context& ctx, lockState*, const renameOp& o,
                                          const readOnlyMD& md, const unlinkTarget& target,
                                          std::vector<NodeChange>& changes) {
  std::shared_ptr<Node> oldNode = nodeCache_->Get(o.OldDir.Ref.Ref());
  if (oldNode) changes.push_back({oldNode, {o.OldName}, {}});

  std::shared_ptr<Node> newNode;
  if (o.NewDir.Ref == BlockPointer{}) {
    newNode = oldNode;
    // changes.back() is the old directory's entry added just above, which is why this is done only
    // when oldNode exists.
    if (oldNode) changes.back().DirUpdated.push_back(o.NewName);
  } else {
    newNode = nodeCache_->Get(o.NewDir.Ref.Ref());
    if (newNode) changes.push_back({newNode, {o.NewName}, {}});
  }
  // Without the old parent there is no move to make, but a change already added for the new
  // directory stays in the list and is still sent.
  if (oldNode == nullptr) return {};

  log_->CDebugf(ctx, "notifyOneOp: rename %v from %s/%s to %s/%s", o.Renamed, o.OldName, nodeIDOf(oldNode.get()),
                o.NewName, nodeIDOf(newNode.get()));
  // The renamed node is cached while its new parent is not. Without a parent node it could not be
  // moved, so the parent is searched for in the new revision. If that fails, the error is logged
  // and the node stays where it was.
  if (newNode == nullptr && nodeCache_->Get(o.Renamed.Ref()) != nullptr) {
    base::Result<std::shared_ptr<Node>> found = searchForNode(ctx, o.NewDir.Ref, md);
    if (found.ok()) {
      newNode = *found;
    } else {
      log_->CErrorf(ctx, "Couldn't find the new node: %v", found.error());
    }
  }
  if (newNode != nullptr) {
    // The entry being replaced has to leave the name before the renamed node takes it.
    unlinkTargetLocked(target);
    TARN_ASSIGN_OR_RETURN(NodeUndo undo, nodeCache_->Move(o.Renamed.Ref(), newNode, o.NewName));
    (void)undo;
  }
  return {};
}

// The change carries neither names nor writes, which marks it as touching the node's attributes
// alone. When no node comes back for the entry, nothing is reported.
base::Error folderBranchOps::notifySetAttr(const base::Context& ctx, lockState* lState, const setAttrOp& o,
                                           const readOnlyMD& md, std::vector<NodeChange>& changes) {
  std::shared_ptr<Node> dirNode = nodeCache_->Get(o.Dir.Ref.Ref());
  if (dirNode == nullptr) return {};
  log_->CDebugf(ctx, "notifyOneOp: setAttr %s for file %s in node %s", String(o.Attr), o.Name, nodeIDOf(dirNode.get()));
  TARN_ASSIGN_OR_RETURN(path dirPath, pathFromNodeForRead(*dirNode));
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Node> node,
                        blocks_->UpdateCachedEntryAttributes(ctx, lState, md, dirPath, o));
  if (node) changes.push_back({node, {}, {}});
  return {};
}

void folderBranchOps::notifyGC(const base::Context& ctx, const GCOp& o) {
  log_->CDebugf(ctx, "notifyOneOp: GCOp with latest rev %d and %d unref'd blocks", o.LatestRev, o.Unrefs().size());
  std::vector<tarnblock::ID> ids;
  std::shared_ptr<BlockCache> bcache = config_.BlockCache();
  for (const BlockPointer& ptr : o.Unrefs()) {
    ids.push_back(ptr.ID);
    // A failed delete is logged and the loop goes on, so one block cannot keep the others in the
    // cache; the ID was already noted for the disk cache.
    if (base::Error err = bcache->DeleteTransient(ptr, folderBranch_.Tlf)) {
      log_->CDebugf(ctx, "Couldn't delete transient entry for %v: %v", ptr, err);
    }
  }
  // The task owns the IDs and shares ownership of the cache, so it does not depend on the op or on
  // the caller's context still being alive.
  if (std::shared_ptr<DiskBlockCache> dbc = config_.DiskBlockCache()) {
    // Disk work runs with no engine lock held; nobody waits for it.
    SharedExecutor().Submit([dbc, ids = std::move(ids)] { (void)dbc->Delete(base::Context::Background(), ids); });
  }
}

// A resolution names released blocks instead of removed entries. An unreferenced pointer that
// still has a node is therefore taken as a removed entry: its parent is reported and the node
// unlinked. Problems with one node are logged and skipped so that the rest are still handled.
void folderBranchOps::notifyResolution(const base::Context& ctx, lockState* lState, const op& o,
                                       const readOnlyMD& md, std::vector<NodeChange>& changes) {
  // Maps new pointers back to old ones, the reverse of the op's updates. It is filled on the first
  // node that needs it, since many released blocks have no node.
  std::unordered_map<BlockPointer, BlockPointer> original;
  for (const BlockPointer& ptr : o.Unrefs()) {
    std::shared_ptr<Node> node = nodeCache_->Get(ptr.Ref());
    if (node == nullptr) continue;
    base::Result<path> p = pathFromNodeForRead(*node);
    if (!p.ok()) {
      log_->CErrorf(ctx, "Couldn't get path: %v", p.error());
      continue;
    }
    if (!p->hasValidParent()) {
      log_->CErrorf(ctx, "Removed node %s has no parent", *p);
      continue;
    }
    // Must come before the path is set back below, because the cache knows the parent by its new
    // pointer.
    if (std::shared_ptr<Node> parent = nodeCache_->Get(p->parentPath().tailRef())) {
      changes.push_back({parent, {p->tailName()}, {}});
    }
    log_->CDebugf(ctx, "resolutionOp: remove %s, node %s", p->tailPointer(), nodeIDOf(node.get()));
    if (original.empty()) {
      for (const blockUpdate& update : o.allUpdates()) original[update.Ref] = update.Unref;
    }
    // After an update from A to B the cached path holds B, whose block no longer lists the entry.
    // Putting A back lets the lookup read the directory as it was before the resolution.
    for (pathNode& step : p->nodes) {
      auto it = original.find(step);
      if (it != original.end()) static_cast<BlockPointer&>(step) = it->second;
    }
    base::Result<DirEntry> de = blocks_->GetDirtyEntry(ctx, lState, md, *p);
    // The unlink happens even without the entry, then with an empty DirEntry, so a failed read
    // does not leave a removed node linked.
    if (!de.ok()) {
      log_->CDebugf(ctx, "Couldn't get the dir entry for %s/%v: %+v", *p, p->tailPointer(), de.error());
    }
    (void)nodeCache_->Unlink(p->tailRef(), *p, de.ok() ? *de : DirEntry{});  // the undo is not needed
  }
}

// For callers that hold mdWriterLock_ but not headLock_; the callee asserts both. The error is
// stored instead of returned at once so that headLock_ is released on failure too.
base::Error folderBranchOps::notifyOneOp(const base::Context& ctx, lockState* lState, const OpPtr& o,
                                         const readOnlyMD& md, bool shouldPrefetch) {
  headLock_.Lock(lState);
  // The op is this device's own and not yet in a revision: its directory
  // cache moved and unlinked the nodes already. The head's older entry of
  // the name may be another file by now, renamed since.
  base::Error err = notifyOpWithTargetLocked(ctx, lState, o, md, shouldPrefetch, unlinkTarget{});
  headLock_.Unlock(lState);
  return err;
}

// Applies the ops in revision order, because a later op may build on pointers moved by an earlier
// one. The first error stops the batch: ops already applied stay applied, and the edit history is
// not updated for this revision. Prefetching is off here.
base::Error folderBranchOps::notifyBatchLocked(const base::Context& ctx, lockState* lState,
                                               ImmutableRootMetadataPtr md) {
  headLock_.AssertLocked(lState);
  for (const OpPtr& o : md->md().Data().Changes.Ops) {
    TARN_RETURN_IF_ERROR(notifyOneOpLocked(ctx, lState, o, md, false));
  }
  (void)editHistory_->UpdateHistory(ctx, {md});  // the history catches up on its own
  return {};
}

// Finds the node for a pointer that the cache does not have yet by searching down from the root
// directory of the given revision.
base::Result<std::shared_ptr<Node>> folderBranchOps::searchForNode(const base::Context& ctx, const BlockPointer& ptr,
                                                                   const readOnlyMD& md) {
  // Collects the pointers this revision introduced, both the new side of its updates and its newly
  // referenced blocks, to tell the search which blocks are new.
  std::unordered_set<BlockPointer> newPtrs;
  for (const OpPtr& o : md->md().Data().Changes.Ops) {
    for (const blockUpdate& update : o->allUpdates()) newPtrs.insert(update.Ref);
    for (const BlockPointer& ref : o->Refs()) newPtrs.insert(ref);
  }
  TARN_ASSIGN_OR_RETURN(nodeSearch found,
                        blocks_->SearchForNodes(ctx, nodeCache_, {ptr}, newPtrs, md, md->md().Data().Dir));
  auto it = found.nodes.find(ptr);
  // A null node in the result counts as not found, so callers get a usable node whenever the
  // result is ok.
  if (it == found.nodes.end() || it->second == nullptr) return NodeNotFoundError(ptr);
  return it->second;
}

}  // namespace libtarn
