// Readying a file copied for a resolution: the copy's blocks sit in a dirty
// cache of the resolver's, so the folder's own dirty files are left alone.
#include "libtarn/blocks/file_data.h"
#include "libtarn/config/config.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/charged_to.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn {

base::Result<std::vector<BlockInfo>> folderBlockOps::UndupChildrenInCopy(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file, blockPutState& bps,
    std::shared_ptr<DirtyBlockCache> dirtyBcache, std::shared_ptr<FileBlock> topBlock) {
  // Fetching the leaves for writing may cache them, so nothing else may
  // read the block state meanwhile.
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  return readyCopyLocked(ctx, lState, kmd, file, bps, std::move(dirtyBcache), std::move(topBlock), true);
}

base::Result<std::vector<BlockInfo>> folderBlockOps::ReadyNonLeafBlocksInCopy(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file, blockPutState& bps,
    std::shared_ptr<DirtyBlockCache> dirtyBcache, std::shared_ptr<FileBlock> topBlock) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return readyCopyLocked(ctx, lState, kmd, file, bps, std::move(dirtyBcache), std::move(topBlock), false);
}

base::Result<fileData::DeepCopyResult> folderBlockOps::DeepCopyFile(const base::Context& ctx, lockState* lState,
                                                                    const kmdPtr& kmd, const path& file,
                                                                    std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                                    DataVer dver) {
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(oxbeam1::UserOrTeamID chargedTo,
                        chargedToForTLF(ctx, *vevuv, *vevuv, kmd->GetTlfHandle()));
  // With the journal on, the copy's leaves become blocks of their own when
  // the resolution readies it (UndupChildrenInCopy).
  const fileData::CopiedLeaves leaves = TLFJournalEnabled(config_, file.Tlf)
                                            ? fileData::CopiedLeaves::kCachedForReadying
                                            : fileData::CopiedLeaves::kReferenced;
  // The copy takes the file as written: what an earlier replay kept goes in
  // first, as for every reader.
  fileData::DeepCopyResult copy;
  TARN_RETURN_IF_ERROR(readReplayed(ctx, lState, kmd, [&](std::vector<path>& kept) -> base::Error {
    if (waitsForReplayLocked(file, kept)) return {};
    fileData fd = newFileDataWithCache(lState, file, chargedTo, kmd, dirtyBcache);
    TARN_ASSIGN_OR_RETURN(copy, fd.deepCopy(ctx, *config_.cryptoPure(), dver, leaves));
    return {};
  }));
  return copy;
}

base::Result<std::vector<BlockInfo>> folderBlockOps::readyCopyLocked(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file, blockPutState& bps,
    std::shared_ptr<DirtyBlockCache> dirtyBcache, std::shared_ptr<FileBlock> topBlock, bool leavesToo) {
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(oxbeam1::UserOrTeamID chargedTo,
                        chargedToForTLF(ctx, *vevuv, *vevuv, kmd->GetTlfHandle()));
  fileData fd = newFileDataWithCache(lState, file, chargedTo, kmd, std::move(dirtyBcache));
  BlockCache& bcache = *config_.BlockCache();
  BlockOps& bops = *config_.BlockOps();
  const CryptoCommon& crypto = *config_.cryptoPure();
  if (leavesToo) return fd.undupChildrenInCopy(ctx, bcache, bops, crypto, bps, std::move(topBlock));
  return fd.readyNonLeafBlocksInCopy(ctx, bcache, bops, crypto, bps, std::move(topBlock));
}

}  // namespace libtarn
