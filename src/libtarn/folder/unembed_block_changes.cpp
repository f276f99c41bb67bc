// Block changes too large to travel inside a revision are written as a file
// of metadata blocks; the revision keeps only the file's top block, and the
// writer keeps the full changes in memory.
#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/folder/change_blocks_file.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/block_changes.h"
#include "logger/logger.h"
#include "tarncodec/codec.h"

namespace libtarn {

base::Error folderUpdatePrepper::unembedBlockChanges(const base::Context& ctx, blockPutState& bps,
                                                     const std::shared_ptr<RootMetadata>& md, BlockChanges& changes,
                                                     const oxbeam1::UserOrTeamID& chargedTo) {
  // The estimate that sent the changes here sizes their encoding's room.
  TARN_ASSIGN_OR_RETURN(base::Bytes buf, config_.Codec()->Encode(changes, changes.SizeEstimate()));

  // Readying the top block gives it its real ID.
  path file;
  static_cast<FolderBranch&>(file) = folderBranch_;
  pathNode top;
  TARN_ASSIGN_OR_RETURN(top.ID, config_.cryptoPure()->MakeTemporaryBlockID());
  top.KeyGen = md->LatestKeyGeneration();
  top.DataVer = config_.DataVersion();
  top.DirectType = BlockDirectType::Direct;
  top.Context.Creator = chargedTo;
  top.Context.BlockType = oxbeam1::BlockType::MD;
  top.Name = base::Format("<MD rev %d>", int64_t(md->Revision()));
  file.nodes.push_back(std::move(top));

  TARN_ASSIGN_OR_RETURN(changeBlocksFile written,
                        writeChangeBlocksFile(ctx, config_, file, *md, chargedTo, buf, bps, log_));
  for (uint32_t size : written.childSizes) {
    md->AddMDRefBytes(size);
    md->AddMDDiskUsage(size);
  }
  log_->CDebugf(ctx, "%d unembedded child blocks", written.childSizes.size());

  TARN_ASSIGN_OR_RETURN(readiedBlock readied,
                        readyBlockMultiple(ctx, *md, written.top, chargedTo, bps, oxbeam1::BlockType::MD));
  md->AddMDRefBytes(readied.info.EncodedSize);
  md->AddMDDiskUsage(readied.info.EncodedSize);

  md->Data().cachedChanges = changes;
  changes.Info = readied.info;
  changes.Ops.clear();
  return {};
}

}  // namespace libtarn
