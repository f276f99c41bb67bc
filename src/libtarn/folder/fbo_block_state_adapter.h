// The engine's view of its block state, served by the folder's own
// folderBlockOps: each call forwards one to one. Engines use it unless
// their maker supplies another block state.
#pragma once

#include <memory>

#include "libtarn/folder/fbo_block_state.h"

namespace libtarn {

// Declarations are enough, as this header uses these types only through references and shared_ptr.
// Code that calls members on the result of blocks() must include folder_block_ops.h itself, as the
// test does.
class Config;
class folderBlockOps;
class folderBranchOps;

// Has no state besides the shared pointer, so two adapters over one folderBlockOps would show the
// same block state. The override marks make the compiler reject a signature that drifts from
// fboBlockState; a new method there needs a forward here as well if it is pure virtual.
class fboBlockStateAdapter : public fboBlockState {
 public:
  // Explicit, so that a shared_ptr<folderBlockOps> does not turn into an adapter unnoticed. blocks
  // must not be null.
  explicit fboBlockStateAdapter(std::shared_ptr<folderBlockOps> blocks);

  // An error may stem from the pointer update or from afterUpdateFn; the return value does not say
  // which of the two it was.
  base::Error UpdatePointers(const kmdPtr& kmd, lockState* lState, const op& o, bool shouldPrefetch,
                             const std::function<base::Error()>& afterUpdateFn) override;
  base::Result<std::shared_ptr<DirBlock>> GetDir(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                 const path& dir, blockReqType rtype) override;
  base::Result<DirEntry> GetDirtyEntry(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                       const path& file) override;
  base::Result<DirEntry> GetDirtyChildEntry(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                            const path& dir, const std::string& name) override;
  // Returns a node rather than an entry. UpdateCachedEntryAttributesOnRemovedFile is the variant
  // that takes the DirEntry directly, with no path or metadata, and returns nothing.
  base::Result<std::shared_ptr<Node>> UpdateCachedEntryAttributes(const base::Context& ctx, lockState* lState,
                                                                  const kmdPtr& kmd, const path& dir,
                                                                  const setAttrOp& o) override;
  // ptrs is an ordered list and newPtrs a set of the same pointer type. The adapter does not check
  // that the two agree with each other or with rootPtr.
  base::Result<nodeSearch> SearchForNodes(const base::Context& ctx, std::shared_ptr<NodeCache> cache,
                                          const std::vector<BlockPointer>& ptrs,
                                          const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd,
                                          const BlockPointer& rootPtr) override;
  base::Result<std::map<std::string, EntryInfo>> GetDirtyDirChildren(const base::Context& ctx, lockState* lState,
                                                                     const kmdPtr& kmd, const Node& dir) override;
  base::Result<lookedUpChild> Lookup(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                     const std::shared_ptr<Node>& dir, const std::string& name) override;
  // Identifies the file by its Node, where GetDirtyEntry needs a path.
  base::Result<DirEntry> GetDirtyEntryEvenIfDeleted(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                    const Node& node) override;
  DirEntry UpdateDirtyEntry(const base::Context& ctx, lockState* lState, const DirEntry& de) override;
  // off is a position in the file, not in dest; to fill the middle of a buffer, pass a subspan of
  // it.
  base::Result<int64_t> Read(const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const Node& file,
                             std::span<uint8_t> dest, int64_t off) override;
  base::Error Write(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                    const std::shared_ptr<Node>& file, std::span<const uint8_t> data, int64_t off,
                    const std::function<void()>& markDirty) override;
  // markDirty has the same type as in Write and is passed as a reference, so whatever it captures
  // must stay alive at least until the call returns.
  base::Error Truncate(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                       const std::shared_ptr<Node>& file, uint64_t size,
                       const std::function<void()>& markDirty) override;
  // Keep the returned undo function until the change is known to stand; the adapter offers no
  // other call to take the change back.
  dirCacheUndoFn SetAttrInDirEntryInCache(lockState* lState, const path& p, const DirEntry& newDe,
                                          attrChange attr) override;
  void UpdateCachedEntryAttributesOnRemovedFile(lockState* lState, const setAttrOp& op,
                                                const DirEntry& de) override;

  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context& ctx, lockState* lState,
                                                                const kmdPtr& kmd, const BlockPointer& ptr,
                                                                const BranchName& branch, const path& p) override;
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context& ctx, lockState* lState,
                                                                 const kmdPtr& kmd, const path& file) override;

  // First step of a sync. The result has to be checked before the sync goes on, because a failed
  // start yields no startedSync to work with.
  base::Result<startedSync> StartSync(const base::Context& ctx, lockState* lState,
                                      const std::shared_ptr<RootMetadata>& md, const path& file) override;
  // The base::Result wraps a bool, so two questions must be kept apart: whether the call
  // succeeded, and what it answered. Testing ok() alone says nothing about the bool.
  base::Result<bool> FinishSyncLocked(const base::Context& ctx, lockState* lState, const path& oldPath,
                                      const path& newPath, const std::shared_ptr<const ReadOnlyRootMetadata>& md,
                                      fileSyncState& fs, folderBlockManager& fbm) override;
  // fs is non-const and belongs to the caller, so it may differ after the call. blocksToRemove is
  // only read.
  void CleanupSyncState(const base::Context& ctx, lockState* lState,
                        const std::shared_ptr<const ReadOnlyRootMetadata>& md, const path& file,
                        const std::vector<BlockPointer>& blocksToRemove, fileSyncState& fs,
                        const base::Error& err) override;

  // Metadata writes and applying updates.
  overallBlockState GetState(lockState* lState) override;
  // The lists are values taken at the time of the call and do not follow later writes.
  std::vector<BlockRef> GetDirtyFileBlockRefs(lockState* lState) override;
  std::vector<BlockRef> GetDirtyDirBlockRefs(lockState* lState) override;

  // Syncing.
  base::Result<std::shared_ptr<DirBlock>> GetDirtyDir(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                      const path& dir, blockReqType rtype) override;
  // Returns nothing, whereas ClearCachedRef answers with a bool and ClearCacheInfo with an error
  // that callers need to look at.
  void ClearCachedDirEntry(lockState* lState, const path& dir) override;
  bool ClearCachedRef(lockState* lState, const BlockRef& ref) override;
  bool IsDirty(lockState* lState, const path& file) override;
  base::Error ClearCacheInfo(lockState* lState, const path& file) override;
  base::Error ClearRemovedFileCacheInfo(const base::Context& ctx, lockState* lState, const path& file,
                                        folderBlockManager& fbm) override;
  // Needs both pointers in old, new order and gives no sign of whether oldPtr was found.
  void updatePointer(const kmdPtr& kmd, const BlockPointer& oldPtr, const BlockPointer& newPtr,
                     bool shouldPrefetch) override;

  // Update preparation.
  base::Result<uint64_t> GetCleanEncodedBlocksSizeSum(
      const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const std::vector<BlockPointer>& ptrs,
      const std::unordered_map<BlockPointer, bool>& ignoreRecoverableForRemovalErrors,
      const BranchName& branch) override;
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfosWithTopBlock(
      const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file,
      std::shared_ptr<FileBlock> topBlock) override;
  // topBlock is passed as a shared_ptr to a non-const FileBlock, so the callee is able to change
  // the block that the caller still holds.
  base::Result<std::vector<BlockInfo>> UndupChildrenInCopy(const base::Context& ctx, lockState* lState,
                                                           const kmdPtr& kmd, const path& file, blockPutState& bps,
                                                           std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                           std::shared_ptr<FileBlock> topBlock) override;
  base::Result<std::vector<BlockInfo>> ReadyNonLeafBlocksInCopy(const base::Context& ctx, lockState* lState,
                                                                const kmdPtr& kmd, const path& file,
                                                                blockPutState& bps,
                                                                std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                                std::shared_ptr<FileBlock> topBlock) override;
  // Takes the metadata as a plain reference, so unlike the sync calls it needs no shared_ptr from
  // the caller. The resulting NodeChange list is handed back, and nobody is notified by the
  // adapter.
  base::Result<std::vector<NodeChange>> FastForwardAllNodes(const base::Context& ctx, lockState* lState,
                                                            const ReadOnlyRootMetadata& md) override;

  // Reached through the concrete type, which is why the test casts to the adapter first. The
  // reference does not keep the folderBlockOps alive; it is valid only while the adapter or
  // another owner exists.
  folderBlockOps& blocks() { return *blocks_; }

  dirCacheUndoFn AddDirEntryInCache(lockState* lState, const path& dir, const std::string& newName,
                                    const DirEntry& newDe) override;
  dirCacheUndoFn RemoveDirEntryInCache(lockState* lState, const path& dir, const std::string& oldName,
                                       const DirEntry& oldDe) override;
  // Check the result before taking the undo function out of it: on an error there is none.
  base::Result<dirCacheUndoFn> RenameDirEntryInCache(lockState* lState, const path& oldParent,
                                                     const std::string& oldName, const path& newParent,
                                                     const std::string& newName, const DirEntry& newDe,
                                                     const DirEntry& replacedDe) override;
  // Separate from RenameDirEntryInCache, and the adapter does not tie the two together, so a
  // caller that needs the preparation has to make this call itself and pass on what it learned.
  base::Result<preparedRename> PrepRename(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                          const path& oldParent, const std::string& oldName, const path& newParent,
                                          const std::string& newName) override;

  // Conflict resolution.
  base::Result<fileData::DeepCopyResult> DeepCopyFile(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                      const path& file, std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                      DataVer dver) override;

  // Edit history.
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd, const BlockPointer& rootPtr) override;

  // Removals.
  base::Result<std::vector<BlockInfo>> GetFileBlockInfosForRemoval(const base::Context& ctx, lockState* lState,
                                                                   const kmdPtr& kmd, const path& file) override;

  // chains may be partly filled when an error comes back, as nothing here restores it.
  base::Error populateChainPaths(const base::Context& ctx, logger::Logger& log, crChains& chains,
                                 bool includeCreates) override;

 private:
  // The const applies to the pointer, not to the object: it is set once and never reseated, so the
  // pointer itself can be read without a lock, while the folderBlockOps stays mutable. It also
  // rules out assigning one adapter to another.
  const std::shared_ptr<folderBlockOps> blocks_;
};

// The block state of `fbo`'s folder-branch: it logs with the engine, shares
// its node cache and force-sync signal, and tells its observers of local
// writes.
std::shared_ptr<fboBlockStateAdapter> newFolderBlockState(Config& config, folderBranchOps& fbo);

}  // namespace libtarn
