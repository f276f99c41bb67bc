// What the engine asks of its folder's block state when it carries a
// revision's operations into memory. The block state takes its own block
// lock, inside the caller's mdWriterLock and headLock, through the caller's
// lock state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/blocks/block_req_type.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/path.h"
#include "libtarn/folderblocks/file_sync_state.h"
#include "libtarn/folderblocks/node_search.h"
#include "libtarn/locks/leveled_mutex.h"
#include "libtarn/ops/attr_change.h"

namespace libtarn {

class DirBlock;
class DirtyBlockCache;
class FileBlock;
class KeyMetadata;
class blockPutState;
class op;
class setAttrOp;
struct lookedUpChild;
struct preparedRename;

// The undo of one cached directory-entry change; it takes the block lock.
using dirCacheUndoFn = std::function<void(lockState*)>;
class ReadOnlyRootMetadata;
struct NodeChange;
class RootMetadata;
class folderBlockManager;

using kmdPtr = std::shared_ptr<const KeyMetadata>;
// cleanState 0, dirtyState 1; defined with the block state.
enum overallBlockState : int32_t;

// Clean or dirty; declared in full by the block layer.
enum overallBlockState : int32_t;

// It also fills in the paths of op chains from the folder's tree, as the
// journal needs to list the paths its unflushed revisions touch.
class fboBlockState : public chainsPathPopulator {
 public:
  ~fboBlockState() override = default;

  // Moves every cached node and dirty state of an updated pointer of `o`
  // to its new pointer; with `shouldPrefetch`, fetches the new blocks ahead.
  // `afterUpdateFn`, when given, runs before the block lock is let go and
  // its error is the result.
  virtual base::Error UpdatePointers(const kmdPtr& kmd, lockState* lState, const op& o, bool shouldPrefetch,
                                     const std::function<base::Error()>& afterUpdateFn) = 0;
  // The directory block of `dir`. One got for blockWrite is the copy the
  // next sync readies, so changes to it are kept; any other is shared with
  // the caches and must not be changed.
  virtual base::Result<std::shared_ptr<DirBlock>> GetDir(const base::Context& ctx, lockState* lState,
                                                         const kmdPtr& kmd, const path& dir, blockReqType rtype) = 0;
  // The entry of the path's tail, unsynced changes included.
  virtual base::Result<DirEntry> GetDirtyEntry(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                               const path& file) = 0;
  // GetDirtyEntry of the child `name` of `dir`, which needs no path of the
  // child: every lookup, create and removal asks.
  virtual base::Result<DirEntry> GetDirtyChildEntry(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                    const path& dir, const std::string& name) = 0;
  // Applies a set-attribute operation to the cached entry in `dir`; the
  // node of the changed entry, or null when it has none.
  virtual base::Result<std::shared_ptr<Node>> UpdateCachedEntryAttributes(const base::Context& ctx,
                                                                          lockState* lState, const kmdPtr& kmd,
                                                                          const path& dir, const setAttrOp& o) = 0;
  // Searches the tree under `rootPtr` for the nodes of `ptrs`, following
  // only blocks in `newPtrs`; with no cached root, in a throwaway cache,
  // which the answer carries.
  virtual base::Result<nodeSearch> SearchForNodes(const base::Context& ctx, std::shared_ptr<NodeCache> cache,
                                                  const std::vector<BlockPointer>& ptrs,
                                                  const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd,
                                                  const BlockPointer& rootPtr) = 0;

  // Reading directories and entries, unsynced changes included. A node's
  // path is found under the block lock, so that a sync ending meanwhile
  // cannot leave the reader on the revision it replaced.
  // Hidden names are left out of a listing.
  virtual base::Result<std::map<std::string, EntryInfo>> GetDirtyDirChildren(const base::Context& ctx,
                                                                             lockState* lState, const kmdPtr& kmd,
                                                                             const Node& dir) = 0;
  // The child's entry and, but for a symbolic link, its node.
  virtual base::Result<lookedUpChild> Lookup(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                             const std::shared_ptr<Node>& dir, const std::string& name) = 0;
  virtual base::Result<DirEntry> GetDirtyEntryEvenIfDeleted(const base::Context& ctx, lockState* lState,
                                                            const kmdPtr& kmd, const Node& node) = 0;
  // `de` with the unsynced attribute changes of its block applied.
  virtual DirEntry UpdateDirtyEntry(const base::Context& ctx, lockState* lState, const DirEntry& de) = 0;

  // File reads, writes and attributes. A write or truncate that leaves the
  // file with unsynced changes runs `markDirty` (when given) before it lets
  // the block lock go, so that a sync cannot write and clear the change
  // before the file is marked.
  virtual base::Result<int64_t> Read(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                     const Node& file, std::span<uint8_t> dest, int64_t off) = 0;
  virtual base::Error Write(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                            const std::shared_ptr<Node>& file, std::span<const uint8_t> data, int64_t off,
                            const std::function<void()>& markDirty) = 0;
  virtual base::Error Truncate(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                               const std::shared_ptr<Node>& file, uint64_t size,
                               const std::function<void()>& markDirty) = 0;
  virtual dirCacheUndoFn SetAttrInDirEntryInCache(lockState* lState, const path& p, const DirEntry& newDe,
                                                  attrChange attr) = 0;
  virtual void UpdateCachedEntryAttributesOnRemovedFile(lockState* lState, const setAttrOp& op,
                                                        const DirEntry& de) = 0;

  // Metadata writes and applying updates.
  // Whether unsynced changes exist.
  virtual overallBlockState GetState(lockState* lState) = 0;
  // The references of the files and directories with unsynced changes.
  virtual std::vector<BlockRef> GetDirtyFileBlockRefs(lockState* lState) = 0;
  virtual std::vector<BlockRef> GetDirtyDirBlockRefs(lockState* lState) = 0;

  // Syncing.
  // The directory with its cached entry changes applied.
  virtual base::Result<std::shared_ptr<DirBlock>> GetDirtyDir(const base::Context& ctx, lockState* lState,
                                                              const kmdPtr& kmd, const path& dir,
                                                              blockReqType rtype) = 0;
  // Drops the cached entry changes of a synced directory.
  virtual void ClearCachedDirEntry(lockState* lState, const path& dir) = 0;
  // False, keeping the record, while the file still has sync bookkeeping.
  virtual bool ClearCachedRef(lockState* lState, const BlockRef& ref) = 0;
  virtual bool IsDirty(lockState* lState, const path& file) = 0;
  virtual base::Error ClearCacheInfo(lockState* lState, const path& file) = 0;
  // Drops the bookkeeping of a file removed before it synced, handing the
  // blocks its failed syncs put to `fbm`: no revision will name them.
  virtual base::Error ClearRemovedFileCacheInfo(const base::Context& ctx, lockState* lState, const path& file,
                                                folderBlockManager& fbm) = 0;
  // The caller holds the block lock exclusively.
  virtual void updatePointer(const kmdPtr& kmd, const BlockPointer& oldPtr, const BlockPointer& newPtr,
                             bool shouldPrefetch) = 0;

  // Update preparation.
  // The summed encoded sizes of clean blocks, fetched as needed; for the
  // pointers in `ignoreRecoverableForRemovalErrors` a block the server no
  // longer has counts as 0.
  virtual base::Result<uint64_t> GetCleanEncodedBlocksSizeSum(
      const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const std::vector<BlockPointer>& ptrs,
      const std::unordered_map<BlockPointer, bool>& ignoreRecoverableForRemovalErrors,
      const BranchName& branch) = 0;
  virtual base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfosWithTopBlock(
      const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file,
      std::shared_ptr<FileBlock> topBlock) = 0;
  // A copied indirect file: gives its leaves new references and readies its
  // inner blocks into `bps` (Undup...), or readies only its inner blocks;
  // the infos to reference.
  virtual base::Result<std::vector<BlockInfo>> UndupChildrenInCopy(const base::Context& ctx, lockState* lState,
                                                                   const kmdPtr& kmd, const path& file,
                                                                   blockPutState& bps,
                                                                   std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                                   std::shared_ptr<FileBlock> topBlock) = 0;
  virtual base::Result<std::vector<BlockInfo>> ReadyNonLeafBlocksInCopy(
      const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file, blockPutState& bps,
      std::shared_ptr<DirtyBlockCache> dirtyBcache, std::shared_ptr<FileBlock> topBlock) = 0;

  // State checker.
  virtual base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context& ctx, lockState* lState,
                                                                        const kmdPtr& kmd, const BlockPointer& ptr,
                                                                        const BranchName& branch, const path& p) = 0;
  // The infos of every indirect block of the file; none for a direct file.
  virtual base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context& ctx,
                                                                         lockState* lState, const kmdPtr& kmd,
                                                                         const path& file) = 0;

  // Syncing a file. StartSync readies the file's dirty blocks into the
  // new revision and adds the file's op to it; on an error the answer still
  // holds the sync state as far as it got. After the revision is written,
  // FinishSyncLocked (the caller holds the block lock exclusively) drops
  // the synced dirty blocks, replays the writes made meanwhile and tells
  // whether the file is still dirty. Every attempt ends with
  // CleanupSyncState and the sync's error (none on success); after a
  // failure it puts the file back for the next attempt, leaving out the
  // blocks the failed puts found unusable.
  virtual base::Result<startedSync> StartSync(const base::Context& ctx, lockState* lState,
                                              const std::shared_ptr<RootMetadata>& md, const path& file) = 0;
  virtual base::Result<bool> FinishSyncLocked(const base::Context& ctx, lockState* lState, const path& oldPath,
                                              const path& newPath,
                                              const std::shared_ptr<const ReadOnlyRootMetadata>& md,
                                              fileSyncState& fs, folderBlockManager& fbm) = 0;
  virtual void CleanupSyncState(const base::Context& ctx, lockState* lState,
                                const std::shared_ptr<const ReadOnlyRootMetadata>& md, const path& file,
                                const std::vector<BlockPointer>& blocksToRemove, fileSyncState& fs,
                                const base::Error& err) = 0;

  // Fast-forwarding.
  // Repoints every cached node from the root of `md` down; the changes to tell observers.
  virtual base::Result<std::vector<NodeChange>> FastForwardAllNodes(const base::Context& ctx, lockState* lState,
                                                                    const ReadOnlyRootMetadata& md) = 0;

  // Directory operations: the cached entry changes of a create, removal or
  // rename, each with the undo that puts the cache and the node cache back.
  virtual dirCacheUndoFn AddDirEntryInCache(lockState* lState, const path& dir, const std::string& newName,
                                            const DirEntry& newDe) = 0;
  virtual dirCacheUndoFn RemoveDirEntryInCache(lockState* lState, const path& dir, const std::string& oldName,
                                               const DirEntry& oldDe) = 0;
  virtual base::Result<dirCacheUndoFn> RenameDirEntryInCache(lockState* lState, const path& oldParent,
                                                             const std::string& oldName, const path& newParent,
                                                             const std::string& newName, const DirEntry& newDe,
                                                             const DirEntry& replacedDe) = 0;
  virtual base::Result<preparedRename> PrepRename(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                  const path& oldParent, const std::string& oldName,
                                                  const path& newParent, const std::string& newName) = 0;

  // Conflict resolution.
  // A resolution's copy of the file at `file`: its indirect blocks, top
  // included, made anew into `dirtyBcache`.
  virtual base::Result<fileData::DeepCopyResult> DeepCopyFile(const base::Context& ctx, lockState* lState,
                                                              const kmdPtr& kmd, const path& file,
                                                              std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                              DataVer dver) = 0;

  // Edit history.
  // The paths of `ptrs` in the tree under `rootPtr`; a pointer without a
  // node maps to the empty path.
  virtual base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd, const BlockPointer& rootPtr) = 0;

  // Removals.
  // What removing the file gives up: its stored blocks, and those its
  // unsynced changes replaced; never a block made since the last sync.
  virtual base::Result<std::vector<BlockInfo>> GetFileBlockInfosForRemoval(const base::Context& ctx,
                                                                           lockState* lState, const kmdPtr& kmd,
                                                                           const path& file) = 0;
};

}  // namespace libtarn
