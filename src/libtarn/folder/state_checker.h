// StateChecker: proves, for one folder on the local servers, that the merged
// history of revisions, the live directory tree and the block server's
// references agree. It replays every merged revision's block changes into
// the set of blocks that must be live, walks the head's tree for the blocks
// that are, and compares both with the references the block server holds.
// It changes nothing in the folder; it only replaces the registry's metadata
// cache, so that the history is read anew from the server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/data/path.h"
#include "libtarn/folder/fbo_block_state.h"
#include "libtarn/locks/leveled_mutex.h"
#include "libtarn/md/md_fwd.h"
#include "logger/logger.h"
#include "tlf/id.h"

namespace libtarn {

class BlockServer;
class Config;
class blockServerLocal;
class folderBranchOps;

// The engine of a folder-branch in a registry, made when missing, with the
// favorites left alone. The facade supplies it.
using stateCheckerOpsGetter = std::function<base::Result<std::shared_ptr<folderBranchOps>>(
    const base::Context&, Config&, const FolderBranch&)>;

// Every block reachable now, with its encoded size.
using actualLiveBlocks = std::unordered_map<BlockPointer, uint32_t>;

class StateChecker {
 public:
  StateChecker(Config& config, stateCheckerOpsGetter getOps);

  // No error when the folder's state is consistent; otherwise the first
  // inconsistency found, or the error of a call the check made.
  base::Error CheckMergedState(const base::Context& ctx, const tlf::ID& id);

  // Registries whose block managers' quota reclamations bound the check's
  // garbage-collection rule; none unless a test adds them.
  std::vector<Config*> allKnownConfigsForTesting;

 private:
  base::Error findAllBlocksInPath(const base::Context& ctx, lockState* lState, folderBranchOps& ops,
                                  const kmdPtr& kmd, const path& dir, actualLiveBlocks& live);
  base::Error findAllFileBlocks(const base::Context& ctx, lockState* lState, folderBranchOps& ops, const kmdPtr& kmd,
                                const path& file, actualLiveBlocks& live);
  // The blocks of a revision's changes kept out of its metadata, if any.
  base::Error findChangeBlocks(const base::Context& ctx, lockState* lState, folderBranchOps& ops,
                               const ImmutableRootMetadataPtr& md, const tlf::ID& id, actualLiveBlocks& live);
  // Every block of the head's tree, whose root must be the engine's root node.
  base::Error findTreeBlocks(const base::Context& ctx, lockState* lState, folderBranchOps& ops,
                             const ImmutableRootMetadataPtr& head, actualLiveBlocks& live);
  // The cut-off time and head revision of the latest quota reclamation.
  base::Result<LastQRData> getLastGCData(const base::Context& ctx, const tlf::ID& id);
  base::Error checkServerRefs(const base::Context& ctx, const tlf::ID& id,
                              const std::unordered_set<BlockPointer>& expectedLive,
                              const std::unordered_set<BlockPointer>& archived);

  Config& config_;
  const stateCheckerOpsGetter getOps_;
  const std::shared_ptr<logger::Logger> log_;
};

std::unique_ptr<StateChecker> NewStateChecker(Config& config, stateCheckerOpsGetter getOps);

// The local block server whose references the checker reads: `server`
// itself, or the one behind the journal's wrapper or the timing wrapper;
// null when there is none.
std::shared_ptr<blockServerLocal> localBlockServer(const std::shared_ptr<BlockServer>& server);

}  // namespace libtarn
