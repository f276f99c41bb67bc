#include "libtarn/folder/change_block_infos.h"

#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/file_data.h"

namespace libtarn {

base::Result<std::vector<BlockInfo>> changeBlockInfos(const base::Context& ctx, const path& p, const KeyMetadata& kmd,
                                                      const plainBlockGetter& getter, BlockSplitter& bsplit,
                                                      std::shared_ptr<logger::Logger> log) {
  fileBlockGetter fileGetter = [getter](const base::Context& c, const KeyMetadata& k, const BlockPointer& ptr,
                                        const path& file, blockReqType) -> base::Result<FetchedFileBlock> {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<const Block> block, getter(c, k, ptr, file));
    auto fileBlock = std::dynamic_pointer_cast<const FileBlock>(block);
    if (fileBlock == nullptr) return base::Errorf("Block %v of the block changes is not a file block", ptr);
    // Only read: the walk over the tree changes no block.
    return FetchedFileBlock{std::const_pointer_cast<FileBlock>(fileBlock), false};
  };
  fileData fd(p, oxbeam1::UserOrTeamID(), nullptr, kmd, bsplit, std::move(fileGetter), nullptr, std::move(log));
  return fd.getIndirectFileBlockInfos(ctx);
}

}  // namespace libtarn
