#include "libtarn/blocks/ready_block.h"

#include "base/task_group.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/kmd/key_metadata.h"

namespace libtarn {

base::Result<ReadyBlockResult> ReadyBlock(const base::Context& ctx, BlockCache& bcache, BlockOps& bops,
                                          const CryptoCommon& crypto, const KeyMetadata& kmd, const Block& block,
                                          const oxbeam1::UserOrTeamID& chargedTo, oxbeam1::BlockType bType) {
  BlockPointer known;
  BlockDirectType directType = BlockDirectType::Indirect;
  if (const auto* fblock = dynamic_cast<const FileBlock*>(&block); fblock != nullptr && !fblock->IsInd) {
    // The hash names these contents in the known-pointer table once the
    // block is put, so it must be of the contents being readied; it is taken
    // only if the cache looks the block up (a journaled folder's does not).
    fblock->ForgetHash();
    TARN_ASSIGN_OR_RETURN(known, bcache.CheckForKnownPtr(kmd.TlfID(), *fblock));
    directType = BlockDirectType::Direct;
  } else if (const auto* dblock = dynamic_cast<const DirBlock*>(&block); dblock != nullptr) {
    if (dblock->IsInd) return IndirectDirBlockError();
    directType = BlockDirectType::Direct;
  }

  // Readied even for a known block: the encoded size comes from it.
  TARN_ASSIGN_OR_RETURN(ReadiedBlock readied, bops.Ready(ctx, kmd, block));

  ReadyBlockResult out;
  BlockPointer& ptr = out.info;
  if (known.ID.IsValid()) {
    ptr = std::move(known);
    TARN_ASSIGN_OR_RETURN(ptr.Context.RefNonce, crypto.MakeBlockRefNonce());
    ptr.Context.SetWriter(chargedTo);
  } else {
    TARN_ASSIGN_OR_RETURN(ptr.DataVer, block.DataVersion());
    ptr.ID = std::move(readied.id);
    ptr.KeyGen = kmd.LatestKeyGeneration();
    ptr.Context.Creator = chargedTo;
    ptr.Context.BlockType = bType;
  }
  ptr.DirectType = directType;
  out.info.EncodedSize = static_cast<uint32_t>(readied.readyBlockData.buf.size());
  out.plainSize = readied.plainSize;
  out.readyBlockData = std::move(readied.readyBlockData);
  return out;
}

std::vector<base::Result<ReadyBlockResult>> ReadyBlocks(const base::Context& ctx, BlockCache& bcache, BlockOps& bops,
                                                        const CryptoCommon& crypto, const KeyMetadata& kmd,
                                                        std::span<const Block* const> blocks,
                                                        const oxbeam1::UserOrTeamID& chargedTo,
                                                        oxbeam1::BlockType bType) {
  std::vector<base::Result<ReadyBlockResult>> out(blocks.size(), base::Result<ReadyBlockResult>(ReadyBlockResult{}));
  const auto readyOne = [&](size_t i) { out[i] = ReadyBlock(ctx, bcache, bops, crypto, kmd, *blocks[i], chargedTo, bType); };
  if (blocks.size() == 1) {
    readyOne(0);
    return out;
  }
  base::TaskGroup group(ctx);
  for (size_t i = 0; i < blocks.size(); ++i) {
    // A failure stays in its own slot; the others still run.
    group.Go([&readyOne, i](const base::Context&) -> base::Error {
      readyOne(i);
      return {};
    });
  }
  (void)group.Wait();
  return out;
}

}  // namespace libtarn
