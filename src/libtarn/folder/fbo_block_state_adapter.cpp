/*
 * Passes the engine's block-state calls on to a shared folderBlockOps, and builds that object for
 * a given folderBranchOps. A call enters through an override, reaches the method of the same name
 * with its arguments in the same order, and its result or error comes back unaltered. The pointer
 * to the folderBlockOps is the only state here, so nothing is cached, locked or checked on the
 * way. lState goes on as the same pointer because the engine's locks are taken and asserted
 * through it; a fresh one would hide from the callee what the caller already holds.
 */
#include "libtarn/folder/fbo_block_state_adapter.h"

#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folderblocks/folder_block_ops.h"

namespace libtarn {

// The pointer is taken by value and moved, so the temporary that newFolderBlockState passes costs
// no extra reference count. Null is not caught here: it would show only at the first forwarded
// call, since the methods dereference blocks_ unchecked.
fboBlockStateAdapter::fboBlockStateAdapter(std::shared_ptr<folderBlockOps> blocks) : blocks_(std::move(blocks)) {}

// afterUpdateFn is handed on by reference and not run here. The single base::Error that comes back
// is all the caller learns about the update and the callback together.
base::Error fboBlockStateAdapter::UpdatePointers(const kmdPtr& kmd, lockState* lState, const op& o,
                                                 bool shouldPrefetch,
                                                 const std::function<base::Error()>& afterUpdateFn) {
  return blocks_->UpdatePointers(kmd, lState, o, shouldPrefetch, afterUpdateFn);
}

// rtype is not interpreted here, so the caller's choice reaches the folderBlockOps as given. The
// returned block is shared, not copied: the caller and other holders of the pointer see the same
// DirBlock.
base::Result<std::shared_ptr<DirBlock>> fboBlockStateAdapter::GetDir(const base::Context& ctx, lockState* lState,
                                                                     const kmdPtr& kmd, const path& dir,
                                                                     blockReqType rtype) {
  return blocks_->GetDir(ctx, lState, kmd, dir, rtype);
}

base::Result<DirEntry> fboBlockStateAdapter::GetDirtyEntry(const base::Context& ctx, lockState* lState,
                                                           const kmdPtr& kmd, const path& file) {
  return blocks_->GetDirtyEntry(ctx, lState, kmd, file);
}

// Takes the directory's path plus a child name, where GetDirtyEntry takes the path of the file
// itself. Passing the child's full path as dir would compile, so the two are easy to mix up.
base::Result<DirEntry> fboBlockStateAdapter::GetDirtyChildEntry(const base::Context& ctx, lockState* lState,
                                                                const kmdPtr& kmd, const path& dir,
                                                                const std::string& name) {
  return blocks_->GetDirtyChildEntry(ctx, lState, kmd, dir, name);
}

base::Result<std::shared_ptr<Node>> fboBlockStateAdapter::UpdateCachedEntryAttributes(const base::Context& ctx,
                                                                                      lockState* lState,
                                                                                      const kmdPtr& kmd,
                                                                                      const path& dir,
                                                                                      const setAttrOp& o) {
  return blocks_->UpdateCachedEntryAttributes(ctx, lState, kmd, dir, o);
}

// There is no lockState among the arguments, so a caller cannot tell the search which locks it
// holds. cache is this function's own copy of the pointer and is moved on, which leaves it empty
// after the call below.
base::Result<nodeSearch> fboBlockStateAdapter::SearchForNodes(const base::Context& ctx,
                                                              std::shared_ptr<NodeCache> cache,
                                                              const std::vector<BlockPointer>& ptrs,
                                                              const std::unordered_set<BlockPointer>& newPtrs,
                                                              const kmdPtr& kmd, const BlockPointer& rootPtr) {
  return blocks_->SearchForNodes(ctx, std::move(cache), ptrs, newPtrs, kmd, rootPtr);
}

base::Result<std::map<std::string, EntryInfo>> fboBlockStateAdapter::GetDirtyDirChildren(const base::Context& ctx,
                                                                                         lockState* lState,
                                                                                         const kmdPtr& kmd,
                                                                                         const Node& dir) {
  return blocks_->GetDirtyDirChildren(ctx, lState, kmd, dir);
}

// dir is a shared_ptr and goes on without a null check, unlike GetDirtyDirChildren, whose Node
// reference cannot be null.
base::Result<lookedUpChild> fboBlockStateAdapter::Lookup(const base::Context& ctx, lockState* lState,
                                                         const kmdPtr& kmd, const std::shared_ptr<Node>& dir,
                                                         const std::string& name) {
  return blocks_->Lookup(ctx, lState, kmd, dir, name);
}

base::Result<DirEntry> fboBlockStateAdapter::GetDirtyEntryEvenIfDeleted(const base::Context& ctx,
                                                                        lockState* lState, const kmdPtr& kmd,
                                                                        const Node& node) {
  return blocks_->GetDirtyEntryEvenIfDeleted(ctx, lState, kmd, node);
}

// The entry comes back as a plain DirEntry rather than a base::Result, so a failure has no way to
// reach the caller. The argument is const, which means the caller has to use the returned value to
// see any change.
DirEntry fboBlockStateAdapter::UpdateDirtyEntry(const base::Context& ctx, lockState* lState, const DirEntry& de) {
  return blocks_->UpdateDirtyEntry(ctx, lState, de);
}

// dest carries its own length, so no separate size is passed. A span owns nothing: the buffer
// behind it must stay valid until the call returns.
base::Result<int64_t> fboBlockStateAdapter::Read(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                 const Node& file, std::span<uint8_t> dest, int64_t off) {
  return blocks_->Read(ctx, lState, kmd, file, dest, off);
}

// data is a view of the caller's bytes and no copy is made here. markDirty is likewise only passed
// along by reference; the adapter neither calls it nor notes that it ran.
base::Error fboBlockStateAdapter::Write(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                        const std::shared_ptr<Node>& file, std::span<const uint8_t> data,
                                        int64_t off, const std::function<void()>& markDirty) {
  return blocks_->Write(ctx, lState, kmd, file, data, off, markDirty);
}

// size is unsigned while the offsets of Read and Write are signed, so a negative value converted
// on the way in would arrive as a huge size. Nothing here limits it.
base::Error fboBlockStateAdapter::Truncate(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                           const std::shared_ptr<Node>& file, uint64_t size,
                                           const std::function<void()>& markDirty) {
  return blocks_->Truncate(ctx, lState, kmd, file, size, markDirty);
}

// The returned dirCacheUndoFn goes straight to the caller and no copy stays here, so a caller that
// drops it cannot ask the adapter for it later.
dirCacheUndoFn fboBlockStateAdapter::SetAttrInDirEntryInCache(lockState* lState, const path& p,
                                                              const DirEntry& newDe, attrChange attr) {
  return blocks_->SetAttrInDirEntryInCache(lState, p, newDe, attr);
}

// The parameter op hides the type of the same name that UpdatePointers uses, so inside this body
// op means the setAttrOp.
void fboBlockStateAdapter::UpdateCachedEntryAttributesOnRemovedFile(lockState* lState, const setAttrOp& op,
                                                                    const DirEntry& de) {
  blocks_->UpdateCachedEntryAttributesOnRemovedFile(lState, op, de);
}

overallBlockState fboBlockStateAdapter::GetState(lockState* lState) { return blocks_->GetState(lState); }

// Covers file blocks only; directory blocks have their own call below, and the adapter does not
// merge the two lists. The vector is returned by value, so changing it does not touch the block
// state.
std::vector<BlockRef> fboBlockStateAdapter::GetDirtyFileBlockRefs(lockState* lState) {
  return blocks_->GetDirtyFileBlockRefs(lState);
}

std::vector<BlockRef> fboBlockStateAdapter::GetDirtyDirBlockRefs(lockState* lState) {
  return blocks_->GetDirtyDirBlockRefs(lState);
}

// The directory need not be dirty beforehand: the test gets the children of one that IsDirty has
// just reported as not dirty.
base::Result<std::shared_ptr<DirBlock>> fboBlockStateAdapter::GetDirtyDir(const base::Context& ctx,
                                                                          lockState* lState, const kmdPtr& kmd,
                                                                          const path& dir, blockReqType rtype) {
  return blocks_->GetDirtyDir(ctx, lState, kmd, dir, rtype);
}

void fboBlockStateAdapter::ClearCachedDirEntry(lockState* lState, const path& dir) {
  blocks_->ClearCachedDirEntry(lState, dir);
}

bool fboBlockStateAdapter::ClearCachedRef(lockState* lState, const BlockRef& ref) {
  return blocks_->ClearCachedRef(lState, ref);
}

bool fboBlockStateAdapter::IsDirty(lockState* lState, const path& file) { return blocks_->IsDirty(lState, file); }

base::Error fboBlockStateAdapter::ClearCacheInfo(lockState* lState, const path& file) {
  return blocks_->ClearCacheInfo(lState, file);
}

// fbm is borrowed for the call. The adapter holds no block manager of its own, so the caller has
// to supply the folder's one each time.
base::Error fboBlockStateAdapter::ClearRemovedFileCacheInfo(const base::Context& ctx, lockState* lState,
                                                            const path& file, folderBlockManager& fbm) {
  return blocks_->ClearRemovedFileCacheInfo(ctx, lState, file, fbm);
}

// Differs from UpdatePointers in more than its name: it moves a single pointer, takes no lockState
// and reports no error. oldPtr and newPtr have the same type, so swapping them would still
// compile.
void fboBlockStateAdapter::updatePointer(const kmdPtr& kmd, const BlockPointer& oldPtr, const BlockPointer& newPtr,
                                         bool shouldPrefetch) {
  blocks_->updatePointer(kmd, oldPtr, newPtr, shouldPrefetch);
}

base::Result<uint64_t> fboBlockStateAdapter::GetCleanEncodedBlocksSizeSum(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const std::vector<BlockPointer>& ptrs,
    const std::unordered_map<BlockPointer, bool>& ignoreRecoverableForRemovalErrors, const BranchName& branch) {
  return blocks_->GetCleanEncodedBlocksSizeSum(ctx, lState, kmd, ptrs, ignoreRecoverableForRemovalErrors, branch);
}

// For a caller that already has the file's top block; GetIndirectFileBlockInfos takes the path
// alone. topBlock is moved on, so it is empty here afterwards.
base::Result<std::vector<BlockInfo>> fboBlockStateAdapter::GetIndirectFileBlockInfosWithTopBlock(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file,
    std::shared_ptr<FileBlock> topBlock) {
  return blocks_->GetIndirectFileBlockInfosWithTopBlock(ctx, lState, kmd, file, std::move(topBlock));
}

// bps is a non-const reference, so what the callee records in it is seen by the caller and can be
// carried into ReadyNonLeafBlocksInCopy, which takes the same arguments. Each shared_ptr is moved
// once within one call, so the order in which the arguments are evaluated does not matter.
base::Result<std::vector<BlockInfo>> fboBlockStateAdapter::UndupChildrenInCopy(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file, blockPutState& bps,
    std::shared_ptr<DirtyBlockCache> dirtyBcache, std::shared_ptr<FileBlock> topBlock) {
  return blocks_->UndupChildrenInCopy(ctx, lState, kmd, file, bps, std::move(dirtyBcache), std::move(topBlock));
}

base::Result<std::vector<BlockInfo>> fboBlockStateAdapter::ReadyNonLeafBlocksInCopy(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const path& file, blockPutState& bps,
    std::shared_ptr<DirtyBlockCache> dirtyBcache, std::shared_ptr<FileBlock> topBlock) {
  return blocks_->ReadyNonLeafBlocksInCopy(ctx, lState, kmd, file, bps, std::move(dirtyBcache),
                                           std::move(topBlock));
}

base::Result<std::shared_ptr<DirBlock>> fboBlockStateAdapter::GetDirBlockForReading(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const BlockPointer& ptr,
    const BranchName& branch, const path& p) {
  return blocks_->GetDirBlockForReading(ctx, lState, kmd, ptr, branch, p);
}

base::Result<std::vector<BlockInfo>> fboBlockStateAdapter::GetIndirectFileBlockInfos(const base::Context& ctx,
                                                                                     lockState* lState,
                                                                                     const kmdPtr& kmd,
                                                                                     const path& file) {
  return blocks_->GetIndirectFileBlockInfos(ctx, lState, kmd, file);
}

// md is mutable at this point, while FinishSyncLocked and CleanupSyncState take a read-only
// revision. Nothing about the started sync is remembered here; the caller carries it between the
// calls.
base::Result<startedSync> fboBlockStateAdapter::StartSync(const base::Context& ctx, lockState* lState,
                                                          const std::shared_ptr<RootMetadata>& md, const path& file) {
  return blocks_->StartSync(ctx, lState, md, file);
}

// oldPath and newPath share a type, as do no other neighbours in this list, so their order is the
// one thing the compiler cannot check.
base::Result<bool> fboBlockStateAdapter::FinishSyncLocked(const base::Context& ctx, lockState* lState,
                                                          const path& oldPath, const path& newPath,
                                                          const std::shared_ptr<const ReadOnlyRootMetadata>& md,
                                                          fileSyncState& fs, folderBlockManager& fbm) {
  return blocks_->FinishSyncLocked(ctx, lState, oldPath, newPath, md, fs, fbm);
}

// err is an input, the failure that led to the cleanup, and not a place to report one. The call
// returns nothing, so the caller goes on with the error it already has.
void fboBlockStateAdapter::CleanupSyncState(const base::Context& ctx, lockState* lState,
                                            const std::shared_ptr<const ReadOnlyRootMetadata>& md, const path& file,
                                            const std::vector<BlockPointer>& blocksToRemove, fileSyncState& fs,
                                            const base::Error& err) {
  blocks_->CleanupSyncState(ctx, lState, md, file, blocksToRemove, fs, err);
}

base::Result<std::vector<NodeChange>> fboBlockStateAdapter::FastForwardAllNodes(const base::Context& ctx,
                                                                                lockState* lState,
                                                                                const ReadOnlyRootMetadata& md) {
  return blocks_->FastForwardAllNodes(ctx, lState, md);
}

dirCacheUndoFn fboBlockStateAdapter::AddDirEntryInCache(lockState* lState, const path& dir,
                                                        const std::string& newName, const DirEntry& newDe) {
  return blocks_->AddDirEntryInCache(lState, dir, newName, newDe);
}

dirCacheUndoFn fboBlockStateAdapter::RemoveDirEntryInCache(lockState* lState, const path& dir,
                                                           const std::string& oldName, const DirEntry& oldDe) {
  return blocks_->RemoveDirEntryInCache(lState, dir, oldName, oldDe);
}

// Unlike the add and remove calls above, this one can fail, so the undo function exists only if
// the result is ok. newDe comes before replacedDe; both are DirEntry, and swapping them would
// compile without a warning.
base::Result<dirCacheUndoFn> fboBlockStateAdapter::RenameDirEntryInCache(lockState* lState, const path& oldParent,
                                                                         const std::string& oldName,
                                                                         const path& newParent,
                                                                         const std::string& newName,
                                                                         const DirEntry& newDe,
                                                                         const DirEntry& replacedDe) {
  return blocks_->RenameDirEntryInCache(lState, oldParent, oldName, newParent, newName, newDe, replacedDe);
}

base::Result<preparedRename> fboBlockStateAdapter::PrepRename(const base::Context& ctx, lockState* lState,
                                                              const kmdPtr& kmd, const path& oldParent,
                                                              const std::string& oldName, const path& newParent,
                                                              const std::string& newName) {
  return blocks_->PrepRename(ctx, lState, kmd, oldParent, oldName, newParent, newName);
}

base::Result<fileData::DeepCopyResult> fboBlockStateAdapter::DeepCopyFile(const base::Context& ctx, lockState* lState,
                                                                          const kmdPtr& kmd, const path& file,
                                                                          std::shared_ptr<DirtyBlockCache> dirtyBcache,
                                                                          DataVer dver) {
  return blocks_->DeepCopyFile(ctx, lState, kmd, file, std::move(dirtyBcache), dver);
}

// Takes the same arguments as SearchForNodes but answers with paths keyed by BlockPointer. Callers
// should look pointers up with find, since operator[] would insert an empty path for an absent
// one.
base::Result<std::unordered_map<BlockPointer, path>> fboBlockStateAdapter::SearchForPaths(
    const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
    const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd, const BlockPointer& rootPtr) {
  return blocks_->SearchForPaths(ctx, std::move(cache), ptrs, newPtrs, kmd, rootPtr);
}

base::Result<std::vector<BlockInfo>> fboBlockStateAdapter::GetFileBlockInfosForRemoval(const base::Context& ctx,
                                                                                       lockState* lState,
                                                                                       const kmdPtr& kmd,
                                                                                       const path& file) {
  return blocks_->GetFileBlockInfosForRemoval(ctx, lState, kmd, file);
}

// Only an error is returned, so the paths can reach the caller only through chains, which is
// passed as a non-const reference. The logger is the caller's, not the one given to the
// folderBlockOps at construction.
base::Error fboBlockStateAdapter::populateChainPaths(const base::Context& ctx, logger::Logger& log, crChains& chains,
                                                     bool includeCreates) {
  return blocks_->populateChainPaths(ctx, log, chains, includeCreates);
}

// The engine's log, node cache, observers and other parts are read once, here. They must therefore
// be set up before this call, and replacing one in the engine later would not reach the block
// state.
std::shared_ptr<fboBlockStateAdapter> newFolderBlockState(Config& config, folderBranchOps& fbo) {
  std::shared_ptr<observerList> observers = fbo.observersPtr();
  folderBlockOpsParams params;
  // Only the address is kept, so config has to outlive the returned adapter and anything else that
  // shares its folderBlockOps.
  params.config = &config;
  params.log = fbo.log();
  params.folderBranch = fbo.folderBranch();
  // The lambda captures the shared observer list by value and not fbo. The list thus stays alive
  // as long as the callback does, and the callback itself never reaches back into the engine. A
  // null list would fail at the first local change, not here.
  params.localChange = [observers](const base::Context& ctx, const std::shared_ptr<Node>& node,
                                   const WriteRange& write) { observers->localChange(ctx, node, write); };
  params.forceSync = fbo.forceSync();
  params.nodeCache = fbo.nodeCache();
  params.journal = fbo.journalGetter();
  // params is moved because it is not needed again. The new folderBlockOps starts with the adapter
  // as its owner, though others may come to share it.
  return std::make_shared<fboBlockStateAdapter>(std::make_shared<folderBlockOps>(std::move(params)));
}

}  // namespace libtarn
