// folderUpdatePrepper: turns a folder's changed blocks into a new revision.
// It readies each changed block and every ancestor directory up to the root,
// rewrites the directory entries on the way, records which blocks the
// revision references and replaces, and for a batch of paths rewrites the
// revision's ops and recounts its bytes.
//
// The engine owns one; conflict resolution owns another. It takes none of the
// engine's locks: its callers hold the engine's mdWriterLock (or have blocked
// the engine's writers) and pass their lock state on for block reads. Only
// `cachedInfos` is shared between threads, under `cacheLock`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/ready_block.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/data/path.h"
#include "libtarn/folder/resolution_pointers.h"
#include "libtarn/folder/resolution_usage.h"
#include "libtarn/locks/leveled_mutex.h"
#include "libtarn/md/md_fwd.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/id.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class Block;
class BlockChanges;
class Config;
class DirBlock;
class DirtyBlockCache;
class FileBlock;
class KeyMetadata;
class fboBlockState;

// Directory blocks an update already changed, by their pointer in the
// merged tree; they stand in for the stored blocks.
using localBcacheMap = std::unordered_map<BlockPointer, std::shared_ptr<DirBlock>>;
// The top blocks of a batch's files, by their directory and name.
using fileBlockMap = std::unordered_map<BlockPointer, std::map<std::string, std::shared_ptr<FileBlock>>>;
// The merged-tree path of each changed node, root first.
using resolvedPathMap = std::unordered_map<BlockPointer, path>;

enum class prepFolderCopyBehavior : int32_t {
  // The batch copies files from the unmerged branch: an indirect file's
  // inner blocks are copied too.
  prepFolderCopyIndirectFileBlocks = 1,
  prepFolderDontCopyIndirectFileBlocks = 2,
};

// One node of the tree the changed paths of a batch are merged into.
struct pathTreeNode {
  // Zero for a file that does not exist yet.
  BlockPointer ptr;
  pathTreeNode* parent = nullptr;
  std::map<std::string, std::unique_ptr<pathTreeNode>> children;
  // Only leaves use it: the path the node was made from (for a file added
  // from the batch's file blocks, its parent's prefix plus the file).
  path mergedPath;
};

// A readied block's new pointer and the size of its plain encoding.
struct readiedBlock {
  BlockInfo info;
  int plainSize = 0;
};

struct preparedPath {
  // Root first, ending with the changed block; only the nodes below the stop
  // pointer when the step stopped there.
  path newPath;
  // The changed block's entry as written into its parent.
  DirEntry newDe;
  blockPutState bps;
};

struct preparedUpdate {
  pointerUpdates updates;
  blockPutState bps;
  // Blocks made on the unmerged branch, never flushed and no longer used.
  std::vector<tarnblock::ID> blocksToDelete;
};

class folderUpdatePrepper {
 public:
  folderUpdatePrepper(Config& config, FolderBranch folderBranch, std::shared_ptr<fboBlockState> blocks,
                      std::shared_ptr<logger::Logger> log);
  folderUpdatePrepper(const folderUpdatePrepper&) = delete;
  folderUpdatePrepper& operator=(const folderUpdatePrepper&) = delete;

  // Readies `block` and, on success, appends it to `bps` as a new block;
  // the caller no longer changes it.
  base::Result<readiedBlock> readyBlockMultiple(const base::Context& ctx, const KeyMetadata& kmd,
                                                const std::shared_ptr<const Block>& block, const oxbeam1::UserOrTeamID& chargedTo,
                                                blockPutState& bps, oxbeam1::BlockType bType);
  // Remembers the sizes of blocks about to be unreferenced, for the byte
  // accounting; a later info for a pointer replaces an earlier one.
  void cacheBlockInfos(std::span<const BlockInfo> infos);
  int64_t nowUnixNano() const;

  // Readies `block`, named `name` in the directory `dir`, and each ancestor
  // up to the root or to `stopAt`, whose block is left unreadied in
  // `lbc`. The revision's last op receives every ref and update.
  base::Result<preparedPath> prepUpdateForPath(const base::Context& ctx, lockState* lState,
                                               const oxbeam1::UserOrTeamID& chargedTo,
                                               const std::shared_ptr<RootMetadata>& md,
                                               std::shared_ptr<Block> block, const path& dir,
                                               const std::string& name, EntryType entryType, bool setMtime,
                                               bool setCtime, const BlockPointer& stopAt, localBcacheMap& lbc);

  // Writes `changes` as a file of metadata blocks into `bps`; `changes` then
  // names only the file's top block and the revision keeps the full changes
  // in memory. The callers ask the splitter first.
  base::Error unembedBlockChanges(const base::Context& ctx, blockPutState& bps, const std::shared_ptr<RootMetadata>& md,
                                  BlockChanges& changes, const oxbeam1::UserOrTeamID& chargedTo);

  // One revision for a whole batch: every changed block and ancestor readied
  // once, the ops rewritten to the new pointers, the counters recounted. The
  // revision's last op must be the caller's resolutionOp. `cachedInfos` is
  // emptied only on success.
  base::Result<preparedUpdate> prepUpdateForPaths(const base::Context& ctx, lockState* lState,
                                                  const std::shared_ptr<RootMetadata>& md,
                                                  const crChains& unmergedChains, const crChains& mergedChains,
                                                  const ImmutableRootMetadataPtr& mostRecentUnmerged,
                                                  const ImmutableRootMetadataPtr& mostRecentMerged,
                                                  const resolvedPathMap& resolvedPaths, localBcacheMap& lbc,
                                                  const fileBlockMap& newFileBlocks,
                                                  std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                  prepFolderCopyBehavior copyBehavior);

  // Merges the paths into one tree; null when there are none.
  std::unique_ptr<pathTreeNode> makeSyncTree(const base::Context& ctx, const resolvedPathMap& resolvedPaths,
                                             const localBcacheMap& lbc, const fileBlockMap& newFileBlocks);
  // Readies the tree under `node` from the leaves up, each directory once,
  // after all its changed children.
  base::Result<blockPutState> prepTree(const base::Context& ctx, lockState* lState, const crChains& unmergedChains,
                                       const std::shared_ptr<RootMetadata>& md,
                                       const oxbeam1::UserOrTeamID& chargedTo,
                                       const pathTreeNode& node, const BlockPointer& stopAt, localBcacheMap& lbc,
                                       const fileBlockMap& newFileBlocks,
                                       const std::shared_ptr<DirtyBlockCache>& dirtyBcache,
                                       prepFolderCopyBehavior copyBehavior);

  // Readies the file blocks at the tree's leaves at once, on the shared
  // pool, for the walk to take in its turn: they are most of a batch's
  // readying, they depend on nothing the walk changes, and the caller
  // holds the folder's writer lock meanwhile. A copied indirect file is
  // left to the walk, which copies its inner blocks into its top block
  // first.
  void readyLeavesAhead(const base::Context& ctx, const KeyMetadata& kmd, const pathTreeNode& root,
                        const localBcacheMap& lbc, const fileBlockMap& newFileBlocks,
                        const oxbeam1::UserOrTeamID& chargedTo, prepFolderCopyBehavior copyBehavior);

  // The byte accounting of a several-path revision whose final op list is
  // stored; both need `cacheLock` held (see lockCache). The driver gives
  // the IDs of unflushed blocks to delete.
  base::Result<std::vector<tarnblock::ID>> updateResolutionUsageAndPointersLockedCache(
      const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md,
      const blockPutState& bps, const crChains& unmergedChains, const crChains& mergedChains,
      const ImmutableRootMetadataPtr& mostRecentUnmerged, const ImmutableRootMetadataPtr& mostRecentMerged,
      bool isSquash);
  base::Error updateResolutionUsageLockedCache(const base::Context& ctx, lockState* lState,
                                               const std::shared_ptr<RootMetadata>& md,
                                               const blockPutState& bps, const crChains& unmergedChains,
                                               const crChains& mergedChains,
                                               const ImmutableRootMetadataPtr& mostRecentMerged,
                                               const BlockPointerSet& refs, const BlockPointerSet& unrefs);

  // Holds `cacheLock` for the accounting calls.
  std::unique_lock<std::mutex> lockCache() { return std::unique_lock(cacheLock_); }
  // A copy of `cachedInfos`; empty when absent.
  std::unordered_map<BlockPointer, BlockInfo> cachedInfosForTest();

 private:
  // The parent directory block a level of prepUpdateForPath writes into.
  base::Result<std::shared_ptr<DirBlock>> parentBlockFor(const base::Context& ctx, lockState* lState,
                                                         const std::shared_ptr<const KeyMetadata>& kmd,
                                                         const path& parent, localBcacheMap& lbc);
  // The entry that names a level's block: the root's own for level -1, else
  // the one in its parent's block, which the first level may make.
  struct passEntry {
    DirEntry de;
    std::shared_ptr<DirBlock> pblock;
    bool hadEntry = true;
  };
  base::Result<passEntry> entryForPass(const base::Context& ctx, lockState* lState,
                                       const std::shared_ptr<RootMetadata>& md, const path& dir, int i,
                                       const std::string& name, bool first, EntryType entryType, localBcacheMap& lbc);
  // The team folder's writer, the session's user asked once, on `de`.
  base::Error setTeamWriter(const base::Context& ctx, std::optional<oxbeam1::UID>& teamWriter, DirEntry& de);
  // Readies a copied indirect file's inner blocks into a put state of its
  // own and references them in the revision.
  base::Result<blockPutState> copyIndirectFile(const base::Context& ctx, lockState* lState,
                                               const std::shared_ptr<RootMetadata>& md,
                                               const path& file, const std::shared_ptr<FileBlock>& top,
                                               const std::shared_ptr<DirtyBlockCache>& dirtyBcache);
  // Squash: no block is readied; the revision takes the unmerged root and
  // the resolutionOp the unmerged chains' replacements.
  void prepSquash(RootMetadata& md, const crChains& unmergedChains);
  void logRemoteOps(const base::Context& ctx, const opsList& ops);

  Config& config_;
  const FolderBranch folderBranch_;
  const std::shared_ptr<fboBlockState> blocks_;
  const std::shared_ptr<logger::Logger> log_;

  // The leaves readyLeavesAhead readied, each taken by its block's
  // readying; emptied when the walk ends.
  std::unordered_map<const Block*, base::Result<ReadyBlockResult>> readiedAhead_;

  std::mutex cacheLock_;
  // Absent until first filled. Guarded by cacheLock_.
  std::optional<std::unordered_map<BlockPointer, BlockInfo>> cachedInfos_;
};

}  // namespace libtarn
