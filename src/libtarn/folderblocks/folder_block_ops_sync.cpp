// The block state's part in syncing a file: readying its dirty blocks into
// the new revision while keeping what a rollback needs, and, once the
// revision is written, dropping what was synced and replaying the writes
// that came in meanwhile. The block lock is held only while this local
// bookkeeping changes, never while the update is built and put.
#include <memory>
#include <unordered_set>

#include "base/fatal.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/sync_op.h"
#include "libtarn/vevuv/charged_to.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// An attempt that carries an earlier attempt's put state on also carries
// the bytes that attempt charged for this file, on top of what the revision
// charges for other files already; the metadata's own share is computed
// anew.
void carryEarlierAttempt(RootMetadata& md, const syncInfo& si) {
  md.AddRefBytes(si.refBytes);
  md.AddDiskUsage(si.refBytes);
  md.AddUnrefBytes(si.unrefBytes);
  md.SetMDRefBytes(0);
  // Never below zero: a wrapped usage would read as a full quota.
  md.SetDiskUsage(md.DiskUsage() >= si.unrefBytes ? md.DiskUsage() - si.unrefBytes : 0);
}

// The bytes one file's sync attempt charged to the revision, kept for the
// next attempt to carry on, on every way out.
struct KeepByteCounts {
  syncInfo& si;
  const RootMetadata& md;
  uint64_t refBytesBefore = md.RefBytes();
  uint64_t unrefBytesBefore = md.UnrefBytes();
  ~KeepByteCounts() {
    si.refBytes = md.RefBytes() >= refBytesBefore ? md.RefBytes() - refBytesBefore : 0;
    si.unrefBytes = md.UnrefBytes() >= unrefBytesBefore ? md.UnrefBytes() - unrefBytesBefore : 0;
  }
};

}  // namespace

base::Result<startedSync> folderBlockOps::StartSync(const base::Context& ctx, lockState* lState,
                                                    const std::shared_ptr<RootMetadata>& md, const path& file) {
  startedSync out;
  out.syncState = std::make_shared<fileSyncState>();
  fileSyncState& fs = *out.syncState;
  std::shared_ptr<JournalServer> journal;
  if (base::Result<std::shared_ptr<JournalServer>> j = journal_(); j.ok() && *j) {
    journal = *j;
    journal->dirtyOpStart(id());
    fs.dirtyOpCounted = true;
  }
  // A failed start ends its count at once, so the count stays balanced
  // whatever state the caller cleans up with.
  auto fail = [&](base::Error err) -> base::Result<startedSync> {
    if (fs.dirtyOpCounted) {
      journal->dirtyOpEnd(id());
      fs.dirtyOpCounted = false;
    }
    startedSync partial;
    partial.syncState = out.syncState;
    return base::Result<startedSync>(std::move(partial), std::move(err));
  };

  base::Result<syncWriteStart> started = startSyncWrite(ctx, lState, md, file, fs);
  if (!started.ok()) return fail(started.error());
  if (afterSyncReadyForTest) afterSyncReadyForTest();
  base::Result<localBcache> lbc = makeLocalBcache(ctx, lState, md, file, *fs.si, *started);
  if (!lbc.ok()) return fail(lbc.error());
  out.fblock = std::move(started->fblock);
  out.bps = std::move(started->bps);
  out.lbc = std::move(*lbc);
  return out;
}

base::Result<folderBlockOps::syncWriteStart> folderBlockOps::startSyncWrite(const base::Context& ctx,
                                                                            lockState* lState,
                                                                            const std::shared_ptr<RootMetadata>& md,
                                                                            const path& file, fileSyncState& fs) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<FileBlock> fblock, addSyncOpLocked(ctx, lState, md, file, fs));
  syncInfo& si = *fs.si;
  KeepByteCounts keepByteCounts{si, *md};
  if (!si.bps) {
    si.bps.emplace();
  } else {
    carryEarlierAttempt(*md, si);
    fs.newIndirectFileBlockPtrs = si.op->Refs();
  }
  TARN_ASSIGN_OR_RETURN(dirtyFile * df, readySyncedBlocksLocked(ctx, lState, md, file, fblock, fs));

  syncWriteStart out;
  if (auto de = deCache_.find(file.tailRef()); de != deCache_.end()) out.entry = de->second.deepCopy();

  // The revision keeps the op it got; writes during the sync go to a copy of
  // its wire members, which encodes as the op does without an encoding and a
  // decoding of every file's op inside the folder's writer lock.
  si.op = std::static_pointer_cast<syncOp>(si.op->wireCopy());
  df->assimilateDeferredNewBytes();

  out.fblock = fblock;
  out.bps = si.bps->DeepCopy();
  // Taken before the lock goes: a write landing after it unreferences
  // blocks this revision puts, which only the next revision may drop.
  out.unrefs = si.unrefs;
  return out;
}

base::Result<std::shared_ptr<FileBlock>> folderBlockOps::addSyncOpLocked(const base::Context& ctx, lockState* lState,
                                                                         const std::shared_ptr<RootMetadata>& md,
                                                                         const path& file, fileSyncState& fs) {
  // What an earlier replay kept goes into this revision.
  if (base::Error err = replayKeptChangesLocked(ctx, lState, md, file)) return err;
  base::Result<std::shared_ptr<FileBlock>> fblock = getFileLocked(ctx, lState, md, file, blockWrite);
  if (!fblock.ok()) return fblock.error();
  const BlockRef fileRef = file.tailRef();
  auto siIt = unrefCache_.find(fileRef);
  if (siIt == unrefCache_.end()) return base::NewError(base::Format("No syncOp found for file ref %v", fileRef));
  std::shared_ptr<syncInfo> si = siIt->second;

  // The op is the revision's last from here on, so the references and
  // unreferences below land in it.
  si->op->Writes = si->op->collapseWriteRange({});
  si->op->setFinalPath(file);
  md->AddOp(si->op);

  if ((*fblock)->IsInd) {
    fs.fblock = *fblock;
    fs.savedFblock = (*fblock)->DeepCopy();
    fs.redirtyOnRecoverableError.emplace();
  }
  fs.si = si;
  base::Result<std::unique_ptr<syncInfo>> saved = si->DeepCopy(*config_.Codec());
  if (!saved.ok()) return saved.error();
  fs.savedSi = std::move(*saved);
  return fblock;
}

base::Result<dirtyFile*> folderBlockOps::readySyncedBlocksLocked(const base::Context& ctx, lockState* lState,
                                                                 const std::shared_ptr<RootMetadata>& md,
                                                                 const path& file,
                                                                 const std::shared_ptr<FileBlock>& fblock,
                                                                 fileSyncState& fs) {
  syncInfo& si = *fs.si;
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  base::Result<oxbeam1::UserOrTeamID> chargedTo = chargedToForTLF(ctx, *vevuv, *vevuv, md->GetTlfHandle());
  if (!chargedTo.ok()) return chargedTo.error();
  dirtyFile& df = getOrCreateDirtyFileLocked(lState, file);
  fileData fd = newFileData(lState, file, *chargedTo, md);

  std::vector<BlockInfo> unrefs;
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirtyBlockCache> dirtyCache, CheckedDirtyBlockCache(config_));
  base::Error splitErr = fd.split(ctx, id(), *dirtyCache, fblock, df, unrefs);
  for (const BlockInfo& info : unrefs) md->AddUnrefBlock(info);
  if (splitErr) return splitErr;

  base::Result<readiedBlockInfos> readied = fd.ready(ctx, id(), *config_.BlockCache(), *dirtyCache, *config_.BlockOps(),
                                                     *config_.cryptoPure(), *si.bps, fblock, &df);
  if (!readied.ok()) return readied.error();
  for (const auto& [newInfo, oldPtr] : *readied) {
    const BlockPointer& newPtr = newInfo;
    fs.newIndirectFileBlockPtrs.push_back(newPtr);
    df.setBlockOrphaned(oldPtr, true);
    // Its dirty block goes only when the sync finishes or is written off.
    fs.oldFileBlockPtrs.push_back(oldPtr);
    md->AddRefBlock(newInfo);
    si.removeReplacedBlock(ctx, *log_, oldPtr, *md);
    if (base::Error err = df.setBlockSyncing(oldPtr)) return err;
    (*fs.redirtyOnRecoverableError)[newPtr] = oldPtr;
  }
  if (base::Error err = df.setBlockSyncing(file.tailPointer())) return err;
  fs.oldFileBlockPtrs.push_back(file.tailPointer());
  return &df;
}

base::Result<localBcache> folderBlockOps::makeLocalBcache(const base::Context& ctx, lockState* lState,
                                                          const std::shared_ptr<RootMetadata>& md, const path& file,
                                                          const syncInfo& si, const syncWriteStart& started) {
  // The parent may be the dirty cache's own block, changed here.
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  const path parent = file.parentPath();
  base::Result<std::shared_ptr<DirBlock>> parentBlock = getDirLocked(ctx, lState, md, parent, blockWrite);
  if (!parentBlock.ok()) return parentBlock.error();
  for (const BlockInfo& info : started.unrefs) md->AddUnrefBlock(info);

  localBcache lbc;
  if (!started.entry) return lbc;
  DirEntry de = started.entry->dirEntry;
  de.EncodedSize = si.oldInfo.EncodedSize;
  (*parentBlock)->Children[file.tailName()] = std::move(de);
  lbc[parent.tailPointer()] = *parentBlock;
  return lbc;
}

base::Result<bool> folderBlockOps::FinishSyncLocked(const base::Context& ctx, lockState* lState,
                                                    const path& oldPath, const path& newPath,
                                                    const std::shared_ptr<const ReadOnlyRootMetadata>& md,
                                                    fileSyncState& fs, folderBlockManager& fbm) {
  blockLock_.AssertLocked(lState);
  // Nothing was dirtied without a dirty cache.
  std::shared_ptr<DirtyBlockCache> dirtyBcache = config_.DirtyBlockCache();
  const std::vector<BlockPointer> none;
  for (const BlockPointer& ptr : dirtyBcache ? fs.oldFileBlockPtrs : none) {
    log_->CDebugf(ctx, "Deleting dirty ptr %v", ptr);
    if (base::Error err = dirtyBcache->Delete(id(), ptr, folderBranch_.Branch)) return {true, err};
  }
  std::shared_ptr<BlockCache> bcache = config_.BlockCache();
  for (const BlockPointer& ptr : fs.newIndirectFileBlockPtrs) {
    if (base::Error err = bcache->DeletePermanent(ptr.ID)) {
      log_->CWarningf(ctx, "Error when deleting %v from cache: %v", ptr.ID, err);
    }
  }
  // A failed replay keeps what it could not replay for the file's new
  // pointer, so the sync's own bookkeeping still ends.
  base::Result<bool> stillDirty = doDeferredWritesLocked(ctx, lState, md, oldPath, newPath);
  if (base::Error err = clearCacheInfoLocked(lState, oldPath)) return {true, err};
  if (base::Error err = cleanUpUnusedBlocks(ctx, *md, fs, fbm)) return {true, err};
  return stillDirty;
}

base::Error folderBlockOps::cleanUpUnusedBlocks(const base::Context& ctx, const ReadOnlyRootMetadata& md,
                                                fileSyncState& fs, folderBlockManager& fbm) {
  if (fs.si) handOverFailedPuts(ctx, fs.si->toCleanIfUnused, &md, fbm);
  return {};
}

base::Error folderBlockOps::ClearRemovedFileCacheInfo(const base::Context& ctx, lockState* lState,
                                                      const path& file, folderBlockManager& fbm) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  if (auto si = unrefCache_.find(file.tailRef()); si != unrefCache_.end() && si->second) {
    handOverFailedPuts(ctx, si->second->toCleanIfUnused, nullptr, fbm);
  }
  // The file may still be open: what its changes made of its entry stays
  // with its node once the bookkeeping goes.
  std::shared_ptr<Node> node = nodeCache_ ? nodeCache_->Get(file.tailRef()) : nullptr;
  if (node && nodeCache_->IsUnlinked(*node)) {
    if (std::optional<DirEntry> de = cachedEntryUpdateLocked(lState, nodeCache_->UnlinkedDirEntry(*node))) {
      nodeCache_->UpdateUnlinkedDirEntry(*node, *de);
    }
  }
  return clearCacheInfoLocked(lState, file);
}

void folderBlockOps::handOverFailedPuts(const base::Context& ctx, const std::vector<mdToCleanIfUnused>& failed,
                                        const ReadOnlyRootMetadata* synced, folderBlockManager& fbm) {
  if (failed.empty()) return;
  std::unordered_set<BlockPointer> referenced;
  if (synced != nullptr) {
    for (const OpPtr& o : (*synced)->Data().Changes.Ops) {
      for (const BlockPointer& ptr : o->Refs()) {
        if (ptr.IsZero()) base::Fatal("Unexpected zero ref ptr in a sync MD revision");
        referenced.insert(ptr);
      }
      for (const blockUpdate& update : o->allUpdates()) {
        if (update.Ref.IsZero()) base::Fatal("Unexpected zero update ref ptr in a sync MD revision");
        referenced.insert(update.Ref);
      }
    }
  }

  // A block several failed attempts put is handed over once, with the first.
  std::unordered_set<BlockPointer> seen;
  for (const mdToCleanIfUnused& attempt : failed) {
    const bool alwaysDelete = synced != nullptr && attempt.md->md().MergedStatus() == (*synced)->MergedStatus();
    const blockDeleteType bdType =
        alwaysDelete ? blockDeleteType::blockDeleteNoCheck : blockDeleteType::blockDeleteCheckServer;
    blockPutState toClean(attempt.bps.blockStates.size());
    for (const blockState& bs : attempt.bps.blockStates) {
      if (bs.blockPtr.IsZero()) base::Fatal("Unexpected zero block ptr in an old sync MD revision");
      if (!seen.insert(bs.blockPtr).second) continue;
      if (alwaysDelete && referenced.contains(bs.blockPtr)) continue;
      toClean.blockStates.push_back(blockState{bs.blockPtr, nullptr, {}, nullptr, {}});
      log_->CDebugf(ctx, "Cleaning up block %v from a previous failed revision %d (oldMD is %s, bdType=%d)",
                    bs.blockPtr, attempt.md->md().Revision(), attempt.md->md().MergedStatus(),
                    static_cast<int>(bdType));
    }
    if (!toClean.blockStates.empty()) fbm.cleanUpBlockState(attempt.md, toClean, bdType);
  }
}

}  // namespace libtarn
