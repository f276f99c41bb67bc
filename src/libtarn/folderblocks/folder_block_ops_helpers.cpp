// Small helpers of the file paths of a folder's block state: tree views with
// the folder's getter and cacher, and the per-file bookkeeping on first use.
#include <unordered_set>

#include "base/clock.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/node/node_cache.h"

namespace libtarn {

fileBlockGetter folderBlockOps::fileBlockGetterLocked(lockState* lState, const kmdPtr& kmd) {
  // Parallel range reads run on tasks that hold no lock and carry no state.
  return [this, lState, kmd](const base::Context& ctx, const KeyMetadata&, const BlockPointer& ptr, const path& p,
                             blockReqType rtype) {
    return getFileBlockLocked(ctx, rtype == blockReadParallel ? nullptr : lState, kmd, ptr, p, rtype);
  };
}

fileData folderBlockOps::newFileData(lockState* lState, const path& file, const oxbeam1::UserOrTeamID& chargedTo,
                                     const kmdPtr& kmd) {
  blockLock_.AssertAnyLocked(lState);
  fileBlockGetter getter = fileBlockGetterLocked(lState, kmd);
  dirtyBlockCacher cacher = [this, lState, file](const base::Context&, const BlockPointer& ptr,
                                                 std::shared_ptr<Block> block) {
    return cacheBlockIfNotYetDirtyLocked(lState, ptr, file, std::move(block));
  };
  std::shared_ptr<const CryptoCommon> crypto = config_.cryptoPure();
  return fileData(
      file, chargedTo, [crypto] { return crypto->MakeTemporaryBlockID(); }, *kmd, *config_.BlockSplitter(),
      std::move(getter), std::move(cacher), log_);
}

fileData folderBlockOps::newFileDataForReading(lockState* lState, path file, const kmdPtr& kmd) {
  blockLock_.AssertAnyLocked(lState);
  return fileData::readOnly(std::move(file), *kmd, *config_.BlockSplitter(), fileBlockGetterLocked(lState, kmd), log_);
}

fileData folderBlockOps::newFileDataWithCache(lockState* lState, const path& file,
                                              const oxbeam1::UserOrTeamID& chargedTo, const kmdPtr& kmd,
                                              std::shared_ptr<DirtyBlockCache> dirtyBcache) {
  blockLock_.AssertAnyLocked(lState);
  fileBlockGetter getter = [this, lState, kmd, dirtyBcache](const base::Context& ctx, const KeyMetadata&,
                                                            const BlockPointer& ptr, const path& p,
                                                            blockReqType rtype) -> base::Result<FetchedFileBlock> {
    if (auto fblock = std::dynamic_pointer_cast<FileBlock>(dirtyBcache->Find(p.Tlf, ptr, p.Branch))) {
      return FetchedFileBlock{fblock, true};
    }
    return getFileBlockLocked(ctx, rtype == blockReadParallel ? nullptr : lState, kmd, ptr, p, rtype);
  };
  dirtyBlockCacher cacher = [file, dirtyBcache](const base::Context&, const BlockPointer& ptr,
                                                std::shared_ptr<Block> block) {
    return dirtyBcache->Put(file.Tlf, ptr, file.Branch, std::move(block));
  };
  std::shared_ptr<const CryptoCommon> crypto = config_.cryptoPure();
  return fileData(
      file, chargedTo, [crypto] { return crypto->MakeTemporaryBlockID(); }, *kmd, *config_.BlockSplitter(),
      std::move(getter), std::move(cacher), log_);
}

dirtyFile& folderBlockOps::getOrCreateDirtyFileLocked(lockState* lState, const path& file) {
  blockLock_.AssertLocked(lState);
  std::shared_ptr<DirtyBlockCache> cache = config_.DirtyBlockCache();
  std::unique_ptr<dirtyFile>& df = dirtyFiles_[file.tailPointer()];
  // A record from before a cache reset holds nothing (the reset waits for
  // that), and its cache may be gone: it starts again on the one writes use.
  if (df && !df->madeOn(cache) && df->holdsNothing()) df.reset();
  if (!df) df = std::make_unique<dirtyFile>(file, cache);
  return *df;
}

base::Error folderBlockOps::cacheBlockIfNotYetDirtyLocked(lockState* lState, const BlockPointer& ptr,
                                                          const path& file, std::shared_ptr<Block> block) {
  blockLock_.AssertLocked(lState);
  dirtyFile::DirtyResult r = getOrCreateDirtyFileLocked(lState, file).setBlockDirty(ptr);
  if (r.needsCaching) {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirtyBlockCache> dirtyCache, CheckedDirtyBlockCache(config_));
    if (base::Error err = dirtyCache->Put(id(), ptr, file.Branch, std::move(block))) return err;
  }
  // The running sync writes out the old version; this write is replayed after it.
  if (r.isSyncing) doDeferWrite_ = true;
  return {};
}

base::Result<syncInfo*> folderBlockOps::getOrCreateSyncInfoLocked(lockState* lState, const DirEntry& de) {
  blockLock_.AssertLocked(lState);
  std::shared_ptr<syncInfo>& si = unrefCache_[de.Ref()];
  if (!si) {
    base::Result<std::shared_ptr<syncOp>> op = newSyncOp(de);
    if (!op.ok()) {
      unrefCache_.erase(de.Ref());
      return op.error();
    }
    si = std::make_unique<syncInfo>();
    si->oldInfo = de;
    si->op = std::move(*op);
  }
  return si.get();
}

base::Result<std::vector<BlockInfo>> folderBlockOps::GetIndirectFileBlockInfos(const base::Context& ctx,
                                                                               lockState* lState,
                                                                               const kmdPtr& kmd,
                                                                               const path& file) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return newFileData(lState, file, oxbeam1::UserOrTeamID{}, kmd).getIndirectFileBlockInfos(ctx);
}

base::Result<std::vector<BlockInfo>> folderBlockOps::GetFileBlockInfosForRemoval(const base::Context& ctx,
                                                                                 lockState* lState,
                                                                                 const kmdPtr& kmd,
                                                                                 const path& file) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  std::vector<BlockInfo> infos;
  // A direct file's top block is its only one: no view of the file is made
  // to learn that (most removed files are small).
  if (file.tailPointer().DirectType != BlockDirectType::Direct) {
    TARN_ASSIGN_OR_RETURN(infos,
                          newFileData(lState, file, oxbeam1::UserOrTeamID{}, kmd).getIndirectFileBlockInfos(ctx));
  }
  // A pointer without a size is dirty: either a block made since the last
  // sync, or a stored one whose replacement the sync info already lists.
  std::erase_if(infos, [](const BlockInfo& info) { return info.EncodedSize == 0; });
  auto si = unrefCache_.find(file.tailRef());
  if (si == unrefCache_.end()) return infos;
  infos.insert(infos.end(), si->second->unrefs.begin(), si->second->unrefs.end());
  // A block readied by a failed attempt has its size, but no revision
  // references it: the attempt's clean-up, not the removal, gives it up.
  if (si->second->bps) {
    std::unordered_set<BlockPointer> attempted;
    for (const blockState& bs : si->second->bps->blockStates) attempted.insert(bs.blockPtr);
    std::erase_if(infos, [&](const BlockInfo& info) { return attempted.contains(info); });
  }
  return infos;
}

base::Result<std::vector<BlockInfo>> folderBlockOps::GetIndirectFileBlockInfosWithTopBlock(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file,
    std::shared_ptr<FileBlock> topBlock) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return newFileData(lState, file, oxbeam1::UserOrTeamID{}, kmd)
      .getIndirectFileBlockInfosWithTopBlock(ctx, std::move(topBlock));
}

int64_t folderBlockOps::nowUnixNano() const { return config_.Clock()->Now().UnixNano(); }

base::Result<path> folderBlockOps::pathFromNodeForBlockWriteLocked(lockState* lState, const Node& n) {
  blockLock_.AssertLocked(lState);
  return pathFromNodeLocked(lState, n);
}

base::Result<path> folderBlockOps::pathFromNodeLocked(lockState* lState, const Node& n) {
  blockLock_.AssertAnyLocked(lState);
  if (!nodeCache_) return InvalidPathError(path{});
  path p = nodeCache_->PathFromNode(n);
  if (!p.isValid()) return InvalidPathError(p);
  return p;
}

}  // namespace libtarn
