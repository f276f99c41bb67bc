// folderBlockOps: the block state of one folder-branch, owned by its engine.
// It holds what the folder changed locally and has not synced yet: each
// written file's dirty state and sync bookkeeping, the cached changes of
// directory entries, the writes that arrived while a sync of their file ran,
// and those whose replay after it failed. All of it lives under the folder's
// block lock.
//
// The getters here are how everything else obtains the folder's blocks:
// dirty cache first, then clean cache, then a fetch, with private copies for
// callers about to change a block that is not theirs to change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/function_ref.h"
#include "base/result.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_req_type.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/dirty_file.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/read_ahead.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/data/path.h"
#include "libtarn/data/write_range.h"
#include "libtarn/folderblocks/file_sync_state.h"
#include "libtarn/folderblocks/force_sync_chan.h"
#include "libtarn/folderblocks/node_search.h"
#include "libtarn/folderblocks/sync_info.h"
#include "libtarn/locks/block_lock.h"
#include "libtarn/ops/attr_change.h"
#include "libtarn/ops/rename_op.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace logger {
class Logger;
}
namespace libtarn {

class Config;
class DirtyBlockCache;
class blockPutState;
class JournalServer;
class RootMetadata;
class folderBlockManager;
class fileData;
struct FetchedFileBlock;
struct parentBlockAndChildIndex;
class ReadOnlyRootMetadata;
class setAttrOp;
class op;
struct NodeChange;
class KeyMetadata;
class Node;
class NodeCache;

using kmdPtr = std::shared_ptr<const KeyMetadata>;

enum overallBlockState : int32_t {
  cleanState = 0,
  dirtyState = 1,
};

// A new empty block of the wanted kind.
using makeNewBlock = std::function<std::shared_ptr<Block>()>;

// Unsynced changes of one directory's entries.
struct deCacheEntry {
  DirEntry dirEntry;
  std::optional<std::map<std::string, BlockPointer>> adds;
  std::optional<std::map<std::string, bool>> dels;
  std::optional<std::map<std::string, DirEntry>> addedSyms;

  deCacheEntry deepCopy() const { return *this; }
  friend bool operator==(const deCacheEntry&, const deCacheEntry&) = default;
};

// The undo of one recorded directory-entry change; it takes the block lock
// itself, so its caller must not hold it.
using dirCacheUndoFn = std::function<void(lockState*)>;

// A write or truncate made while its file's sync ran, replayed afterwards.
using deferredWrite =
    std::function<base::Error(const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file)>;

struct deferredState {
  std::vector<deferredWrite> writes;
  // Dirty blocks to drop from the dirty cache before the replay.
  std::vector<BlockPointer> dirtyDeletes;
  // Child-block bytes the deferred writes newly dirtied, counted on the file
  // as the sync found it; their replays count them on its new pointer.
  int64_t waitBytes = 0;
};

// Whether a block-server error means the sync can be rolled back and retried.
bool isRecoverableBlockError(const base::Error& err);

struct updatedEntry {
  // The cache changed the entry.
  bool changed = false;
  DirEntry entry;
};

struct parentAndEntry {
  std::shared_ptr<DirBlock> parent;
  DirEntry entry;
};

struct lookedUpChild {
  // Absent for a symbolic link.
  std::shared_ptr<Node> node;
  DirEntry entry;
};

struct preparedRename {
  DirEntry moved;
  // The entry the new name holds now, if any.
  std::optional<DirEntry> replaced;
  std::shared_ptr<renameOp> op;
};

// Names a listing never shows; lookups by name still find them.
bool isHiddenEntry(const std::string& name);

// "Search is using an out-of-date node cache; try again with a clean cache."
class searchWithOutOfDateCacheError : public base::ErrorBase {
 public:
  std::string Message() const override;
};

// Per directory path text, its cached children.
using childrenIndex = std::unordered_map<std::string, std::vector<pathNode>>;

using localChangeFn =
    std::function<void(const base::Context& ctx, const std::shared_ptr<Node>& node, const WriteRange& write)>;

struct folderBlockOpsParams {
  Config* config = nullptr;
  std::shared_ptr<logger::Logger> log;
  FolderBranch folderBranch;
  // Tells the folder's observers of a local write or truncate.
  localChangeFn localChange;
  std::shared_ptr<forceSyncChan> forceSync;
  // Absent in the minimal mode.
  std::shared_ptr<NodeCache> nodeCache;
  // Finds the journal server, which counts the syncs in flight; the
  // registry's when absent.
  std::function<base::Result<std::shared_ptr<JournalServer>>()> journal;
};

class folderBlockOps : public chainsPathPopulator {
 public:
  explicit folderBlockOps(folderBlockOpsParams params);
  folderBlockOps(const folderBlockOps&) = delete;
  folderBlockOps& operator=(const folderBlockOps&) = delete;

  const tlf::ID& id() const { return folderBranch_.Tlf; }
  const FolderBranch& folderBranch() const { return folderBranch_; }
  overallBlockState GetState(lockState* lState);

  // Block access. The ...Locked getters need the block lock held as their
  // request type says (none, and no lock state, for blockReadParallel). A
  // block handed out for anything but blockWrite must not be changed.
  base::Result<std::shared_ptr<Block>> getBlockHelperLocked(const base::Context& ctx, lockState* lState,
                                                            const kmdPtr& kmd, const BlockPointer& ptr,
                                                            const BranchName& branch, const makeNewBlock& newBlock,
                                                            BlockCacheLifetime lifetime, const path& p,
                                                            blockReqType rtype);
  base::Result<std::shared_ptr<FileBlock>> getFileBlockHelperLocked(const base::Context& ctx, lockState* lState,
                                                                    const kmdPtr& kmd, const BlockPointer& ptr,
                                                                    const BranchName& branch, const path& p,
                                                                    blockReqType rtype);
  base::Result<std::shared_ptr<DirBlock>> getDirBlockHelperLocked(const base::Context& ctx, lockState* lState,
                                                                  const kmdPtr& kmd, const BlockPointer& ptr,
                                                                  const BranchName& branch, const path& p,
                                                                  blockReqType rtype);
  base::Result<std::shared_ptr<Block>> GetBlockForReading(const base::Context& ctx, lockState* lState,
                                                          const kmdPtr& kmd, const BlockPointer& ptr,
                                                          const BranchName& branch);
  base::Result<std::shared_ptr<FileBlock>> GetFileBlockForReading(const base::Context& ctx, lockState* lState,
                                                                  const kmdPtr& kmd, const BlockPointer& ptr,
                                                                  const BranchName& branch, const path& p);
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context& ctx, lockState* lState,
                                                                const kmdPtr& kmd, const BlockPointer& ptr,
                                                                const BranchName& branch, const path& p);
  base::Result<FetchedFileBlock> getFileBlockLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                    const BlockPointer& ptr, const path& file, blockReqType rtype);
  base::Result<std::shared_ptr<FileBlock>> getFileLocked(const base::Context& ctx, lockState* lState,
                                                         const kmdPtr& kmd, const path& file, blockReqType rtype);
  // `copied`, when given, says whether the block is a private copy made for
  // writing, which the caller may change in place.
  base::Result<std::shared_ptr<DirBlock>> getDirLocked(const base::Context& ctx, lockState* lState,
                                                       const kmdPtr& kmd, const path& dir, blockReqType rtype,
                                                       bool* copied = nullptr);
  base::Result<std::shared_ptr<DirBlock>> GetDir(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                 const path& dir, blockReqType rtype);
  base::Result<uint32_t> getCleanEncodedBlockSizeLocked(const base::Context& ctx, lockState* lState,
                                                        const kmdPtr& kmd, const BlockPointer& ptr,
                                                        const BranchName& branch, blockReqType rtype);
  base::Result<uint64_t> GetCleanEncodedBlocksSizeSum(
      const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const std::vector<BlockPointer>& ptrs,
      const std::unordered_map<BlockPointer, bool>& ignoreRecoverableForRemovalErrors, const BranchName& branch);
  // A function that runs `fn` under the exclusive block lock; one that does
  // nothing when `fn` is absent. Its caller must not hold the lock.
  std::function<void(lockState*)> wrapWithBlockLock(std::function<void()> fn);

  // File helpers.
  // Gets the file's blocks as getFileBlockLocked does, with `lState` for all
  // but parallel reads.
  fileBlockGetter fileBlockGetterLocked(lockState* lState, const kmdPtr& kmd);
  fileData newFileData(lockState* lState, const path& file, const oxbeam1::UserOrTeamID& chargedTo,
                       const kmdPtr& kmd);
  // For reads only: it makes and dirties no block.
  fileData newFileDataForReading(lockState* lState, path file, const kmdPtr& kmd);
  // Around a private dirty cache, used while copying a file; the folder's
  // dirty files are left alone.
  fileData newFileDataWithCache(lockState* lState, const path& file, const oxbeam1::UserOrTeamID& chargedTo,
                                const kmdPtr& kmd, std::shared_ptr<DirtyBlockCache> dirtyBcache);
  dirtyFile& getOrCreateDirtyFileLocked(lockState* lState, const path& file);
  base::Error cacheBlockIfNotYetDirtyLocked(lockState* lState, const BlockPointer& ptr, const path& file,
                                            std::shared_ptr<Block> block);
  base::Result<syncInfo*> getOrCreateSyncInfoLocked(lockState* lState, const DirEntry& de);
  int64_t nowUnixNano() const;
  // The infos of every indirect block of the file; none for a direct file.
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context& ctx, lockState* lState,
                                                                 const kmdPtr& kmd, const path& file);
  // What removing the file gives up: its stored indirect blocks, and those
  // its unsynced changes already replaced or cut off. Blocks made since the
  // last sync were never put and are not among them.
  base::Result<std::vector<BlockInfo>> GetFileBlockInfosForRemoval(const base::Context& ctx, lockState* lState,
                                                                   const kmdPtr& kmd, const path& file);
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfosWithTopBlock(const base::Context& ctx,
                                                                             lockState* lState, const kmdPtr& kmd,
                                                                             const path& file,
                                                                             std::shared_ptr<FileBlock> topBlock);
  // The node's path as the block state knows it now: taken under the lock,
  // where no sync's end can move the node to a new pointer meanwhile.
  base::Result<path> pathFromNodeLocked(lockState* lState, const Node& n);
  base::Result<path> pathFromNodeForBlockWriteLocked(lockState* lState, const Node& n);

  // Copied files. A copy made for a resolution lives in `dirtyBcache`; these
  // ready the blocks of the copy under `topBlock` into `bps`, all of them
  // below the top (Undup...) or only its indirect ones, and give the infos.
  base::Result<std::vector<BlockInfo>> UndupChildrenInCopy(const base::Context& ctx, lockState* lState,
                                                           const kmdPtr& kmd, const path& file, blockPutState& bps,
                                                           std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                           std::shared_ptr<FileBlock> topBlock);
  base::Result<std::vector<BlockInfo>> ReadyNonLeafBlocksInCopy(const base::Context& ctx, lockState* lState,
                                                                const kmdPtr& kmd, const path& file,
                                                                blockPutState& bps,
                                                                std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                                std::shared_ptr<FileBlock> topBlock);
  // A resolution's copy of the file at `file`: its indirect blocks, top
  // included, made anew into `dirtyBcache`.
  base::Result<fileData::DeepCopyResult> DeepCopyFile(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                      const path& file, std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                      DataVer dver);

  // Write backpressure: waits, holding no lock, until the dirty cache grants
  // `permission`, the context ends or a sync of the file fails.
  base::Error maybeWaitOnDeferredWrites(const base::Context& ctx, lockState* lState, const Node& file,
                                        const DirtyPermChan& permission);

  // Cached directory entries: unsynced directory changes recorded instead of
  // edited into blocks. The ...Locked forms need the lock held exclusively
  // and return raw undos that assume it.
  dirCacheUndoFn AddDirEntryInCache(lockState* lState, const path& dir, const std::string& newName,
                                    const DirEntry& newDe);
  std::function<void()> addDirEntryInCacheLocked(lockState* lState, const path& dir, const std::string& newName,
                                                 const DirEntry& newDe);
  dirCacheUndoFn RemoveDirEntryInCache(lockState* lState, const path& dir, const std::string& oldName,
                                       const DirEntry& oldDe);
  std::function<void()> removeDirEntryInCacheLocked(lockState* lState, const path& dir, const std::string& oldName,
                                                    const DirEntry& oldDe);
  // No undo for a rename onto itself. On an error nothing is changed.
  base::Result<dirCacheUndoFn> RenameDirEntryInCache(lockState* lState, const path& oldParent,
                                                     const std::string& oldName, const path& newParent,
                                                     const std::string& newName, const DirEntry& newDe,
                                                     const DirEntry& replacedDe);
  dirCacheUndoFn SetAttrInDirEntryInCache(lockState* lState, const path& p, const DirEntry& newDe, attrChange attr);
  void setCachedAttrLocked(lockState* lState, const BlockRef& ref, attrChange attr, const DirEntry& realEntry,
                           bool doCreate);
  // False, keeping the record, while the file still has sync bookkeeping.
  bool ClearCachedRef(lockState* lState, const BlockRef& ref);
  void ClearCachedDirEntry(lockState* lState, const path& dir);
  std::vector<BlockRef> GetDirtyDirBlockRefs(lockState* lState);

  // Views of directories and entries patched with the cached changes. A
  // patched block is a copy, unless `owned` says the block already is one;
  // an unpatched one is shared with the caches.
  updatedEntry updateDirtyEntryFromCacheLocked(const base::Context& ctx, lockState* lState, const DirEntry& de);
  // The cached update of `de`; none when the cache leaves it as it is.
  std::optional<DirEntry> cachedEntryUpdateLocked(lockState* lState, const DirEntry& de) const;
  DirEntry UpdateDirtyEntry(const base::Context& ctx, lockState* lState, const DirEntry& de);
  base::Result<std::shared_ptr<DirBlock>> updateWithDirtyEntriesLocked(const base::Context& ctx, lockState* lState,
                                                                       const path& dir, std::shared_ptr<DirBlock> block,
                                                                       bool owned = false);
  base::Result<std::shared_ptr<DirBlock>> getDirtyDirLocked(const base::Context& ctx, lockState* lState,
                                                            const kmdPtr& kmd, const path& dir, blockReqType rtype);
  base::Result<std::shared_ptr<DirBlock>> GetDirtyDir(const base::Context& ctx, lockState* lState,
                                                      const kmdPtr& kmd, const path& dir, blockReqType rtype);
  // The view of the directory at node `dir` for reading, and in `dirPath`
  // the path it is of: the node's path when the view was made.
  base::Result<std::shared_ptr<DirBlock>> getDirtyDirOfNodeLocked(const base::Context& ctx, lockState* lState,
                                                                  const kmdPtr& kmd, const Node& dir, path& dirPath);
  // The readers that a caller asks by node find the node's path under the
  // lock: a path taken before a sync ended names the replaced revision.
  base::Result<std::map<std::string, EntryInfo>> GetDirtyDirChildren(const base::Context& ctx, lockState* lState,
                                                                     const kmdPtr& kmd, const Node& dir);
  base::Result<parentAndEntry> getDirtyParentAndEntryLocked(const base::Context& ctx, lockState* lState,
                                                            const kmdPtr& kmd, const path& file,
                                                            blockReqType rtype, bool includeDeleted);
  base::Result<parentAndEntry> GetDirtyParentAndEntry(const base::Context& ctx, lockState* lState,
                                                      const kmdPtr& kmd, const path& file, blockReqType rtype);
  base::Result<std::optional<DirEntry>> getDirtyChildLocked(const base::Context& ctx, lockState* lState,
                                                            const kmdPtr& kmd, const path& dir,
                                                            const std::string& name);
  base::Result<DirEntry> getDirtyEntryLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                             const path& file, bool includeDeleted);
  base::Result<DirEntry> GetDirtyEntry(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                       const path& file);
  // `name`'s entry in the directory at `dir`, which, when `want` is valid,
  // must have that pointer.
  base::Result<DirEntry> getDirtyChildEntryLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                  const path& dir, const std::string& name, const BlockPointer& want);
  // GetDirtyEntry of dir's child `name`, with no path made for the child.
  base::Result<DirEntry> GetDirtyChildEntry(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                            const path& dir, const std::string& name);
  base::Result<DirEntry> GetDirtyEntryEvenIfDeleted(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                    const Node& node);
  base::Result<lookedUpChild> Lookup(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                     const std::shared_ptr<Node>& dir, const std::string& name);
  base::Result<preparedRename> PrepRename(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                          const path& oldParent, const std::string& oldName,
                                          const path& newParent, const std::string& newName);

  // File reads, writes and truncates. Writers first wait, holding no lock,
  // for room in the dirty block cache.
  std::vector<BlockRef> GetDirtyFileBlockRefs(lockState* lState);
  base::Result<int64_t> Read(const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const Node& file,
                             std::span<uint8_t> dest, int64_t off);
  base::Result<std::shared_ptr<FileBlock>> writeGetFileLocked(const base::Context& ctx, lockState* lState,
                                                              const kmdPtr& kmd, const path& file);
  struct writeOutcome {
    std::optional<WriteRange> range;
    std::vector<BlockPointer> dirtyPtrs;
    int64_t newlyDirtiedChildBytes = 0;
  };
  base::Result<writeOutcome> writeDataLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                             const path& file, std::span<const uint8_t> data, int64_t off);
  // `markDirty`, when given, runs before the block lock is let go if the
  // change leaves the file dirty.
  base::Error Write(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                    const std::shared_ptr<Node>& file, std::span<const uint8_t> data, int64_t off,
                    const std::function<void()>& markDirty = {});
  base::Result<writeOutcome> truncateExtendLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                  const path& file, uint64_t size,
                                                  const std::vector<parentBlockAndChildIndex>& parentBlocks);
  // No range when the size is already the file's.
  base::Result<writeOutcome> truncateLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                            const path& file, uint64_t size);
  base::Error Truncate(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                       const std::shared_ptr<Node>& file, uint64_t size, const std::function<void()>& markDirty = {});
  bool IsDirty(lockState* lState, const path& file);
  bool isDirtyLocked(lockState* lState, const path& file);
  base::Error clearCacheInfoLocked(lockState* lState, const path& file);
  base::Error ClearCacheInfo(lockState* lState, const path& file);
  base::Error ClearRemovedFileCacheInfo(const base::Context& ctx, lockState* lState, const path& file,
                                        folderBlockManager& fbm);

  // Node search and fast-forward: keeping the node cache in step with the
  // folder's tree.
  base::Result<nodeSearch> SearchForNodes(const base::Context& ctx, std::shared_ptr<NodeCache> cache,
                                          const std::vector<BlockPointer>& ptrs,
                                          const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd,
                                          const BlockPointer& rootPtr);
  // A pointer without a node maps to the empty path.
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd, const BlockPointer& rootPtr);
  // Fills in the chains' paths from this folder's tree and node cache.
  base::Error populateChainPaths(const base::Context& ctx, logger::Logger& log, crChains& chains,
                                 bool includeCreates) override;
  base::Result<nodeSearch> searchForNodesLocked(const base::Context& ctx, lockState* lState,
                                                std::shared_ptr<NodeCache> cache,
                                                const std::vector<BlockPointer>& ptrs,
                                                const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd,
                                                const BlockPointer& rootPtr);
  base::Result<nodeMap> trySearchWithCacheLocked(const base::Context& ctx, lockState* lState,
                                                 const std::shared_ptr<NodeCache>& cache,
                                                 const std::vector<BlockPointer>& ptrs,
                                                 const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd,
                                                 const BlockPointer& rootPtr);
  base::Result<size_t> searchForNodesInDirLocked(const base::Context& ctx, lockState* lState, NodeCache& cache,
                                                 const std::unordered_set<BlockPointer>& newPtrs,
                                                 const kmdPtr& kmd, const std::shared_ptr<Node>& rootNode,
                                                 const path& currDir, nodeMap& nodes, size_t foundSoFar);
  // The entry as the stored parent holds it, when the cache changed it.
  base::Result<std::optional<DirEntry>> getUndirtiedEntry(const base::Context& ctx, lockState* lState,
                                                          const kmdPtr& kmd, const path& file);
  void setCachedAttr(lockState* lState, const BlockRef& ref, attrChange attr, const DirEntry& realEntry,
                     bool doCreate);
  // The node of the changed file, or none when it has no cached node.
  base::Result<std::shared_ptr<Node>> UpdateCachedEntryAttributes(const base::Context& ctx, lockState* lState,
                                                                  const kmdPtr& kmd, const path& dir,
                                                                  const setAttrOp& op);
  void UpdateCachedEntryAttributesOnRemovedFile(lockState* lState, const setAttrOp& op, const DirEntry& de);
  // The caller holds the lock exclusively.
  void updatePointer(const kmdPtr& kmd, const BlockPointer& oldPtr, const BlockPointer& newPtr,
                     bool shouldPrefetch);
  base::Error UpdatePointers(const kmdPtr& kmd, lockState* lState, const op& o, bool shouldPrefetch,
                             const std::function<base::Error()>& afterUpdateFn);
  void unlinkDuringFastForwardLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                     const BlockRef& ref);
  base::Result<std::vector<NodeChange>> fastForwardDirAndChildrenLocked(const base::Context& ctx,
                                                                        lockState* lState, const path& currDir,
                                                                        childrenIndex& children,
                                                                        const kmdPtr& kmd);
  base::Result<std::vector<NodeChange>> FastForwardAllNodes(const base::Context& ctx, lockState* lState,
                                                            const ReadOnlyRootMetadata& md);
  // The same, for a revision given by its keys and root directory pointer.
  base::Result<std::vector<NodeChange>> fastForwardAllNodesTo(const base::Context& ctx, lockState* lState,
                                                              const kmdPtr& kmd, const BlockPointer& newRoot);

  // Syncing a file. StartSync readies its dirty blocks into the new
  // revision `md`; once that revision is written, FinishSyncLocked drops the
  // synced dirty blocks and replays the writes made meanwhile. Every
  // attempt ends with CleanupSyncState, which after a failure puts the file
  // back for the next attempt. On an error StartSync's answer still holds
  // the sync state as far as it got.
  base::Result<startedSync> StartSync(const base::Context& ctx, lockState* lState,
                                      const std::shared_ptr<RootMetadata>& md, const path& file);
  struct syncWriteStart {
    std::shared_ptr<FileBlock> fblock;
    blockPutState bps;
    // The file's cached directory entry, when it has one.
    std::optional<deCacheEntry> entry;
    // The file's unreferences as of the readying: this revision's.
    std::vector<BlockInfo> unrefs;
  };
  // Fills `fs` step by step, so that on an error it holds what was done.
  base::Result<syncWriteStart> startSyncWrite(const base::Context& ctx, lockState* lState,
                                              const std::shared_ptr<RootMetadata>& md, const path& file,
                                              fileSyncState& fs);
  base::Result<localBcache> makeLocalBcache(const base::Context& ctx, lockState* lState,
                                            const std::shared_ptr<RootMetadata>& md, const path& file,
                                            const syncInfo& si, const syncWriteStart& started);
  // Whether the file is still dirty: writes arrived during the sync. True
  // with every error.
  base::Result<bool> FinishSyncLocked(const base::Context& ctx, lockState* lState, const path& oldPath,
                                      const path& newPath, const std::shared_ptr<const ReadOnlyRootMetadata>& md,
                                      fileSyncState& fs, folderBlockManager& fbm);
  // A replay that fails keeps its change and every later one for the file
  // at `newPath`, and its error comes with the answer.
  base::Result<bool> doDeferredWritesLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                            const path& oldPath, const path& newPath);
  // Replays `writes` on `file` in order. A change that fails is kept with
  // every later one, to be replayed before the file is next read, changed
  // or synced.
  base::Error replayInOrderLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file,
                                  std::vector<deferredWrite> writes);
  // Replays what an earlier replay of `file` kept, if anything.
  base::Error replayKeptChangesLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file);
  // Hands the blocks of earlier failed attempts that `md` does not use to
  // the block manager for deletion.
  base::Error cleanUpUnusedBlocks(const base::Context& ctx, const ReadOnlyRootMetadata& md, fileSyncState& fs,
                                  folderBlockManager& fbm);
  // Hands the blocks of the failed attempts that `synced` does not use to
  // the block manager; with no `synced` revision, each after the server
  // shows its attempt never landed.
  void handOverFailedPuts(const base::Context& ctx, const std::vector<mdToCleanIfUnused>& failed,
                          const ReadOnlyRootMetadata* synced, folderBlockManager& fbm);

  // Recovery after a failed sync; never fails its caller. `blocksToRemove`
  // are the blocks the failed puts found unusable.
  void CleanupSyncState(const base::Context& ctx, lockState* lState,
                        const std::shared_ptr<const ReadOnlyRootMetadata>& md, const path& file,
                        const std::vector<BlockPointer>& blocksToRemove, fileSyncState& fs, const base::Error& err);
  // The block states the server refused, taken out of the put state.
  std::vector<blockState> revertSyncInfoAfterRecoverableError(const std::vector<BlockPointer>& blocksToRemove,
                                                              fileSyncState& fs);
  // `refused`: put-state blocks of earlier attempts the server refused;
  // the unrefs of blocks dirtied to re-put them go to `si` when present.
  void fixChildBlocksAfterRecoverableErrorLocked(const base::Context& ctx, lockState* lState, const path& file,
                                                 const kmdPtr& kmd,
                                                 const std::unordered_map<BlockPointer, BlockPointer>& redirty,
                                                 const std::vector<blockState>& refused, syncInfo* si);
  base::Error redirtyRefusedBlockLocked(const base::Context& ctx, lockState* lState, const path& file,
                                        fileData& fd, const std::shared_ptr<FileBlock>& top, const blockState& bs,
                                        syncInfo* si);
  void notifyErrListenersLocked(lockState* lState, const BlockPointer& ptr, const base::Error& err);

  // Runs in StartSync once the file's blocks are readied, with no lock held:
  // where another thread's write may land.
  std::function<void()> afterSyncReadyForTest;

  // For tests and the engine's checks.
  const std::unordered_map<BlockRef, deCacheEntry>& deCacheForTest() const { return deCache_; }
  blockLock& lockForTest() { return blockLock_; }
  bool doDeferWriteForTest() const { return doDeferWrite_; }
  const std::unordered_map<BlockRef, deferredState>& deferredForTest() const { return deferred_; }
  const std::unordered_map<BlockRef, std::vector<deferredWrite>>& keptReplaysForTest() const { return keptReplays_; }
  syncInfo* syncInfoForTest(const BlockRef& ref) const {
    auto it = unrefCache_.find(ref);
    return it == unrefCache_.end() ? nullptr : it->second.get();
  }
  dirtyFile* dirtyFileForTest(const BlockPointer& ptr) const {
    auto it = dirtyFiles_.find(ptr);
    return it == dirtyFiles_.end() ? nullptr : it->second.get();
  }

 private:
  base::Result<ErrListener> registerErrListener(lockState* lState, const Node& file);
  // Whether the dirty cache holds `ptr`; without one (minimal mode) nothing
  // is dirty.
  bool isDirtyInCache(const BlockPointer& ptr, const BranchName& branch) const;
  // Waits for room for `bytes` in the dirty cache, runs `fn`, and gives the
  // room back on every way out.
  base::Error withDirtyPermission(const base::Context& ctx, lockState* lState, const Node& file, int64_t bytes,
                                  const std::function<base::Error()>& fn);
  // The cache's permission, asked again of the registry's new cache when a
  // reset closed the one asked first.
  struct dirtyPermission {
    std::shared_ptr<DirtyBlockCache> cache;
    base::Result<DirtyPermChan> chan;
  };
  dirtyPermission requestPermissionToDirty(const base::Context& ctx, int64_t bytes);
  // After a failed change: a record the change made and left holding nothing
  // would tie the file to a cache a reset may replace.
  void dropEmptyDirtyFile(lockState* lState, const Node& file);
  // Runs `read` under the shared hold. When it finds files whose changes an
  // earlier replay kept (it lists their paths and reads nothing), those are
  // replayed under the exclusive hold and `read` runs again: no reader sees
  // a file without the changes made to it.
  base::Error readReplayed(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                           base::FunctionRef<base::Error(std::vector<path>& kept)> read);
  // Whether `file` waits for kept changes; adds it to `kept` if so.
  bool waitsForReplayLocked(const path& file, std::vector<path>& kept) const;
  // Waits for room for `bytes`, then runs `change` on the file's current
  // path under the exclusive lock, after what an earlier replay kept; tells
  // the observers of its range and, when it touched blocks a sync is writing
  // out, records its replay.
  base::Error changeFile(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                         const std::shared_ptr<Node>& file, int64_t bytes,
                         const std::function<base::Result<writeOutcome>(const path&)>& change,
                         const std::function<deferredWrite()>& replay,
                         const std::function<void(const path&)>& logDeferral, const std::function<void()>& markDirty);
  // The file's entry as this sync will know it, with the new times.
  void cacheFileEntryLocked(const path& file, DirEntry de);
  void maybeForceSync(const base::Context& ctx);
  // The two readyings of a copied file, under the block lock the caller
  // holds: with `leavesToo` every block below the top, else the inner ones.
  base::Result<std::vector<BlockInfo>> readyCopyLocked(const base::Context& ctx, lockState* lState,
                                                       const kmdPtr& kmd, const path& file, blockPutState& bps,
                                                       std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                       std::shared_ptr<FileBlock> topBlock, bool leavesToo);
  // The cached data of `file`, as the write paths get it.
  struct fileForWrite {
    std::shared_ptr<FileBlock> top;
    oxbeam1::UserOrTeamID chargedTo;
  };
  base::Result<fileForWrite> fileForWriteLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                const path& file);
  // Fetches the leaves of the window past a read of n bytes at off in fd's
  // file that goes on from the file's last read; a failure costs only the
  // guess.
  void readAheadLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd, fileData& fd, int64_t off,
                       int64_t n);
  // A raw undo that puts the record under `ref` back as it is now.
  std::function<void()> restoreDeCacheFn(const BlockRef& ref);
  // fixChildBlocksAfterRecoverableErrorLocked's steps: the dirty blocks the
  // attempt readied are no longer orphans; the file's dirty top block, or
  // null once the failure to find it is logged; and the blocks the attempt
  // put, among those `found` in the tree, dirty again from the clean cache
  // or, for one the server refused, from the dirty block it was readied
  // from.
  void unorphanRedirtiedLocked(const base::Context& ctx, const path& file,
                               const std::unordered_map<BlockPointer, BlockPointer>& redirty);
  std::shared_ptr<FileBlock> dirtyTopBlockForRecovery(const base::Context& ctx, const path& file,
                                                      const std::shared_ptr<DirtyBlockCache>& dirtyBcache,
                                                      const base::Result<std::shared_ptr<DirtyBlockCache>>& checked);
  void redirtyPutBlocksLocked(const base::Context& ctx, lockState* lState, const path& file,
                              DirtyBlockCache& dirtyBcache,
                              const std::unordered_map<BlockPointer, BlockPointer>& redirty,
                              const std::unordered_set<BlockPointer>& found);
  // startSyncWrite's steps under the block lock: the file's sync op made the
  // revision's last, with what a rollback needs saved in `fs`, giving the
  // file's top block; and its dirty blocks split and readied into the put
  // state, giving the file's dirty record.
  base::Result<std::shared_ptr<FileBlock>> addSyncOpLocked(const base::Context& ctx, lockState* lState,
                                                           const std::shared_ptr<RootMetadata>& md, const path& file,
                                                           fileSyncState& fs);
  base::Result<dirtyFile*> readySyncedBlocksLocked(const base::Context& ctx, lockState* lState,
                                                   const std::shared_ptr<RootMetadata>& md, const path& file,
                                                   const std::shared_ptr<FileBlock>& fblock, fileSyncState& fs);

  Config& config_;
  const std::shared_ptr<logger::Logger> log_;
  const FolderBranch folderBranch_;
  const localChangeFn localChange_;
  const std::shared_ptr<forceSyncChan> forceSyncChan_;
  const std::shared_ptr<NodeCache> nodeCache_;
  const std::function<base::Result<std::shared_ptr<JournalServer>>()> journal_;

  blockLock blockLock_;
  std::unordered_map<BlockPointer, std::unique_ptr<dirtyFile>> dirtyFiles_;
  // Shared with the sync attempts of each file.
  std::unordered_map<BlockRef, std::shared_ptr<syncInfo>> unrefCache_;
  std::unordered_map<BlockRef, deCacheEntry> deCache_;
  std::unordered_map<BlockRef, deferredState> deferred_;
  // Per file, the changes whose replay after a sync failed: the failed one
  // and every later one, in order.
  std::unordered_map<BlockRef, std::vector<deferredWrite>> keptReplays_;
  bool doDeferWrite_ = false;
  readAheadWindows readAhead_;
};

}  // namespace libtarn
