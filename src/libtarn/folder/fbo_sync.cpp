// Syncing a folder: everything dirty in one folder-branch becomes one new
// revision.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/block_puts.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/edithistory/tlf_edit_history.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/space_freeing_puts.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/reporter/notifications.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/util/trace_logger.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// What the chains of the sync's own revision may read: nothing, since its
// block changes stay in the revision until the preparer moves them out.
class ownRevisionBlocks : public chainsBlockState {
 public:
  explicit ownRevisionBlocks(const FolderBranch& fb) : fb_(fb) {}
  const FolderBranch& folderBranch() const override { return fb_; }
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context&, lockState*,
                                                                 const std::shared_ptr<const KeyMetadata>&,
                                                                 const path&) override {
    return base::NewError("A revision being synced has no stored block changes");
  }
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context&, lockState*,
                                                                const std::shared_ptr<const KeyMetadata>&,
                                                                const BlockPointer&, const BranchName&,
                                                                const path&) override {
    return base::NewError("A sync does not tell files from directories");
  }
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context&, std::shared_ptr<NodeCache>, const std::vector<BlockPointer>&,
      const std::unordered_set<BlockPointer>&, const std::shared_ptr<const KeyMetadata>&,
      const BlockPointer&) override {
    return base::NewError("A sync does not search for paths");
  }

 private:
  const FolderBranch& fb_;
};

}  // namespace

// The blocks and paths one sync gathers before it prepares the update.
struct folderBranchOps::syncState {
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

  std::unordered_map<BlockPointer, path> resolvedPaths;
  std::unordered_map<BlockPointer, std::shared_ptr<DirBlock>> lbc;
  std::unordered_set<BlockPointer> newBlocks;
  std::unordered_set<BlockPointer> parents;
  blockPutState bps;
  // Only the file syncs' blocks.
  blockPutState fileBps;
  // The top blocks of the synced files, by parent directory and name.
  fileBlockMap files;
  // The pointers of blocks the puts refused, for the files' clean-ups.
  std::vector<BlockPointer> blocksToRemove;
  std::vector<std::function<base::Error()>> afterUpdates;
  // The chains of the revision, kept to be freed with the rest once the
  // writer lock is let go.
  std::unique_ptr<crChains> chains;
  // The nodes on the dirty list and those the cached operations hold, by
  // reference; made when first needed.
  std::optional<std::unordered_map<BlockRef, std::shared_ptr<Node>>> changedNodes;
  // Set once the revision is the head: from then on the sync is kept even
  // if finishing it fails.
  bool committed = false;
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

// A revision that removes something and adds no more bytes than it gives
// up: once flushed it frees room, which a journal over its share of the
// disk reaches only through it. A rewrite in place adds as much as it gives
// up, all of it to the journal, and waits its turn.
bool freesSpace(const RootMetadata& md) {
  if (md.RefBytes() > md.UnrefBytes()) return false;
  const opsList& ops = md.Data().Changes.Ops;
  return std::any_of(ops.begin(), ops.end(), [](const auto& o) { return dynamic_cast<const rmOp*>(o.get()); });
}

// An empty chain for each ancestor of a synced entry that the revision's
// own chains do not know.
void addAncestorChains(crChains& chains, const std::unordered_set<BlockPointer>& parents) {
  for (const BlockPointer& ptr : parents) {
    if (chains.byMostRecent.contains(ptr) || chains.byOriginal.contains(ptr) || chains.originals.contains(ptr)) {
      continue;
    }
    auto chain = std::make_shared<crChain>();
    chain->original = ptr;
    chain->mostRecent = ptr;
    chains.byOriginal[ptr] = chain;
    chains.byMostRecent[ptr] = chain;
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
  unlockAndSendWriteNotices(ctx, lState);
  return err;
}

void folderBranchOps::unlockAndSendWriteNotices(const base::Context& ctx, lockState* lState) {
  std::vector<path> files;
  files.swap(heldWriteNotices_);
  std::vector<std::shared_ptr<const void>> leftovers;
  leftovers.swap(heldLeftovers_);
  mdWriterLock_.Unlock(lState);
  leftovers.clear();
  if (files.empty()) return;
  // Sent inside the hold, each notice woke the reporter's sender while the
  // folder's directory operations waited for the lock.
  Reporter& reporter = *config_.Reporter();
  for (const path& file : files) {
    reporter.Notify(ctx, writeNotification(file, false));
    reporter.Notify(ctx, writeNotification(file, true));
  }
}

base::Error folderBranchOps::syncAllLocked(const base::Context& ctx, lockState* lState, bool excl, bool* written) {
  mdWriterLock_.AssertLocked(lState);
  const std::vector<BlockRef> dirtyFiles = blocks_->GetDirtyFileBlockRefs(lState);
  const std::vector<BlockRef> dirtyDirs = blocks_->GetDirtyDirBlockRefs(lState);
  // Cached directory operations alone do not start a sync.
  if (dirtyFiles.empty() && dirtyDirs.empty()) return {};

  const base::Context tctx = config_.MaybeStartTrace(
      ctx, "FBO.SyncAll", base::Format("%d files, %d dirs", dirtyFiles.size(), dirtyDirs.size()));
  // A hold whose unlock did not free the earlier syncs' leftovers frees
  // them here, so that they never pile up.
  heldLeftovers_.clear();
  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<RootMetadata> md, getSuccessorMDForWriteLocked(tctx, lState));
    auto state = std::make_shared<syncState>();
    base::Error inner = syncLocked(tctx, lState, md, dirtyFiles, dirtyDirs, excl, *state);
    // A written revision is never undone: what it holds is cleared, and only
    // a file whose finishing failed stays dirty.
    state->exits.run(state->committed ? base::Error() : inner);
    if (written != nullptr) *written = state->committed;
    heldLeftovers_.push_back(std::move(state));
    return inner;
  }();
  config_.MaybeFinishTrace(tctx, err);
  return err;
}

base::Error folderBranchOps::syncLocked(const base::Context& ctx, lockState* lState,
                                        const std::shared_ptr<RootMetadata>& md,
                                        const std::vector<BlockRef>& dirtyFiles,
                                        const std::vector<BlockRef>& dirtyDirs, bool excl, syncState& state) {
  // Checked before anything is readied, so that a registry without one fails
  // the sync whole.
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirtyBlockCache> dirtyBcache, CheckedDirtyBlockCache(config_));
  TARN_RETURN_IF_ERROR(syncDirtyDirsLocked(ctx, lState, md, dirtyDirs, state));
  state.exits.defer([this](const base::Error& err) {
    if (err || dirOps_.empty()) return;
    heldLeftovers_.push_back(std::make_shared<const std::vector<cachedDirOp>>(std::move(dirOps_)));
    dirOps_.clear();
    ++dirOpsWrites_;
  });
  TARN_RETURN_IF_ERROR(syncCachedDirOpsLocked(ctx, lState, md, state));
  // Entries made by cached creates move to the pointers they were put at.
  state.afterUpdates.push_back([this, md, &state]() -> base::Error {
    for (const blockState& bs : state.bps.blockStates) {
      if (state.newBlocks.count(bs.oldPtr) != 0) blocks_->updatePointer(md, bs.oldPtr, bs.blockPtr, false);
    }
    return {};
  });
  TARN_RETURN_IF_ERROR(syncDirtyFilesLocked(ctx, lState, md, dirtyFiles, state));
  TARN_RETURN_IF_ERROR(prepSyncUpdateLocked(ctx, lState, md, dirtyBcache, state));
  deferCleanUpOfFailedSync(ctx, md, state);
  TARN_RETURN_IF_ERROR(putSyncBlocks(ctx, *md, state));

  return finalizeMDWriteLocked(ctx, lState, md, &state.bps, excl, [&](ImmutableRootMetadataPtr written) {
    state.committed = true;
    base::Error err = blocks_->UpdatePointers(written, lState, *written->md().Data().Changes.Ops.front(), false,
                                              [&]() { return runAfterUpdates(state.afterUpdates); });
    if (err) return err;
    (void)editHistory_->UpdateHistory(ctx, {written});  // the history only informs
    return base::Error();
  });
}

base::Error folderBranchOps::prepSyncUpdateLocked(const base::Context& ctx, lockState* lState,
                                                  const std::shared_ptr<RootMetadata>& md,
                                                  const std::shared_ptr<DirtyBlockCache>& dirtyBcache,
                                                  syncState& state) {
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));

  traceLogger(log_).LazyTrace(ctx, "Prepping update");
  // The chains of the one revision this sync writes, with every ancestor.
  // Never stored: it has no metadata ID yet.
  auto temp = std::make_shared<const ImmutableRootMetadata>(md, session.VerifyingKey, tarnmd::ID{}, base::Time{},
                                                            false);
  ownRevisionBlocks chainBlocks(folderBranch_);
  TARN_ASSIGN_OR_RETURN(state.chains, newCRChainsForIRMDs(ctx, *config_.Codec(), {temp}, chainBlocks, false));
  crChains* chains = state.chains.get();
  addAncestorChains(*chains, state.parents);
  chains->doNotUnrefPointers = chains->createdOriginals;
  const ImmutableRootMetadataPtr head = getHead(lState).first;
  crChains headChains;
  headChains.mostRecentChainMDInfo = {head, static_cast<const BlockInfo&>(head->md().Data().Dir)};

  md->AddOp(std::make_shared<resolutionOp>());
  TARN_ASSIGN_OR_RETURN(preparedUpdate prepared,
                        prepper_->prepUpdateForPaths(ctx, lState, md, *chains, headChains, temp, head,
                                                     state.resolvedPaths, state.lbc, state.files, dirtyBcache,
                                                     prepFolderCopyBehavior::prepFolderDontCopyIndirectFileBlocks));
  if (!prepared.blocksToDelete.empty()) {
    return base::Errorf("Unexpectedly found unflushed blocks to delete during syncAllLocked: %v",
                        prepared.blocksToDelete);
  }
  for (blockState& bs : prepared.bps.blockStates) state.bps.blockStates.push_back(std::move(bs));
  return {};
}

void folderBranchOps::deferCleanUpOfFailedSync(const base::Context& ctx, const std::shared_ptr<RootMetadata>& md,
                                               syncState& state) {
  state.exits.defer([this, md, &state](const base::Error& err) {
    if (!err) return;
    // The file syncs' blocks are their clean-ups' to handle.
    blockPutState readied = state.bps.DeepCopy();
    readied.removeOtherBps(state.fileBps);
    fbm_->cleanUpBlockState(std::make_shared<const ReadOnlyRootMetadata>(md), readied,
                            blockDeleteType::blockDeleteCheckServer);
  });

  // What the journal took for this revision would hold its space until
  // the file's next sync, which puts its blocks again anyway.
  state.exits.defer([this, ctx, md, &state](const base::Error& err) {
    if (err) dropJournaledBlocks(ctx, *md, state.bps);
  });
}

base::Error folderBranchOps::putSyncBlocks(const base::Context& ctx, const RootMetadata& md, syncState& state) {
  const base::Context putCtx = freesSpace(md) ? withSpaceFreeingPuts(ctx) : ctx;
  base::Result<std::vector<BlockPointer>> puts =
      doBlockPuts(putCtx, *config_.BlockServer(), *config_.BlockCache(), *config_.Reporter(), traceLogger(log_),
                  traceLogger(deferLog_), folderBranch_.Tlf, md.GetTlfHandle().GetCanonicalName(), state.bps);
  if (puts.has_value()) state.blocksToRemove = *puts;
  return puts.error();
}

void folderBranchOps::giveBackBlocks(const base::Context& ctx, const std::shared_ptr<const RootMetadata>& md,
                                     const blockPutState& bps) {
  fbm_->cleanUpBlockState(std::make_shared<const ReadOnlyRootMetadata>(md), bps,
                          blockDeleteType::blockDeleteCheckServer);
  dropJournaledBlocks(ctx, *md, bps);
}

void folderBranchOps::dropJournaledBlocks(const base::Context& ctx, const RootMetadata& md,
                                          const blockPutState& bps) {
  base::Result<std::shared_ptr<JournalServer>> server = journal_();
  if (!server.ok() || *server == nullptr || bps.blockStates.empty()) return;
  std::vector<tarnblock::ID> ids;
  ids.reserve(bps.blockStates.size());
  for (const blockState& bs : bps.blockStates) ids.push_back(bs.blockPtr.ID);
  if (base::Error err = (*server)->dropBlocksOfFailedRevision(ctx, folderBranch_.Tlf, md.BID(), md.Revision(), ids)) {
    log_->CWarningf(ctx, "Couldn't drop the journaled blocks of failed revision %d: %v", md.Revision(), err);
  }
}

base::Error folderBranchOps::runAfterUpdates(const std::vector<std::function<base::Error()>>& fns) {
  std::vector<base::Error> errs;
  for (const auto& fn : fns) {
    if (base::Error err = fn()) errs.push_back(std::move(err));
  }
  if (errs.empty()) return {};
  if (errs.size() == 1) return errs.front();
  return base::Errorf("Got errors %+v", errs);
}

base::Error folderBranchOps::syncDirtyDirsLocked(const base::Context& ctx, lockState* lState,
                                                 const std::shared_ptr<RootMetadata>& md,
                                                 const std::vector<BlockRef>& dirtyDirs, syncState& state) {
  traceLogger(log_).LazyTrace(ctx, "Syncing %d dir(s)", dirtyDirs.size());
  log_->CDebugf(ctx, "Syncing %d dir(s)", dirtyDirs.size());
  for (const BlockRef& ref : dirtyDirs) {
    std::shared_ptr<Node> node = dirtyNodeOf(ref, state);
    if (node == nullptr) continue;
    const path p = nodeCache_->PathFromNode(*node);
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> dblock, blocks_->GetDirtyDir(ctx, lState, md, p, blockWrite));
    state.lbc[p.tailPointer()] = std::move(dblock);
    if (!removedFromTree(*node)) {
      state.resolvedPaths[p.tailPointer()] = p;
      TARN_RETURN_IF_ERROR(keepCachedDirTimesLocked(ctx, lState, md, p, state));
    }
    state.exits.cleanup([this, lState, p, node](const base::Error& err) {
      if (err) return;
      blocks_->ClearCachedDirEntry(lState, p);
      status_.rmDirtyNode(node);
    });
  }
  return {};
}

base::Error folderBranchOps::keepCachedDirTimesLocked(const base::Context& ctx, lockState* lState,
                                                      const std::shared_ptr<RootMetadata>& md, const path& dir,
                                                      syncState& state) {
  if (!dir.hasValidParent()) {
    md->Data().Dir = blocks_->UpdateDirtyEntry(ctx, lState, md->Data().Dir);
    return {};
  }
  const path parent = dir.parentPath();
  if (state.lbc.contains(parent.tailPointer())) return {};
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> view, blocks_->GetDirtyDir(ctx, lState, md, parent, blockWrite));
  state.lbc[parent.tailPointer()] = std::move(view);
  return {};
}

void folderBranchOps::clearCachedRefOnSuccess(lockState* lState, const BlockRef& ref, syncState& state) {
  // The node is taken now: once the sync is written its pointer is a new
  // one, and the old reference finds no node any more.
  std::shared_ptr<Node> node = dirtyNodeOf(ref, state);
  state.exits.defer([this, lState, ref, node](const base::Error& err) {
    if (err || !blocks_->ClearCachedRef(lState, ref)) return;
    // A write replayed after the file's own sync left it dirty under its new
    // pointer: it stays on the dirty list, which keeps its node for the
    // next sync.
    if (node && !blocks_->IsDirty(lState, nodeCache_->PathFromNode(*node))) status_.rmDirtyNode(node);
  });
}

base::Error folderBranchOps::syncCachedDirOpsLocked(const base::Context& ctx, lockState* lState,
                                                    const std::shared_ptr<RootMetadata>& md, syncState& state) {
  traceLogger(log_).LazyTrace(ctx, "Processing %d op(s)", dirOps_.size());
  log_->CDebugf(ctx, "Processing %d op(s)", dirOps_.size());
  // A batch names the same few directories over and over; nothing moves
  // while the writer lock is held, so each path is looked up once.
  std::unordered_map<const Node*, path> paths;
  auto pathOf = [&](const Node& node) -> const path& {
    auto [it, fresh] = paths.try_emplace(&node);
    if (fresh) it->second = nodeCache_->PathFromNode(node);
    return it->second;
  };
  for (const cachedDirOp& cached : dirOps_) {
    OpPtr copy = cached.dirOp->deepCopy();
    md->AddOp(copy);
    // An attribute change belongs to the directory holding the entry.
    const bool attrChange = copy->kind() == OpKind::SetAttr;
    for (const std::shared_ptr<Node>& node : cached.nodes) {
      const path& p = pathOf(*node);
      if (attrChange) {
        addSelfUpdatesAndParent(p.parentPath(), *copy, state.parents);
      } else {
        addSelfUpdatesAndParent(p, *copy, state.parents);
      }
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
        const path created = pathOf(*cached.nodes[1]);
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
          if (!removedFromTree(*cached.nodes[1])) state.resolvedPaths[created.tailPointer()] = created;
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

std::shared_ptr<Node> folderBranchOps::dirtyNodeOf(const BlockRef& ref, syncState& state) {
  std::shared_ptr<Node> cached = nodeCache_->Get(ref);
  if (cached != nullptr && status_.isDirtyNode(*cached)) return cached;
  // A search of an older tree can replace the cache entry of a removed file
  // or directory, and may still hold the new node: the node that was
  // changed, and knows it is removed, is on the dirty list, or held by the
  // cached operations that changed it (a removal takes a directory off the
  // list).
  if (!state.changedNodes) {
    state.changedNodes = status_.dirtyNodesByRef();
    for (const cachedDirOp& op : dirOps_) {
      for (const std::shared_ptr<Node>& node : op.nodes) {
        const path p = nodeCache_->PathFromNode(*node);
        if (!p.nodes.empty()) state.changedNodes->try_emplace(p.tailRef(), node);
      }
    }
  }
  auto changed = state.changedNodes->find(ref);
  return changed != state.changedNodes->end() ? changed->second : cached;
}

base::Error folderBranchOps::syncDirtyFilesLocked(const base::Context& ctx, lockState* lState,
                                                  const std::shared_ptr<RootMetadata>& md,
                                                  const std::vector<BlockRef>& dirtyFiles, syncState& state) {
  traceLogger(log_).LazyTrace(ctx, "Syncing %d file(s)", dirtyFiles.size());
  log_->CDebugf(ctx, "Syncing %d file(s)", dirtyFiles.size());
  for (const BlockRef& ref : dirtyFiles) {
    std::shared_ptr<Node> node = dirtyNodeOf(ref, state);
    if (node == nullptr) continue;
    const path file = nodeCache_->PathFromNode(*node);
    log_->CDebugf(ctx, "Syncing file %v (%s)", ref, file.String());
    base::Result<fileSyncStart> start = startSyncLocked(ctx, lState, md, node, file);
    if (start.has_value() && start->cleanup) {
      state.exits.cleanup([ctx, lState, cleanup = start->cleanup, &state](const base::Error& err) {
        cleanup(ctx, lState, state.blocksToRemove, err);
      });
    }
    TARN_RETURN_IF_ERROR(start.error());
    if (!start->syncNeeded) {
      if (!start->keepDirty) status_.rmDirtyNode(node);
      continue;
    }
    TARN_RETURN_IF_ERROR(addSyncedFile(ctx, lState, md, node, file, *start, state));
  }
  return {};
}

base::Error folderBranchOps::addSyncedFile(const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
                                           const std::shared_ptr<Node>& node, const path& file,
                                           const fileSyncStart& start, syncState& state) {
  const opsList& ops = md->Data().Changes.Ops;
  if (ops.empty() || ops.back()->kind() != OpKind::Sync) {
    return base::Errorf("Starting the sync of %s added no sync op", file.String());
  }
  for (const blockState& bs : start.started.bps.blockStates) {
    state.bps.blockStates.push_back(bs);
    state.fileBps.blockStates.push_back(bs);
  }
  state.resolvedPaths[file.tailPointer()] = file;
  const path parent = file.parentPath();
  const BlockPointer parentPtr = parent.tailPointer();
  state.files[parentPtr][file.tailName()] = start.started.fblock;
  std::shared_ptr<fileSyncState> fs = start.started.syncState;
  state.afterUpdates.push_back([this, ctx, lState, md, node, file, fs]() -> base::Error {
    const path newPath = nodeCache_->PathFromNode(*node);
    base::Result<bool> stillDirty = blocks_->FinishSyncLocked(
        ctx, lState, file, newPath, std::make_shared<const ReadOnlyRootMetadata>(md), *fs, *fbm_);
    if (!stillDirty.value_or(true)) status_.rmDirtyNode(node);
    return stillDirty.error();
  });
  addSelfUpdatesAndParent(file, *ops.back(), state.parents);

  // The parent gets the file's updated entry; one block serves every file
  // of a directory.
  auto fileParent = start.started.lbc.find(parentPtr);
  if (fileParent == start.started.lbc.end()) return {};
  std::shared_ptr<DirBlock>& merged = state.lbc[parentPtr];
  if (merged == nullptr) {
    merged = fileParent->second;
    return {};
  }
  auto entry = fileParent->second->Children.find(file.tailName());
  if (entry != fileParent->second->Children.end()) merged->Children[file.tailName()] = entry->second;
  return {};
}

base::Result<folderBranchOps::fileSyncStart> folderBranchOps::startSyncLocked(const base::Context& ctx,
                                                                               lockState* lState,
                                                                               const std::shared_ptr<RootMetadata>& md,
                                                                               const std::shared_ptr<Node>& node,
                                                                               const path& file) {
  mdWriterLock_.AssertLocked(lState);
  fileSyncStart out;
  if (!blocks_->IsDirty(lState, file)) return out;
  if (removedFromTree(*node)) {
    log_->CDebugf(ctx, "Skipping sync for a removed file %v", file.tailPointer());
    TARN_RETURN_IF_ERROR(blocks_->ClearRemovedFileCacheInfo(ctx, lState, file, *fbm_));
    status_.rmDirtyNode(node);
    out.keepDirty = true;
    return out;
  }
  if (file.isValidForNotification()) heldWriteNotices_.push_back(file);
  base::Result<startedSync> started = blocks_->StartSync(ctx, lState, md, file);

  out.keepDirty = true;
  if (started.has_value()) out.started = std::move(started).value();
  // A failed start is undone as far as it got, so the file's dirty blocks
  // stay as they were.
  std::shared_ptr<fileSyncState> fs =
      out.started.syncState ? out.started.syncState : std::make_shared<fileSyncState>();
  out.started.syncState = fs;
  out.cleanup = [this, md, file, fs](const base::Context& c, lockState* l, const std::vector<BlockPointer>& toRemove,
                                     const base::Error& err) {
    blocks_->CleanupSyncState(c, l, std::make_shared<const ReadOnlyRootMetadata>(md), file, toRemove, *fs, err);
  };
  if (!started.ok()) return {std::move(out), started.error()};
  out.syncNeeded = true;
  return out;
}

}  // namespace libtarn
