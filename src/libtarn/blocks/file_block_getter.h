// How the file-tree code obtains one block of a file: from the dirty cache,
// the clean cache or the server, as whoever hands in the getter decides.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/inline_function.h"
#include "base/result.h"
#include "libtarn/blocks/block_req_type.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/data/path.h"

namespace libtarn {

class KeyMetadata;

struct FetchedFileBlock {
  // For anything but blockWrite, shared with the caches: not to be changed.
  std::shared_ptr<FileBlock> block;
  // The block is already a dirty version.
  bool wasDirty = false;
};

// For blockWrite the getter returns a private copy where one is needed,
// which the caller changes and hands to its cacher afterwards. Every read
// makes one, whose captures (a few pointers) stay inside it.
using fileBlockGetter = base::InlineFunction<base::Result<FetchedFileBlock>(
    const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr, const path& file, blockReqType rtype)>;

// What a getter over blocks nobody may change hands out: the block itself
// for reading, a private copy for blockWrite.
inline FetchedFileBlock fetchedFromShared(const std::shared_ptr<const FileBlock>& block, blockReqType rtype) {
  if (rtype == blockWrite) return {block->DeepCopy(), false};
  return {std::const_pointer_cast<FileBlock>(block), false};
}

}  // namespace libtarn
