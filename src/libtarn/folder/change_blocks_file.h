// Writing a revision's encoded block changes as a file of metadata blocks in
// a dirty cache of the call's own, and readying the file's child blocks. The
// top block is returned unreadied.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/nullable.h"
#include "base/result.h"
#include "libtarn/data/path.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class Config;
class FileBlock;
class KeyMetadata;
class blockPutState;

struct changeBlocksFile {
  std::shared_ptr<FileBlock> top;
  // The encoded sizes of the readied child blocks; none when the changes
  // fit in the top block.
  std::vector<uint32_t> childSizes;
};

// `file` is one node whose pointer is the top block's temporary pointer.
base::Result<changeBlocksFile> writeChangeBlocksFile(const base::Context& ctx, Config& config, const path& file,
                                                     const KeyMetadata& kmd, const oxbeam1::UserOrTeamID& chargedTo,
                                                     const base::Bytes& encoded, blockPutState& bps,
                                                     const std::shared_ptr<logger::Logger>& log);

}  // namespace libtarn
