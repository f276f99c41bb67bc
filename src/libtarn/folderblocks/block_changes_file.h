// Internal to the block changes reader: the file view over a file of
// moved-out block changes, apart from the reader because the metadata and
// block layers each name their block getter `fileBlockGetter`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/path.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Block;
class BlockSplitter;
class KeyMetadata;

using changeBlockFetcher = std::function<base::Result<std::shared_ptr<const Block>>(
    const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr, const path& p)>;

struct changesFile {
  const path& p;
  const KeyMetadata& kmd;
  BlockSplitter& bsplit;
  changeBlockFetcher fetch;
  std::shared_ptr<logger::Logger> log;
};

// The whole file's contents.
base::Result<std::vector<uint8_t>> readChangesFileBytes(const base::Context& ctx, const changesFile& f);
// The info of every indirect block of the file.
base::Result<std::vector<BlockInfo>> changesFileIndirectInfos(const base::Context& ctx, const changesFile& f);

}  // namespace libtarn
