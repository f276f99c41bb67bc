// Reading directories and entries: listings, lookups and stats that show
// unsynced changes, read from the block state under the head for reading.
// None takes the metadata-writer lock; each body runs on its own task and
// owns what it touches, so a cancelled caller may return first.
#include <memory>
#include <utility>

#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/fbo_detached_work.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Turns success into an empty error, so that one log line can print the outcome either way.
base::Error ErrorOf(const auto& result) { return result.ok() ? base::Error() : result.error(); }

}  // namespace

// Gives the same answer as pathFromNodeForRead; what it adds is the check that the caller holds
// the metadata-writer lock.
base::Result<path> folderBranchOps::pathFromNodeForMDWriteLocked(lockState* lState, const Node& node) {
  mdWriterLock_.AssertLocked(lState);
  return pathFromNodeForRead(node);
}

base::Result<std::map<std::string, EntryInfo>> folderBranchOps::GetDirChildren(const base::Context& ctx,
                                                                               std::shared_ptr<Node> dir) {
  const nodeIDText id = nodeIDOf(dir.get());
  log_->CDebugf(ctx, "GetDirChildren %s", id);
  using Children = std::map<std::string, EntryInfo>;
  base::Result<Children> result = [&]() -> base::Result<Children> {
    // Checked before the task starts, so a node of another folder is refused without any head or
    // block being read. The macro returns from the inner lambda, so the closing log line is still
    // reached.
    TARN_RETURN_IF_ERROR(checkNode(*dir));
    return runForResult<Children>(ctx, [this, ctx, dir]() -> base::Result<Children> {
      lockState lState = makeFboLockState();
      TARN_ASSIGN_OR_RETURN(path dirPath, pathFromNodeForRead(*dir));
      // An unlinked directory lists as empty and succeeds, whereas Lookup answers it with an
      // error. Testing this first also saves reading the head.
      if (nodeCache_->IsUnlinked(*dir)) {
        log_->CDebugf(ctx, "Returning an empty children set for unlinked directory %v", dirPath.tailPointer());
        return Children();
      }
      TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForReadNeedIdentify(ctx, &lState));
      return blocks_->GetDirtyDirChildren(ctx, &lState, md, *dir);
    });
  }();
  deferLog_->CDebugf(ctx, "GetDirChildren %s done, %d entries: %+v", id, result.ok() ? result->size() : 0,
                     ErrorOf(result));
  return result;
}

base::Result<folderBranchOps::lookupResult> folderBranchOps::Lookup(const base::Context& ctx,
                                                                    std::shared_ptr<Node> dir, std::string name) {
  const nodeIDText id = nodeIDOf(dir.get());
  log_->CDebugf(ctx, "Lookup %s %s", id, name);
  base::Result<lookupResult> result = [&]() -> base::Result<lookupResult> {
    TARN_RETURN_IF_ERROR(checkNode(*dir));
    // Before any head is read: a removed directory holds no names.
    if (nodeCache_->IsUnlinked(*dir)) {
      log_->CDebugf(ctx, "Refusing a lookup for unlinked directory %v",
                    nodeCache_->PathFromNode(*dir).tailPointer());
      return NoSuchNameError(name);
    }
    return runForResult<lookupResult>(ctx, [this, ctx, dir, name]() -> base::Result<lookupResult> {
      lockState lState = makeFboLockState();
      TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForReadNeedIdentify(ctx, &lState));
      TARN_ASSIGN_OR_RETURN(lookedUpChild child, blocks_->Lookup(ctx, &lState, md, dir, name));
      // The node can be null on success: a symbolic link has an entry but no node. Callers must
      // check it before use.
      return lookupResult{std::move(child.node), child.entry};
    });
  }();
  deferLog_->CDebugf(ctx, "Lookup %s %s done: %v %+v", id, name,
                     nodeIDOf(result.ok() ? result->node.get() : nullptr), ErrorOf(result));
  return result;
}

base::Result<DirEntry> folderBranchOps::statEntry(const base::Context& ctx, std::shared_ptr<Node> node) {
  TARN_RETURN_IF_ERROR(checkNode(*node));
  return runForResult<DirEntry>(ctx, [this, ctx, node] { return statEntryHelper(ctx, *node); });
}

base::Result<DirEntry> folderBranchOps::statEntryHelper(const base::Context& ctx, const Node& node) {
  lockState lState = makeFboLockState();
  TARN_ASSIGN_OR_RETURN(path nodePath, pathFromNodeForRead(node));
  // Only the root is stat-ed without identifying the folder's users.
  if (nodePath.hasValidParent()) {
    TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForReadNeedIdentify(ctx, &lState));
    // Also answers for an entry that was removed, so a node that is still held can be stat-ed
    // after its unlinking.
    return blocks_->GetDirtyEntryEvenIfDeleted(ctx, &lState, md, node);
  }
  // The root has no parent directory to hold its entry. The entry is taken from the head revision
  // instead, and unsynced changes are laid over it.
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForReadNoIdentify(ctx, &lState));
  return blocks_->UpdateDirtyEntry(ctx, &lState, md->md().Data().Dir);
}

base::Result<EntryInfo> folderBranchOps::Stat(const base::Context& ctx, std::shared_ptr<Node> node) {
  // Taken first because the node is moved away before the closing log line needs its id.
  const nodeIDText id = nodeIDOf(node.get());
  log_->CDebugf(ctx, "Stat %s", id);
  base::Result<DirEntry> de = statEntry(ctx, std::move(node));
  deferLog_->CDebugf(ctx, "Stat %s done: %+v", id, ErrorOf(de));
  if (!de.ok()) return de.error();
  // Copies just the EntryInfo part, so the block pointer of the entry is not handed out.
  return static_cast<const EntryInfo&>(*de);
}

// An error result still carries a value. If the stat itself failed, that value holds default block
// info, so callers must look at the error before relying on it.
base::Result<NodeMetadata> folderBranchOps::GetNodeMetadata(const base::Context& ctx, std::shared_ptr<Node> node) {
  const nodeIDText id = nodeIDOf(node.get());
  log_->CDebugf(ctx, "GetNodeMetadata %s", id);
  NodeMetadata res;
  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(DirEntry de, statEntry(ctx, std::move(node)));
    // Stored before the name is looked up, so that a failure there cannot lose it.
    res.BlockInfo = de;
    oxbeam1::UserOrTeamID writer = de.TeamWriter.AsUserOrTeam();
    // The team writer wins when set, then the entry's writer, then its creator. With no team
    // writer, writer 2 and creator 3, the name asked for is that of 2; with no writer either, that
    // of 3.
    if (de.TeamWriter.IsNil()) writer = de.GetWriter();
    if (writer.IsNil()) writer = de.GetCreator();
    TARN_ASSIGN_OR_RETURN(res.LastWriterUnverified, config_.VEVUV()->GetNormalizedUsername(ctx, writer));
    return {};
  }();
  deferLog_->CDebugf(ctx, "GetNodeMetadata %s done: %+v", id, err);
  // The block info stays filled in when only the writer's name is missing.
  if (err) return base::Result<NodeMetadata>(std::move(res), err);
  return res;
}

}  // namespace libtarn
