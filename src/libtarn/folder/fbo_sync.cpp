// Syncing a folder: everything dirty in one folder-branch becomes one new
// revision.
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/block_put_state.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// What one sync leaves behind: deferred actions run last registered first,
// then the clean-ups in their own order, each given the sync's final error.
class syncExits {
 public:
  using action = std::function<void(const base::Error&)>;
  void defer(action a) { deferred_.push_back(std::move(a)); }
  void cleanup(action a) { cleanups_.push_back(std::move(a)); }
  void run(const base::Error& err) {
    for (auto it = deferred_.rbegin(); it != deferred_.rend(); ++it) (*it)(err);
    for (const action& a : cleanups_) a(err);
  }

 private:
  std::vector<action> deferred_;
  std::vector<action> cleanups_;
};

}  // namespace

// The blocks and paths one sync gathers before it prepares the update.
struct folderBranchOps::syncState {
  std::unordered_map<BlockPointer, path> resolvedPaths;
  std::unordered_map<BlockPointer, std::shared_ptr<DirBlock>> lbc;
  std::unordered_set<BlockPointer> newBlocks;
  std::unordered_set<BlockPointer> parents;
  blockPutState bps;
  std::vector<std::function<base::Error()>> afterUpdates;
  syncExits exits;
};

namespace {

// The path's last node becomes a self update of `o`; the others are parents
// whose chains the update needs.
void addSelfUpdatesAndParent(const path& p, op& o, std::unordered_set<BlockPointer>& parents) {
  for (size_t i = 0; i < p.nodes.size(); i++) {
    if (i + 1 == p.nodes.size()) {
      o.AddSelfUpdate(p.nodes[i]);
    } else {
      parents.insert(p.nodes[i]);
    }
  }
}

}  // namespace

base::Error folderBranchOps::SyncAll(const base::Context& ctx, const FolderBranch& fb) {
  log_->CDebugf(ctx, "SyncAll");
  base::Error err = [&]() -> base::Error {
    if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
    return doMDWriteWithRetryUnlessCanceled(ctx, [this, ctx](lockState* lState) {
      return syncAllLocked(ctx, lState, false);
    });
  }();
  deferLog_->CDebugf(ctx, "SyncAll done: %+v", err);
  return err;
}

base::Error folderBranchOps::syncAllUnlocked(const base::Context& ctx, lockState* lState) {
  mdWriterLock_.Lock(lState);
  base::Error err = syncAllLocked(ctx, lState, false);
  mdWriterLock_.Unlock(lState);
  return err;
}

base::Error folderBranchOps::syncAllLocked(const base::Context& ctx, lockState* lState, bool excl) {
  mdWriterLock_.AssertLocked(lState);
  const std::vector<BlockRef> dirtyFiles = blocks_->GetDirtyFileBlockRefs(lState);
  const std::vector<BlockRef> dirtyDirs = blocks_->GetDirtyDirBlockRefs(lState);
  // Cached directory operations alone do not start a sync.
  if (dirtyFiles.empty() && dirtyDirs.empty()) return {};

  const base::Context tctx = config_.MaybeStartTrace(
      ctx, "FBO.SyncAll", base::Format("%d files, %d dirs", dirtyFiles.size(), dirtyDirs.size()));
  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<RootMetadata> md, getSuccessorMDForWriteLocked(tctx, lState));
    syncState state;
    base::Error inner = syncLocked(tctx, lState, md, dirtyFiles, dirtyDirs, excl, state);
    state.exits.run(inner);
    return inner;
  }();
  config_.MaybeFinishTrace(tctx, err);
  return err;
}

base::Error folderBranchOps::syncLocked(const base::Context& ctx, lockState* lState,
                                        const std::shared_ptr<RootMetadata>& md,
                                        const std::vector<BlockRef>& dirtyFiles,
                                        const std::vector<BlockRef>& dirtyDirs, bool excl, syncState& state) {
  TARN_RETURN_IF_ERROR(syncDirtyDirsLocked(ctx, lState, md, dirtyDirs, state));
  state.exits.defer([this](const base::Error& err) {
    if (!err) dirOps_.clear();
  });
  TARN_RETURN_IF_ERROR(syncCachedDirOpsLocked(ctx, lState, md, state));
  // Entries made by cached creates move to the pointers they were put at.
  state.afterUpdates.push_back([this, md, &state]() -> base::Error {
    for (const blockState& bs : state.bps.blockStates) {
      if (state.newBlocks.count(bs.oldPtr) != 0) blocks_->updatePointer(md, bs.oldPtr, bs.blockPtr, false);
    }
    return {};
  });
  TARN_RETURN_IF_ERROR(syncDirtyFilesLocked(ctx, lState, dirtyFiles));
  TARN_RETURN_IF_ERROR(config_.VEVUV()->GetCurrentSession(ctx).error());
  return base::Wrap(base::NewError("syncing a folder needs the update preparer, which is not built yet"));
}

base::Error folderBranchOps::syncDirtyDirsLocked(const base::Context& ctx, lockState* lState,
                                                 const std::shared_ptr<RootMetadata>& md,
                                                 const std::vector<BlockRef>& dirtyDirs, syncState& state) {
  log_->CDebugf(ctx, "Syncing %d dir(s)", dirtyDirs.size());
  for (const BlockRef& ref : dirtyDirs) {
    std::shared_ptr<Node> node = nodeCache_->Get(ref);
    if (node == nullptr) continue;
    const path p = nodeCache_->PathFromNode(*node);
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> dblock, blocks_->GetDirtyDir(ctx, lState, md, p, blockWrite));
    state.lbc[p.tailPointer()] = std::move(dblock);
    if (!nodeCache_->IsUnlinked(*node)) state.resolvedPaths[p.tailPointer()] = p;
    state.exits.cleanup([this, lState, p, node](const base::Error& err) {
      if (err) return;
      blocks_->ClearCachedDirEntry(lState, p);
      status_.rmDirtyNode(node);
    });
  }
  return {};
}

void folderBranchOps::clearCachedRefOnSuccess(lockState* lState, const BlockRef& ref, syncState& state) {
  state.exits.defer([this, lState, ref](const base::Error& err) {
    if (err || !blocks_->ClearCachedRef(lState, ref)) return;
    if (std::shared_ptr<Node> node = nodeCache_->Get(ref)) status_.rmDirtyNode(node);
  });
}

base::Error folderBranchOps::syncCachedDirOpsLocked(const base::Context& ctx, lockState* lState,
                                                    const std::shared_ptr<RootMetadata>& md, syncState& state) {
  log_->CDebugf(ctx, "Processing %d op(s)", dirOps_.size());
  for (const cachedDirOp& cached : dirOps_) {
    OpPtr copy = cached.dirOp->deepCopy();
    md->AddOp(copy);
    // An attribute change belongs to the directory holding the entry.
    const bool attrChange = copy->kind() == OpKind::SetAttr;
    for (const std::shared_ptr<Node>& node : cached.nodes) {
      path p = nodeCache_->PathFromNode(*node);
      if (attrChange) p = p.parentPath();
      addSelfUpdatesAndParent(p, *copy, state.parents);
    }
    switch (copy->kind()) {
      case OpKind::SetAttr:
        clearCachedRefOnSuccess(lState, static_cast<const setAttrOp&>(*copy).File.Ref(), state);
        break;
      case OpKind::Rename:
        clearCachedRefOnSuccess(lState, static_cast<const renameOp&>(*copy).Renamed.Ref(), state);
        break;
      case OpKind::Create: {
        const auto& create = static_cast<const createOp&>(*copy);
        if (create.Type == EntryType::Sym) break;
        if (cached.nodes.size() < 2) {
          return base::Errorf("Create op %v has only %d node(s)", create.String(), cached.nodes.size());
        }
        const path created = nodeCache_->PathFromNode(*cached.nodes[1]);
        state.newBlocks.insert(created.tailPointer());
        if (create.Type != EntryType::Dir) break;
        std::shared_ptr<DirBlock>& dblock = state.lbc[created.tailPointer()];
        if (dblock == nullptr) {
          base::Result<std::shared_ptr<DirBlock>> got = blocks_->GetDirtyDir(ctx, lState, md, created, blockWrite);
          if (!got.ok()) {
            state.lbc.erase(created.tailPointer());
            return got.error();
          }
          dblock = *got;
          if (!nodeCache_->IsUnlinked(*cached.nodes[1])) state.resolvedPaths[created.tailPointer()] = created;
        }
        if (dblock->Children.empty()) clearCachedRefOnSuccess(lState, created.tailRef(), state);
        break;
      }
      default:
        break;
    }
  }
  return {};
}

base::Error folderBranchOps::syncDirtyFilesLocked(const base::Context& ctx, lockState* lState,
                                                  const std::vector<BlockRef>& dirtyFiles) {
  log_->CDebugf(ctx, "Syncing %d file(s)", dirtyFiles.size());
  for (const BlockRef& ref : dirtyFiles) {
    std::shared_ptr<Node> node = nodeCache_->Get(ref);
    if (node == nullptr) continue;
    const path file = nodeCache_->PathFromNode(*node);
    log_->CDebugf(ctx, "Syncing file %v (%s)", ref, file.String());
    if (!blocks_->IsDirty(lState, file)) {
      status_.rmDirtyNode(node);
      continue;
    }
    if (nodeCache_->IsUnlinked(*node)) {
      log_->CDebugf(ctx, "Skipping sync for a removed file %v", file.tailPointer());
      TARN_RETURN_IF_ERROR(blocks_->ClearCacheInfo(lState, file));
      status_.rmDirtyNode(node);
      continue;
    }
    return base::Wrap(base::NewError("syncing a file needs the block layer's file sync, which is not built yet"));
  }
  return {};
}

}  // namespace libtarn
