// Removing entries. A removal writes no revision: the entry leaves the cached
// view of its directory and the blocks it held are listed as unreferenced in
// the removal's operation, unless an earlier cached operation made them, in
// which case that operation simply stops referencing them.
#include <algorithm>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/md/immutable_root_metadata.h"  // IWYU pragma: keep
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/rm_op.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Logs a block the server no longer serves, which a removal may pass over.
void logRecoverable(logger::Logger& log, const base::Context& ctx, const char* where, const path& p,
                    const base::Error& err) {
  const std::string text = base::Format("Recoverable block error encountered for %s(%v); continuing", where, p.String());
  log.CWarningf(ctx, "%s", text);
  log.CDebugf(ctx, "%s (err=%v)", text, err);
}

// Gives the sync's accounting the sizes the removal knows. A dirty file's
// entry and blocks carry no size (0) until their next sync: left out, the
// accounting reads the size of the synced block, which the removal
// unreferences.
void cacheKnownSizes(folderUpdatePrepper& prepper, std::span<const BlockInfo> infos) {
  const auto sized = [](const BlockInfo& info) { return info.EncodedSize != 0; };
  // Most often all are known: they are passed as they are.
  if (std::all_of(infos.begin(), infos.end(), sized)) return prepper.cacheBlockInfos(infos);
  std::vector<BlockInfo> known;
  std::copy_if(infos.begin(), infos.end(), std::back_inserter(known), sized);
  prepper.cacheBlockInfos(known);
}

}  // namespace

bool folderBranchOps::removedFromTree(const Node& node) {
  if (nodeCache_->IsUnlinked(node)) return true;
  for (const pathNode& n : nodeCache_->PathFromNode(node).nodes) {
    std::shared_ptr<Node> above = nodeCache_->Get(n.Ref());
    if (above != nullptr && nodeCache_->IsUnlinked(*above)) return true;
  }
  return false;
}

base::Result<folderBranchOps::removedRefs> folderBranchOps::unrefEntryLocked(const base::Context& ctx,
                                                                             lockState* lState, const kmdPtr& kmd,
                                                                             op& ro, const path& dir,
                                                                             const DirEntry& de,
                                                                             const std::string& name) {
  mdWriterLock_.AssertLocked(lState);
  if (de.Type == EntryType::Sym) return removedRefs{};
  std::unordered_set<BlockPointer> unrefs{static_cast<const BlockPointer&>(de)};
  cacheKnownSizes(*prepper_, std::span<const BlockInfo>(&static_cast<const BlockInfo&>(de), 1));
  const path childPath = dir.ChildPath(name, de);
  if (de.Type != EntryType::Dir) {
    base::Result<std::vector<BlockInfo>> infos = blocks_->GetFileBlockInfosForRemoval(ctx, lState, kmd, childPath);
    if (!infos.ok()) {
      if (!isRecoverableBlockError(infos.error())) return infos.error();
      logRecoverable(*log_, ctx, "unrefEntry", childPath, infos.error());
    }
    std::vector<BlockInfo> found;
    if (infos.has_value()) found = std::move(infos).value();
    cacheKnownSizes(*prepper_, found);
    for (const BlockInfo& info : found) unrefs.insert(info);
  }
  // Blocks made since the last sync were never written: the operation that
  // made them just stops referencing them. The references are read in place
  // (a copy of every operation's per removal made a run of removals
  // quadratic in the batch) and only until every removed block is found.
  removedRefs removed;
  for (const cachedDirOp& cached : dirOps_) {
    if (unrefs.empty()) break;
    std::vector<BlockPointer> held;
    const std::vector<BlockPointer>& refs = cached.dirOp->Refs();
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
      if (unrefs.erase(*it) != 0) held.push_back(*it);
    }
    for (const BlockPointer& ptr : held) {
      cached.dirOp->DelRefBlock(ptr);
      removed.emplace_back(cached.dirOp, ptr);
    }
  }
  for (const BlockPointer& ptr : unrefs) ro.AddUnrefBlock(ptr);
  return removed;
}

base::Error folderBranchOps::removeEntryLocked(const base::Context& ctx, lockState* lState,
                                               const ImmutableRootMetadataPtr& md, const std::shared_ptr<Node>& dir,
                                               const path& dirPath, const std::string& name) {
  mdWriterLock_.AssertLocked(lState);
  TARN_RETURN_IF_ERROR(checkForUnlinkedDir(*dir));
  // Only the removed name's entry is worked out: a copy of the whole
  // directory per removal made emptying a directory quadratic.
  TARN_ASSIGN_OR_RETURN(const DirEntry de, blocks_->GetDirtyChildEntry(ctx, lState, md, dirPath, name));

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<rmOp> ro, newRmOp(name, dirPath.tailPointer()));
  ro->setFinalPath(dirPath);
  ro->AddSelfUpdate(dirPath.tailPointer());
  TARN_ASSIGN_OR_RETURN(removedRefs removed, unrefEntryLocked(ctx, lState, md, *ro, dirPath, de, name));

  dirCacheUndoFn cacheUndo = blocks_->RemoveDirEntryInCache(lState, dirPath, name, de);
  std::shared_ptr<Node> removedDir;
  if (de.Type == EntryType::Dir) {
    std::shared_ptr<Node> child = nodeCache_->Get(de.Ref());
    // A removed directory's unsynced changes reach no revision.
    if (child != nullptr && status_.rmDirtyNode(child)) removedDir = child;
  }
  // Called, if at all, before the call below returns: it reads what it
  // undoes in place rather than copying the cache's undo and the references
  // on every removal.
  auto undo = [this, &cacheUndo, &removedDir, &removed](lockState* l) {
    if (cacheUndo) cacheUndo(l);
    if (removedDir) status_.addDirtyNode(removedDir);
    for (const auto& [o, ptr] : removed) o->AddRefBlock(ptr);
  };
  return notifyAndSyncOrSignal(ctx, lState, undo, {dir}, ro, md);
}

base::Error folderBranchOps::removeDirLocked(const base::Context& ctx, lockState* lState,
                                             const std::shared_ptr<Node>& dir, const std::string& dirName) {
  mdWriterLock_.AssertLocked(lState);
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForWriteLockedForFilename(ctx, lState, ""));
  TARN_ASSIGN_OR_RETURN(path dirPath, pathFromNodeForMDWriteLocked(lState, *dir));
  TARN_ASSIGN_OR_RETURN(const DirEntry de, blocks_->GetDirtyChildEntry(ctx, lState, md, dirPath, dirName));
  const path childPath = dirPath.ChildPath(dirName, de);
  base::Result<std::shared_ptr<DirBlock>> child = blocks_->GetDirtyDir(ctx, lState, md, childPath, blockRead);
  if (!child.ok()) {
    if (!isRecoverableBlockError(child.error())) return child.error();
    logRecoverable(*log_, ctx, "removeDirLocked", childPath, child.error());
  } else if (!(*child)->Children.empty()) {
    return DirNotEmptyError(dirName);
  }
  return removeEntryLocked(ctx, lState, md, dir, dirPath, dirName);
}

base::Error folderBranchOps::RemoveDir(const base::Context& ctx, std::shared_ptr<Node> dir, std::string dirName) {
  const nodeIDText id = nodeIDOf(dir.get());
  log_->CDebugf(ctx, "RemoveDir %s %s", id, dirName);
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(checkNode(*dir));
    return doMDWriteWithRetryUnlessCanceled(
        ctx, [this, ctx, dir, dirName](lockState* l) { return removeDirLocked(ctx, l, dir, dirName); });
  }();
  deferLog_->CDebugf(ctx, "RemoveDir %s %s done: %+v", id, dirName, err);
  return err;
}

base::Error folderBranchOps::RemoveEntry(const base::Context& ctx, std::shared_ptr<Node> dir, std::string name) {
  const nodeIDText id = nodeIDOf(dir.get());
  log_->CDebugf(ctx, "RemoveEntry %s %s", id, name);
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(checkNode(*dir));
    return doMDWriteWithRetryUnlessCanceled(ctx, [this, ctx, dir, name](lockState* l) -> base::Error {
      TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForWriteLockedForFilename(ctx, l, ""));
      TARN_ASSIGN_OR_RETURN(path dirPath, pathFromNodeForMDWriteLocked(l, *dir));
      return removeEntryLocked(ctx, l, md, dir, dirPath, name);
    });
  }();
  deferLog_->CDebugf(ctx, "RemoveEntry %s %s done: %+v", id, name, err);
  return err;
}

}  // namespace libtarn
