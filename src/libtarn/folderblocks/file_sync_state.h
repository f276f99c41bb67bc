// fileSyncState: one attempt to sync one file, from StartSync until the
// engine finishes it or cleans it up. It holds what a rollback needs: the
// bookkeeping and top block from before the attempt, and the dirty blocks
// the attempt replaced by readied ones.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "libtarn/blocks/block_put_state.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/folderblocks/sync_info.h"

namespace libtarn {

class DirBlock;
class FileBlock;

// Directory blocks an update uses instead of the cached ones.
using localBcache = std::unordered_map<BlockPointer, std::shared_ptr<DirBlock>>;

struct fileSyncState {
  // The top block as it is synced; only for a file whose top block is
  // indirect.
  std::shared_ptr<FileBlock> fblock;
  // The top block before this attempt changed it (indirect files only).
  std::shared_ptr<FileBlock> savedFblock;
  // Each child block this attempt readied: its new pointer to the dirty
  // pointer it replaced (indirect files only).
  std::optional<std::unordered_map<BlockPointer, BlockPointer>> redirtyOnRecoverableError;
  // The file's bookkeeping, shared with the block state.
  std::shared_ptr<syncInfo> si;
  std::unique_ptr<syncInfo> savedSi;
  // Dirty pointers this attempt made obsolete: each replaced child, then
  // the top block's pointer last.
  std::vector<BlockPointer> oldFileBlockPtrs;
  // The child blocks this attempt readied; after an earlier attempt that
  // kept its put state, the blocks the file's op already references first.
  std::vector<BlockPointer> newIndirectFileBlockPtrs;
  // The journal counts this attempt as a dirty operation in flight; only
  // a counted one is ended.
  bool dirtyOpCounted = false;
};

// What StartSync hands the engine for one file.
struct startedSync {
  std::shared_ptr<FileBlock> fblock;
  // A copy of the file's put state, blocks readied so far included.
  blockPutState bps;
  // At most the file's parent directory, holding the file's cached entry.
  localBcache lbc;
  // Also set, as far as it got, when the start failed.
  std::shared_ptr<fileSyncState> syncState;
};

}  // namespace libtarn
