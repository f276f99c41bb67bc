#include "libtarn/folder/change_blocks_file.h"

#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/dirty_file.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/simple_dirty_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/crypto/crypto_common.h"

namespace libtarn {
namespace {

std::string blockTypeName(const Block& b) {
  if (dynamic_cast<const DirBlock*>(&b) != nullptr) return "DirBlock";
  if (dynamic_cast<const FileBlock*>(&b) != nullptr) return "FileBlock";
  return "Block";
}

}  // namespace

base::Result<changeBlocksFile> writeChangeBlocksFile(const base::Context& ctx, Config& config, const path& file,
                                                     const KeyMetadata& kmd, const oxbeam1::UserOrTeamID& chargedTo,
                                                     const base::Bytes& encoded, blockPutState& bps,
                                                     const std::shared_ptr<logger::Logger>& log) {
  // The file's blocks live only in this cache until they are readied.
  simpleDirtyBlockCache dirtyBcache;
  const tlf::ID tlfID = file.Tlf;
  const BranchName branch = file.Branch;
  fileBlockGetter getter = [&dirtyBcache, tlfID, branch](const base::Context&, const KeyMetadata&,
                                                         const BlockPointer& ptr, const path&,
                                                         blockReqType) -> base::Result<FetchedFileBlock> {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<Block> b, dirtyBcache.Get(tlfID, ptr, branch));
    auto fblock = std::dynamic_pointer_cast<FileBlock>(b);
    if (!fblock) return base::Errorf("Block for %s is not a file block, block type: %s", ptr, blockTypeName(*b));
    return FetchedFileBlock{fblock, true};
  };
  dirtyBlockCacher cacher = [&dirtyBcache, tlfID, branch](const base::Context&, const BlockPointer& ptr,
                                                          std::shared_ptr<Block> block) {
    return dirtyBcache.Put(tlfID, ptr, branch, std::move(block));
  };
  const BlockPointer& topPtr = file.tailPointer();
  std::shared_ptr<FileBlock> top = NewFileBlock();
  TARN_RETURN_IF_ERROR(cacher(ctx, topPtr, top));

  const std::shared_ptr<const CryptoCommon> crypto = config.cryptoPure();
  dirtyFile df(file, dirtyBcache);
  fileData fd(
      file, chargedTo, [crypto] { return crypto->MakeTemporaryBlockID(); }, kmd, *config.BlockSplitter(), getter,
      cacher, log);
  WriteResult written;
  TARN_RETURN_IF_ERROR(fd.write(ctx, encoded, 0, top, DirEntry{}, df, written));

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Block> writtenTop, dirtyBcache.Get(tlfID, topPtr, branch));
  changeBlocksFile out;
  out.top = std::dynamic_pointer_cast<FileBlock>(writtenTop);
  if (!out.top) return base::NewError("Top block change block no longer a file block");

  // No dirty file is told when the puts land: `df` lives only in this call,
  // and the puts run later, with the revision's.
  TARN_ASSIGN_OR_RETURN(readiedBlockInfos children, fd.ready(ctx, tlfID, *config.BlockCache(), dirtyBcache,
                                                             *config.BlockOps(), *crypto, bps, out.top, nullptr));
  for (const auto& [info, oldPtr] : children) out.childSizes.push_back(info.EncodedSize);
  return out;
}

}  // namespace libtarn
