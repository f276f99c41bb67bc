// The block infos of a file of moved-out block changes, read through a
// getter of plain blocks. Apart because the block layer's file reader and
// the metadata's block getter come from headers that cannot meet in one file.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/path.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class Block;
class BlockSplitter;
class KeyMetadata;

using plainBlockGetter = std::function<base::Result<std::shared_ptr<const Block>>(
    const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr, const path& p)>;

base::Result<std::vector<BlockInfo>> changeBlockInfos(const base::Context& ctx, const path& p, const KeyMetadata& kmd,
                                                      const plainBlockGetter& getter, BlockSplitter& bsplit,
                                                      std::shared_ptr<logger::Logger> log);

}  // namespace libtarn
