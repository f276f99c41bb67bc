/*
 * Reads a file of moved-out block changes through a fileData view that refuses to write. Both
 * public functions build a fresh view for the call; it loads blocks through the caller's fetch
 * function, while its hooks for new block IDs and for caching dirty blocks only return errors.
 */
#include "libtarn/folderblocks/block_changes_file.h"

#include "base/error.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/file_data.h"

namespace libtarn {
namespace {

// A file view that only reads: it makes no block and caches none.
fileData readOnlyView(const changesFile& f) {
  // Copied so that the getter owns its function and does not refer back to `f`.
  changeBlockFetcher fetch = f.fetch;
  auto get = [fetch](const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr, const path& file,
                     blockReqType) -> base::Result<FetchedFileBlock> {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<const Block> block, fetch(ctx, kmd, ptr, file));
    // The cast gives null for a block of another kind, which becomes an error here before the copy
    // below dereferences it.
    auto fblock = std::dynamic_pointer_cast<const FileBlock>(block);
    if (fblock == nullptr) return base::Errorf("Block %v of the block changes is not a file block", ptr);
    // The caches' block stays untouched: the view gets its own copy.
    return FetchedFileBlock{std::make_shared<FileBlock>(*fblock), false};
  };
  auto noNewIDs = []() -> base::Result<tarnblock::ID> { return base::NewError("Reading block changes makes no blocks"); };
  auto noCaching = [](const base::Context&, const BlockPointer& ptr, std::shared_ptr<Block>) -> base::Error {
    return base::Errorf("Reading block changes dirties no block (%v)", ptr);
  };
  return fileData(f.p, oxbeam1::UserOrTeamID(), noNewIDs, f.kmd, f.bsplit, get, noCaching, f.log);
}

}  // namespace

base::Result<std::vector<uint8_t>> readChangesFileBytes(const base::Context& ctx, const changesFile& f) {
  fileData fd = readOnlyView(f);
  // Offset 0 with end -1 asks for everything, so no length is needed beforehand.
  return fd.getBytes(ctx, 0, -1);
}

base::Result<std::vector<BlockInfo>> changesFileIndirectInfos(const base::Context& ctx, const changesFile& f) {
  fileData fd = readOnlyView(f);
  return fd.getIndirectFileBlockInfos(ctx);
}

}  // namespace libtarn
