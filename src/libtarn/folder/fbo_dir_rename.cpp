// Renaming entries within one folder-branch, in one directory or across two.
// An entry under the new name is replaced when it is of the same kind (a
// file by a file, an empty directory by a directory), its blocks then
// unreferenced as a removal would. Like every directory operation a rename
// writes no revision by itself.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libtarn/blocks/block_types.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/md/immutable_root_metadata.h"  // IWYU pragma: keep (its pointers convert to its bases')
#include "logger/logger.h"

namespace libtarn {
namespace {

void restoreRefs(const std::vector<std::pair<OpPtr, BlockPointer>>& removed) {
  for (const auto& [o, ptr] : removed) o->AddRefBlock(ptr);
}

}  // namespace

base::Error folderBranchOps::renameLocked(const base::Context& ctx, lockState* lState,
                                          const std::shared_ptr<Node>& oldParent, const std::string& oldName,
                                          const std::shared_ptr<Node>& newParent, const std::string& newName) {
  mdWriterLock_.AssertLocked(lState);
  TARN_RETURN_IF_ERROR(checkForUnlinkedDir(*oldParent));
  TARN_RETURN_IF_ERROR(checkForUnlinkedDir(*newParent));
  TARN_RETURN_IF_ERROR(checkNewEntryName(newName));
  TARN_ASSIGN_OR_RETURN(path oldPath, pathFromNodeForMDWriteLocked(lState, *oldParent));
  TARN_ASSIGN_OR_RETURN(path newPath, pathFromNodeForMDWriteLocked(lState, *newParent));
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForWriteLockedForFilename(ctx, lState, ""));
  TARN_ASSIGN_OR_RETURN(preparedRename prep,
                        blocks_->PrepRename(ctx, lState, md, oldPath, oldName, newPath, newName));
  const bool sameParent = oldParent->GetID() == newParent->GetID();
  // Renaming an entry onto itself changes nothing; recording it would
  // unreference the entry's own blocks.
  if (sameParent && oldName == newName) return {};
  TARN_RETURN_IF_ERROR(checkNewDirSize(ctx, lState, md, newPath, newName));
  if (prep.moved.Type == EntryType::Dir) {
    for (const pathNode& n : newPath.nodes) {
      if (n.Ref() == prep.moved.Ref()) return MoveIntoOwnSubdirError(oldName);
    }
  }

  DirEntry replaced;
  removedRefs removed;
  if (prep.replaced) {
    replaced = *prep.replaced;
    const bool movedIsDir = prep.moved.Type == EntryType::Dir;
    const bool replacedIsDir = replaced.Type == EntryType::Dir;
    if (replacedIsDir && !movedIsDir) return NotDirError(newPath.ChildPathNoPtr(newName));
    if (!replacedIsDir && movedIsDir) return NotFileError(newPath.ChildPathNoPtr(newName));
    if (replacedIsDir) {
      // Through the dirty view: entries added since the last sync count too.
      TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> rblock,
                            blocks_->GetDirtyDir(ctx, lState, md, newPath.ChildPath(newName, replaced), blockRead));
      if (!rblock->Children.empty()) {
        log_->CWarningf(ctx, "Renaming over a non-empty directory  (%s/%s) not allowed.", newPath.String(), newName);
        return DirNotEmptyError(newName);
      }
    }
    TARN_ASSIGN_OR_RETURN(removed, unrefEntryLocked(ctx, lState, md, *prep.op, newPath, replaced, newName));
  }

  prep.moved.Ctime = nowUnixNano();
  base::Result<dirCacheUndoFn> cacheUndo =
      blocks_->RenameDirEntryInCache(lState, oldPath, oldName, newPath, newName, prep.moved, replaced);
  if (!cacheUndo.ok()) {
    restoreRefs(removed);
    return cacheUndo.error();
  }
  std::vector<std::shared_ptr<Node>> nodes{oldParent};
  if (!sameParent) nodes.push_back(newParent);
  auto undo = [undoCache = *cacheUndo, removed](lockState* l) {
    if (undoCache) undoCache(l);
    restoreRefs(removed);
  };
  return notifyAndSyncOrSignal(ctx, lState, undo, nodes, prep.op, md);
}

base::Error folderBranchOps::Rename(const base::Context& ctx, std::shared_ptr<Node> oldParent, std::string oldName,
                                    std::shared_ptr<Node> newParent, std::string newName) {
  const nodeIDText oldID = nodeIDOf(oldParent.get());
  const nodeIDText newID = nodeIDOf(newParent.get());
  log_->CDebugf(ctx, "Rename %s/%s -> %s/%s", oldID, oldName, newID, newName);
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(checkNode(*newParent));
    return doMDWriteWithRetryUnlessCanceled(
        ctx, [this, ctx, oldParent, oldName, newParent, newName](lockState* l) -> base::Error {
          if (oldParent->GetFolderBranch() != newParent->GetFolderBranch()) return RenameAcrossDirsError("");
          return renameLocked(ctx, l, oldParent, oldName, newParent, newName);
        });
  }();
  deferLog_->CDebugf(ctx, "Rename %s/%s -> %s/%s done: %+v", oldID, oldName, newID, newName, err);
  return err;
}

}  // namespace libtarn
