// The end of every sync attempt. After a recoverable block error (the next
// attempt can succeed with fresh blocks) the file is put back as it was
// before the attempt, less what the server refused; after any other error
// the attempt's local effects are written off, keeping what the next
// attempt carries on. Nothing here fails its caller: trouble is logged.
#include <unordered_set>

#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/vevuv/charged_to.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {

void folderBlockOps::CleanupSyncState(const base::Context& ctx, lockState* lState,
                                      const std::shared_ptr<const ReadOnlyRootMetadata>& md, const path& file,
                                      const std::vector<BlockPointer>& blocksToRemove, fileSyncState& fs,
                                      const base::Error& err) {
  struct EndDirtyOp {
    folderBlockOps& fbo;
    fileSyncState& fs;
    ~EndDirtyOp() {
      if (!fs.dirtyOpCounted) return;
      fs.dirtyOpCounted = false;
      if (base::Result<std::shared_ptr<JournalServer>> j = fbo.journal_(); j.ok() && *j) (*j)->dirtyOpEnd(fbo.id());
    }
  } endDirtyOp{*this, fs};
  if (!err) return;

  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  // Waiting writers learn of the failure before any block is reset.
  notifyErrListenersLocked(lState, file.tailPointer(), err);
  if (fs.si) {
    // The next attempt uses the op again.
    fs.si->op->Updates.clear();
    fs.si->toCleanIfUnused.push_back({md, fs.si->bps ? fs.si->bps->DeepCopy() : blockPutState()});
  }

  if (isRecoverableBlockError(err)) {
    // The writes made during the attempt are in the dirty blocks that stay;
    // replaying them after a later sync would undo newer changes.
    deferred_.erase(file.tailRef());
    std::vector<blockState> refused;
    if (fs.si) refused = revertSyncInfoAfterRecoverableError(blocksToRemove, fs);
    if (fs.fblock) {
      fs.fblock->Set(*fs.savedFblock);
      fixChildBlocksAfterRecoverableErrorLocked(ctx, lState, file, md,
                                                fs.redirtyOnRecoverableError.value_or(
                                                    std::unordered_map<BlockPointer, BlockPointer>{}),
                                                refused, fs.si.get());
    }
  } else {
    // The bytes of the writes made during the attempt stay counted: those
    // writes live on in the dirty blocks, which the next attempt syncs.
    if (auto df = dirtyFiles_.find(file.tailPointer()); df != dirtyFiles_.end()) {
      std::shared_ptr<DirtyBlockCache> dirtyBcache = config_.DirtyBlockCache();
      for (const BlockPointer& ptr : fs.oldFileBlockPtrs) {
        if (!dirtyBcache || !df->second->isBlockOrphaned(ptr)) continue;
        log_->CDebugf(ctx, "Deleting dirty orphan: %v", ptr);
        if (base::Error delErr = dirtyBcache->Delete(id(), ptr, folderBranch_.Branch)) {
          log_->CDebugf(ctx, "Couldn't delete %v", ptr);
        }
      }
    }
    // The writes made during the attempt are not replayed.
    deferred_.erase(file.tailRef());
  }
  if (auto df = dirtyFiles_.find(file.tailPointer()); df != dirtyFiles_.end()) df->second->resetSyncingBlocksToDirty();
}

std::vector<blockState> folderBlockOps::revertSyncInfoAfterRecoverableError(
    const std::vector<BlockPointer>& blocksToRemove, fileSyncState& fs) {
  syncInfo& si = *fs.si;
  std::vector<mdToCleanIfUnused> toClean = std::move(si.toCleanIfUnused);
  const std::unordered_set<BlockPointer> newPtrs(fs.newIndirectFileBlockPtrs.begin(),
                                                 fs.newIndirectFileBlockPtrs.end());
  std::vector<BlockInfo> unrefs;
  for (const BlockInfo& info : si.unrefs) {
    if (newPtrs.contains(info)) {
      log_->Debug("Dropping unref %v", info);
      continue;
    }
    unrefs.push_back(info);
  }

  si = *fs.savedSi;
  si.toCleanIfUnused = std::move(toClean);
  si.unrefs = std::move(unrefs);
  if (!si.bps) return {};
  // The blocks the server refused are not put again under these pointers.
  const std::unordered_set<BlockPointer> refusedPtrs(blocksToRemove.begin(), blocksToRemove.end());
  std::vector<blockState> refused;
  std::erase_if(si.bps->blockStates, [&](blockState& bs) {
    if (!refusedPtrs.contains(bs.blockPtr)) return false;
    refused.push_back(std::move(bs));
    return true;
  });
  return refused;
}

namespace {

// The clean cache's and the put state's blocks stay shared and unchanged;
// writers get a copy.
std::shared_ptr<Block> writableCopy(const Block& block) {
  if (auto fileBlock = dynamic_cast<const FileBlock*>(&block)) return fileBlock->DeepCopy();
  std::shared_ptr<Block> copy = block.NewEmpty();
  copy->Set(block);
  return copy;
}

// The pointers the tree may hold that recovery dirties again: the new ones
// of the readied blocks and the refused ones.
std::unordered_set<BlockPointer> pointersToRedirty(const std::unordered_map<BlockPointer, BlockPointer>& redirty,
                                                   const std::vector<blockState>& refused) {
  std::unordered_set<BlockPointer> newPtrs;
  for (const auto& [newPtr, oldPtr] : redirty) newPtrs.insert(newPtr);
  for (const blockState& bs : refused) newPtrs.insert(bs.blockPtr);
  return newPtrs;
}

}  // namespace

void folderBlockOps::fixChildBlocksAfterRecoverableErrorLocked(
    const base::Context& ctx, lockState* lState, const path& file, const kmdPtr& kmd,
    const std::unordered_map<BlockPointer, BlockPointer>& redirty, const std::vector<blockState>& refused,
    syncInfo* si) {
  blockLock_.AssertLocked(lState);
  // The re-dirtying below may set it.
  struct ClearDefer {
    bool& flag;
    ~ClearDefer() { flag = false; }
  } clearDefer{doDeferWrite_};

  unorphanRedirtiedLocked(ctx, file, redirty);
  base::Result<std::shared_ptr<DirtyBlockCache>> checked = CheckedDirtyBlockCache(config_);
  std::shared_ptr<DirtyBlockCache> dirtyBcache = checked.value_or(nullptr);
  std::shared_ptr<FileBlock> fblock = dirtyTopBlockForRecovery(ctx, file, dirtyBcache, checked);
  if (!fblock) return;
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  base::Result<oxbeam1::UserOrTeamID> chargedTo = chargedToForTLF(ctx, *vevuv, *vevuv, kmd->GetTlfHandle());
  if (!chargedTo.ok()) {
    log_->CWarningf(ctx, "Couldn't find uid during recovery: %v", chargedTo.error());
    return;
  }
  fileData fd = newFileData(lState, file, *chargedTo, kmd);
  base::Result<std::unordered_set<BlockPointer>> found =
      fd.findIPtrsAndClearSize(ctx, fblock, pointersToRedirty(redirty, refused));
  if (!found.ok()) {
    log_->CWarningf(ctx, "Couldn't find and clear iptrs during recovery: %v", found.error());
    return;
  }

  redirtyPutBlocksLocked(ctx, lState, file, *dirtyBcache, redirty, *found);
  // Blocks an earlier attempt readied and this one was to put, refused by
  // the server: the tree still points at them, so they are readied afresh
  // by the next attempt from the put state's copy.
  for (const blockState& bs : refused) {
    if (!found->contains(bs.blockPtr) || !bs.block) continue;
    if (base::Error err = redirtyRefusedBlockLocked(ctx, lState, file, fd, fblock, bs, si)) {
      log_->CWarningf(ctx, "Couldn't re-dirty %v: %v", bs.blockPtr, err);
    }
  }
}

void folderBlockOps::unorphanRedirtiedLocked(const base::Context& ctx, const path& file,
                                             const std::unordered_map<BlockPointer, BlockPointer>& redirty) {
  if (auto df = dirtyFiles_.find(file.tailPointer()); df != dirtyFiles_.end()) {
    for (const auto& [newPtr, oldPtr] : redirty) {
      log_->CDebugf(ctx, "Un-orphaning %v", oldPtr);
      df->second->setBlockOrphaned(oldPtr, false);
    }
  }
}

std::shared_ptr<FileBlock> folderBlockOps::dirtyTopBlockForRecovery(
    const base::Context& ctx, const path& file, const std::shared_ptr<DirtyBlockCache>& dirtyBcache,
    const base::Result<std::shared_ptr<DirtyBlockCache>>& checked) {
  base::Result<std::shared_ptr<Block>> top = dirtyBcache
                                                 ? dirtyBcache->Get(id(), file.tailPointer(), folderBranch_.Branch)
                                                 : base::Result<std::shared_ptr<Block>>(checked.error());
  std::shared_ptr<FileBlock> fblock = top.ok() ? std::dynamic_pointer_cast<FileBlock>(*top) : nullptr;
  if (!fblock) {
    log_->CWarningf(ctx, "Couldn't find dirtied top-block for %v: %v", file.tailPointer(),
                    top.ok() ? base::NewError("not a file block") : top.error());
  }
  return fblock;
}

void folderBlockOps::redirtyPutBlocksLocked(const base::Context& ctx, lockState* lState, const path& file,
                                            DirtyBlockCache& dirtyBcache,
                                            const std::unordered_map<BlockPointer, BlockPointer>& redirty,
                                            const std::unordered_set<BlockPointer>& found) {
  std::shared_ptr<BlockCache> bcache = config_.BlockCache();
  for (const auto& [newPtr, oldPtr] : redirty) {
    if (!found.contains(newPtr)) continue;
    log_->CDebugf(ctx, "Re-dirtying %v (and deleting dirty block %v)", newPtr, oldPtr);
    base::Result<std::shared_ptr<const Block>> block = bcache->Get(newPtr);
    if (!block.ok()) {
      // A block the server refused is gone from the clean cache, but the
      // tree points at it: the dirty block it was readied from holds the
      // same bytes.
      base::Result<std::shared_ptr<Block>> old = dirtyBcache.Get(id(), oldPtr, folderBranch_.Branch);
      if (!old.ok()) {
        log_->CWarningf(ctx, "Couldn't re-dirty %v: %v", newPtr, block.error());
        continue;
      }
      block = std::shared_ptr<const Block>(*old);
    }
    if (base::Error err = cacheBlockIfNotYetDirtyLocked(lState, newPtr, file, writableCopy(**block))) {
      log_->CWarningf(ctx, "Couldn't re-dirty %v: %v", newPtr, err);
    }
    log_->CDebugf(ctx, "Deleting dirty ptr %v after recoverable error", oldPtr);
    if (base::Error err = dirtyBcache.Delete(id(), oldPtr, folderBranch_.Branch)) {
      log_->CDebugf(ctx, "Couldn't del-dirty %v: %v", oldPtr, err);
    }
  }
}

base::Error folderBlockOps::redirtyRefusedBlockLocked(const base::Context& ctx, lockState* lState, const path& file,
                                                      fileData& fd, const std::shared_ptr<FileBlock>& top,
                                                      const blockState& bs, syncInfo* si) {
  // Written again since that attempt, the block is dirty under the same
  // pointer, newer than the put state's copy: the next attempt readies it.
  if (isDirtyInCache(bs.blockPtr, folderBranch_.Branch)) {
    log_->CDebugf(ctx, "Keeping the newer dirty %v", bs.blockPtr);
    return {};
  }
  log_->CDebugf(ctx, "Re-dirtying refused %v", bs.blockPtr);
  std::shared_ptr<Block> copy = writableCopy(*bs.block);
  auto* fblock = dynamic_cast<FileBlock*>(copy.get());
  const bool indirect = fblock != nullptr && fblock->IsInd && !fblock->IPtrs.empty();
  const int64_t firstOff = indirect ? fblock->IPtrs.front().Off : 0;
  const int64_t bytes = fblock != nullptr && !fblock->IsInd ? static_cast<int64_t>(fblock->Contents.size()) : 0;
  TARN_RETURN_IF_ERROR(cacheBlockIfNotYetDirtyLocked(lState, bs.blockPtr, file, std::move(copy)));
  // Counted like written bytes: the next attempt syncs them.
  getOrCreateDirtyFileLocked(lState, file).updateNotYetSyncingBytes(bytes);
  if (!indirect) return {};
  // Only paths to dirty leaves are readied: dirty one below it.
  TARN_ASSIGN_OR_RETURN(BlockAtOffset leaf, fd.getFileBlockAtOffset(ctx, top, firstOff, blockWrite));
  if (leaf.wasDirty) return {};
  MarkDirtyResult marked;
  base::Error err = fd.markParentsDirty(ctx, leaf.parents, marked);
  if (si != nullptr) si->unrefs.insert(si->unrefs.end(), marked.unrefs.begin(), marked.unrefs.end());
  TARN_RETURN_IF_ERROR(err);
  const int64_t leafBytes = static_cast<int64_t>(leaf.block->Contents.size());
  TARN_RETURN_IF_ERROR(cacheBlockIfNotYetDirtyLocked(lState, leaf.ptr, file, leaf.block));
  getOrCreateDirtyFileLocked(lState, file).updateNotYetSyncingBytes(leafBytes);
  return {};
}

void folderBlockOps::notifyErrListenersLocked(lockState* lState, const BlockPointer& ptr, const base::Error& err) {
  blockLock_.AssertLocked(lState);
  if (isRecoverableBlockError(err)) return;
  if (auto df = dirtyFiles_.find(ptr); df != dirtyFiles_.end()) df->second->notifyErrListeners(err);
}

}  // namespace libtarn
