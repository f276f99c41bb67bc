// A recording fake of the engine's view of its block state: pointer updates
// move the node cache's nodes, directories and entries are scripted. Reads
// of directories and entries come from `dirs` (the root entry from
// `dirtyRoot` when set); file reads and writes are recorded and answered
// from `calls`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/fbo_block_state.h"
#include "libtarn/folder/observer_list.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Each override first records its call in `calls`. Where the method can return an error, one
// coming from the recorder ends it before any scripted state is read or changed, so a test can
// fail a chosen step and find the rest untouched. Void and plain-value overrides drop that error
// and carry on. Edits to `dirs` go through EditDir, which swaps blocks instead of changing them.
class FakeBlockState : public fboBlockState {
 public:
  // The methods that move pointers or resolve nodes use the cache without a null check, so a test
  // that reaches them must pass a real one.
  explicit FakeBlockState(std::shared_ptr<NodeCache> cache) : cache_(std::move(cache)) {}

  base::Error UpdatePointers(const kmdPtr&, lockState*, const op& o, bool shouldPrefetch,
                             const std::function<base::Error()>& afterUpdateFn) override {
    TARN_RETURN_IF_ERROR(calls.Record("UpdatePointers", o.String() + (shouldPrefetch ? " prefetch" : "")));
    // Nodes move from the old reference to the new pointer before `afterUpdateFn` runs, so the
    // callback already sees the updated paths. When the recorder fails the call, neither happens.
    for (const blockUpdate& u : o.allUpdates()) cache_->UpdatePointer(u.Unref.Ref(), u.Ref);
    return afterUpdateFn ? afterUpdateFn() : base::Error();
  }
  base::Result<std::shared_ptr<DirBlock>> GetDir(const base::Context&, lockState*, const kmdPtr&, const path& dir,
                                                 blockReqType rtype) override {
    // The " write" suffix is the one trace of the request type: reads and writes get the same
    // shared block.
    TARN_RETURN_IF_ERROR(calls.Record("GetDir", dir.String() + (rtype == blockWrite ? " write" : "")));
    return Dir(dir.tailPointer());
  }
  base::Result<DirEntry> GetDirtyEntry(const base::Context&, lockState*, const kmdPtr&, const path& file) override {
    return calls.Answer<DirEntry>("GetDirtyEntry", file.String());
  }
  // Scripted and recorded as GetDirtyEntry of the child's path.
  base::Result<DirEntry> GetDirtyChildEntry(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                            const path& dir, const std::string& name) override {
    return GetDirtyEntry(ctx, lState, kmd, dir.ChildPathNoPtr(name));
  }
  base::Result<std::shared_ptr<Node>> UpdateCachedEntryAttributes(const base::Context&, lockState*, const kmdPtr&,
                                                                  const path& dir, const setAttrOp& o) override {
    return calls.Answer<std::shared_ptr<Node>>("UpdateCachedEntryAttributes", dir.String() + " " + o.Name);
  }
  // Answers with the scripted nodes, in the cache it was given.
  base::Result<nodeSearch> SearchForNodes(const base::Context&, std::shared_ptr<NodeCache> cache,
                                          const std::vector<BlockPointer>&, const std::unordered_set<BlockPointer>&,
                                          const kmdPtr&, const BlockPointer&) override {
    TARN_ASSIGN_OR_RETURN(nodeMap nodes, calls.Answer<nodeMap>("SearchForNodes"));
    return nodeSearch{std::move(nodes), std::move(cache)};
  }
  // The background flusher reads these on its own thread.
  overallBlockState GetState(lockState*) override {
    (void)calls.Record("GetState");
    // The hook is taken out under the lock but run after it is released, because it may call
    // SetDirty or BeforeNextState, which lock the same non-recursive mutex. The answer is read
    // under a second lock, so what the hook sets shows up in this very call.
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      hook = std::exchange(beforeNextState_, nullptr);
    }
    if (hook) hook();
    std::lock_guard lock(mu_);
    return dirty ? dirtyState : cleanState;
  }
  std::vector<BlockRef> GetDirtyFileBlockRefs(lockState*) override {
    (void)calls.Record("GetDirtyFileBlockRefs");
    std::vector<BlockRef> files;
    {
      std::lock_guard lock(mu_);
      // Queued answers go first, one per query, and an empty list in the queue still counts as an
      // answer. With {{a}, {}} queued and `dirtyFiles` holding b, successive queries give a,
      // nothing, b, b.
      if (dirtyFileAnswers.empty()) {
        files = dirtyFiles;
      } else {
        files = dirtyFileAnswers.front();
        dirtyFileAnswers.erase(dirtyFileAnswers.begin());
      }
    }
    // The call was recorded before `mu_` was taken above. A waiter that checked the count too
    // early has therefore released the mutex inside its wait by now, and this wake-up reaches it.
    cv_.notify_all();
    return files;
  }
  std::vector<BlockRef> GetDirtyDirBlockRefs(lockState*) override {
    (void)calls.Record("GetDirtyDirBlockRefs");
    std::lock_guard lock(mu_);
    return dirtyDirs;
  }
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context&, lockState*, const kmdPtr&,
                                                                const BlockPointer& ptr, const BranchName&,
                                                                const path&) override {
    TARN_RETURN_IF_ERROR(calls.Record("GetDirBlockForReading"));
    auto it = dirs.find(ptr);
    // An unlisted pointer is an error for directories, while the file block lookups below treat it
    // as a file without indirect blocks.
    if (it == dirs.end()) return base::NewError("no such directory block");
    return it->second;
  }
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context&, lockState*, const kmdPtr&,
                                                                 const path& file) override {
    TARN_RETURN_IF_ERROR(calls.Record("GetIndirectFileBlockInfos"));
    auto it = fileBlocks.find(file.tailPointer());
    // Most files in a test need no entry in `fileBlocks`: a missing one gives success with an
    // empty list.
    if (it == fileBlocks.end()) return std::vector<BlockInfo>{};
    return it->second;
  }

  // Runs `fn` once, inside the next GetState, before the answer.
  void BeforeNextState(std::function<void()> fn) {
    // There is one slot, so a second hook set before the next GetState replaces the first.
    std::lock_guard lock(mu_);
    beforeNextState_ = std::move(fn);
  }
  // What the flusher sees, set while it runs.
  void SetDirty(bool isDirty, std::vector<BlockRef> files) {
    // Flag and list change under one lock, and the new list replaces the old one. Answers still
    // queued in `dirtyFileAnswers` keep their precedence over it.
    std::lock_guard lock(mu_);
    dirty = isDirty;
    dirtyFiles = std::move(files);
  }
  // Waits until the dirty files were asked for `n` times in all.
  bool WaitForDirtyFileQueries(size_t n) {
    std::unique_lock lock(mu_);
    // The count covers queries made before this call too: after two queries, passing 2 returns
    // true at once and passing 3 waits for one more. The result is false when 30 seconds go by
    // first, which keeps a stuck flusher from hanging the test.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return calls.Count("GetDirtyFileBlockRefs") >= n; });
  }

  base::Result<std::shared_ptr<DirBlock>> GetDirtyDir(const base::Context&, lockState*, const kmdPtr&,
                                                      const path& dir, blockReqType rtype) override {
    // Reads the same `dirs` as GetDir but is recorded under its own name, so a test can tell which
    // of the two the engine used.
    TARN_RETURN_IF_ERROR(calls.Record("GetDirtyDir", dir.String() + (rtype == blockWrite ? " write" : "")));
    auto it = dirs.find(dir.tailPointer());
    if (it == dirs.end()) return base::NewError("no such directory block");
    return it->second;
  }
  // The clearing calls only leave a record. Scripted directories and dirty lists stay as they are,
  // so a later read gives the same answer as before.
  void ClearCachedDirEntry(lockState*, const path& dir) override {
    (void)calls.Record("ClearCachedDirEntry", dir.String());
  }
  bool ClearCachedRef(lockState*, const BlockRef& ref) override {
    (void)calls.Record("ClearCachedRef", ref.ID.String());
    return true;
  }
  bool IsDirty(lockState*, const path& file) override {
    (void)calls.Record("IsDirty", file.String());
    // `syncedFiles` is checked first and wins for a reference in both lists. That lets a file show
    // up in the dirty list and yet prove clean when asked about singly. A file in neither list is
    // clean, whatever the `dirty` flag says.
    for (const BlockRef& ref : syncedFiles) {
      if (ref == file.tailRef()) return false;
    }
    for (const BlockRef& ref : dirtyFiles) {
      if (ref == file.tailRef()) return true;
    }
    return false;
  }
  base::Error ClearCacheInfo(lockState*, const path& file) override {
    return calls.Record("ClearCacheInfo", file.String());
  }
  base::Error ClearRemovedFileCacheInfo(const base::Context&, lockState*, const path& file,
                                        folderBlockManager&) override {
    return calls.Record("ClearRemovedFileCacheInfo", file.String());
  }
  void updatePointer(const kmdPtr&, const BlockPointer& oldPtr, const BlockPointer& newPtr, bool) override {
    (void)calls.Record("updatePointer");
    // The move happens even if the recorder was scripted to fail, since this method has no way to
    // return an error.
    cache_->UpdatePointer(oldPtr.Ref(), newPtr);
  }

  base::Result<std::map<std::string, EntryInfo>> GetDirtyDirChildren(const base::Context&, lockState*,
                                                                     const kmdPtr&, const Node& dirNode) override {
    const path dir = cache_->PathFromNode(dirNode);
    TARN_RETURN_IF_ERROR(calls.Record("GetDirtyDirChildren", dir.String()));
    // The hook runs before the block is looked up, so it can replace the directory's block and
    // have this listing show the new one. The path was taken earlier, so a pointer the hook moves
    // is not followed.
    if (beforeListing) beforeListing();
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> block, Dir(dir.tailPointer()));
    std::map<std::string, EntryInfo> children;
    // Hidden entries are dropped here only; Lookup does not filter, so a hidden name can still be
    // found by asking for it.
    for (const auto& [name, de] : block->Children) {
      if (!isHiddenEntry(name)) children.emplace(name, de);
    }
    return children;
  }
  base::Result<lookedUpChild> Lookup(const base::Context&, lockState*, const kmdPtr&,
                                     const std::shared_ptr<Node>& dir, const std::string& name) override {
    TARN_RETURN_IF_ERROR(calls.Record("Lookup", name));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> block, Dir(cache_->PathFromNode(*dir).tailPointer()));
    auto it = block->Children.find(name);
    if (it == block->Children.end()) return NoSuchNameError(name);
    lookedUpChild out{nullptr, it->second};
    // A symlink is answered with its entry and a null node. Other types get their node from the
    // cache, with `dir` as the parent.
    if (it->second.Type == EntryType::Sym) return out;
    TARN_ASSIGN_OR_RETURN(out.node, cache_->GetOrCreate(it->second, name, dir));
    return out;
  }
  base::Result<DirEntry> GetDirtyEntryEvenIfDeleted(const base::Context&, lockState*, const kmdPtr&,
                                                    const Node& node) override {
    const path file = cache_->PathFromNode(node);
    TARN_RETURN_IF_ERROR(calls.Record("GetDirtyEntryEvenIfDeleted", file.String()));
    // The entry is found through the parent's scripted block by the node's last name, so a test
    // that wants an answer must keep the entry there. Otherwise the result is NoSuchNameError.
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> parent, Dir(file.parentPath().tailPointer()));
    auto it = parent->Children.find(file.tailName());
    if (it == parent->Children.end()) return NoSuchNameError(file.tailName());
    return it->second;
  }
  DirEntry UpdateDirtyEntry(const base::Context&, lockState*, const DirEntry& de) override {
    (void)calls.Record("UpdateDirtyEntry", de.String());
    // A set `dirtyRoot` replaces whichever entry was passed in, so tests set it when the root is
    // the entry being asked about.
    return dirtyRoot ? *dirtyRoot : de;
  }
  base::Result<int64_t> Read(const base::Context&, lockState*, const kmdPtr&, const Node& file,
                             std::span<uint8_t> dest, int64_t off) override {
    // The record holds name, buffer size and offset: 10 bytes wanted at offset 5 of f gives "f 10
    // 5". The scripted count is returned, and `dest` is not filled.
    return calls.Answer<int64_t>("Read", base::Format("%s %d %d", file.GetBasename(), dest.size(), off));
  }
  base::Error Write(const base::Context&, lockState*, const kmdPtr&, const std::shared_ptr<Node>& file,
                    std::span<const uint8_t> data, int64_t off, const std::function<void()>& markDirty) override {
    // Only the length and offset of the data are recorded, not its bytes.
    return changed(calls.Record("Write", base::Format("%s %d %d", file->GetBasename(), data.size(), off)), markDirty);
  }
  base::Error Truncate(const base::Context&, lockState*, const kmdPtr&, const std::shared_ptr<Node>& file,
                       uint64_t size, const std::function<void()>& markDirty) override {
    return changed(calls.Record("Truncate", base::Format("%s %d", file->GetBasename(), size)), markDirty);
  }
  // A recorded change that succeeds leaves its file dirty.
  static base::Error changed(base::Error err, const std::function<void()>& markDirty) {
    // `markDirty` runs only after success, so a scripted failure leaves the caller's dirty state
    // alone. An empty callback is allowed.
    if (!err && markDirty) markDirty();
    return err;
  }
  dirCacheUndoFn SetAttrInDirEntryInCache(lockState*, const path& p, const DirEntry& newDe,
                                          attrChange attr) override {
    (void)calls.Record("SetAttrInDirEntryInCache", base::Format("%s %s", p.String(), String(attr)));
    // The new entry is kept for the test to inspect. The undo only records "UndoSetAttr" and
    // leaves this field as set; it holds `this`, so the fake must outlive it.
    lastCachedEntry = newDe;
    return [this](lockState*) { (void)calls.Record("UndoSetAttr"); };
  }
  void UpdateCachedEntryAttributesOnRemovedFile(lockState*, const setAttrOp& o, const DirEntry& de) override {
    (void)calls.Record("UpdateCachedEntryAttributesOnRemovedFile", o.Name);
    lastCachedEntry = de;
  }

  // Looks up without inserting, and hands out the block itself rather than a copy. A caller that
  // keeps it does not see later AddDirEntryInCache or similar edits, because those put a different
  // block in the map.
  base::Result<std::shared_ptr<DirBlock>> Dir(const BlockPointer& ptr) {
    auto it = dirs.find(ptr);
    if (it == dirs.end()) return base::NewError("no such directory block");
    return it->second;
  }

  // Update preparation.
  base::Result<uint64_t> GetCleanEncodedBlocksSizeSum(const base::Context&, lockState*, const kmdPtr&,
                                                      const std::vector<BlockPointer>& ptrs,
                                                      const std::unordered_map<BlockPointer, bool>& ignore,
                                                      const BranchName&) override {
    TARN_RETURN_IF_ERROR(calls.Record("GetCleanEncodedBlocksSizeSum",
                                      base::Format("%d ptrs, %d ignorable", ptrs.size(), ignore.size())));
    uint64_t sum = 0;
    for (const BlockPointer& p : ptrs) {
      // A listed size counts even for an ignorable block; ignoring matters only when the size is
      // unknown. With sizes {A: 10}, ignore {A, B} and `otherSize` 5, the pointers A, B, C sum to
      // 10 + 0 + 5 = 15. Without `otherSize`, C would be an error. The bool values in `ignore` are
      // not read, and a pointer passed twice is counted twice.
      auto it = sizes.find(p);
      if (it != sizes.end()) {
        sum += it->second;
      } else if (ignore.contains(p)) {
        continue;
      } else if (otherSize) {
        sum += *otherSize;
      } else {
        return base::NewError("no size for block " + p.String());
      }
    }
    return sum;
  }
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfosWithTopBlock(const base::Context&, lockState*,
                                                                             const kmdPtr&, const path& file,
                                                                             std::shared_ptr<FileBlock>) override {
    TARN_RETURN_IF_ERROR(calls.Record("GetIndirectFileBlockInfosWithTopBlock", file.String()));
    // An unlisted name yields an empty list, not an error. Files with the same last name in
    // different directories share one entry.
    return fileInfos[file.tailName()];
  }
  base::Result<std::vector<BlockInfo>> UndupChildrenInCopy(const base::Context&, lockState*, const kmdPtr&,
                                                           const path& file, blockPutState& bps,
                                                           std::shared_ptr<DirtyBlockCache>,
                                                           std::shared_ptr<FileBlock>) override {
    TARN_RETURN_IF_ERROR(calls.Record("UndupChildrenInCopy", file.String()));
    return readyCopy(file, bps);
  }
  base::Result<std::vector<BlockInfo>> ReadyNonLeafBlocksInCopy(const base::Context&, lockState*, const kmdPtr&,
                                                                const path& file, blockPutState& bps,
                                                                std::shared_ptr<DirtyBlockCache>,
                                                                std::shared_ptr<FileBlock>) override {
    TARN_RETURN_IF_ERROR(calls.Record("ReadyNonLeafBlocksInCopy", file.String()));
    // Same script as UndupChildrenInCopy: both add the file's `copied` infos to the put state, and
    // just the recorded name differs.
    return readyCopy(file, bps);
  }
  // Answers with the scripted start and, as the block layer does, adds the
  // file's sync op to `md`; a scripted error comes with an empty sync state.
  base::Result<startedSync> StartSync(const base::Context&, lockState*, const std::shared_ptr<RootMetadata>& md,
                                      const path& file) override {
    base::Result<startedSync> started = calls.Answer<startedSync>("StartSync", file.String());
    // The result carries a value and the error together, so the caller still has a sync state to
    // clean up. `md` gets no op on this path.
    if (!started.ok()) return {startedSync{.syncState = std::make_shared<fileSyncState>()}, started.error()};
    // A script may leave the state out; filling it in lets callers dereference it without a check.
    if (!started->syncState) started->syncState = std::make_shared<fileSyncState>();
    base::Result<std::shared_ptr<syncOp>> o = newSyncOp(file.tailPointer());
    if (!o.ok()) return o.error();
    (*o)->setFinalPath(file);
    md->AddOp(*o);
    return started;
  }
  base::Result<bool> FinishSyncLocked(const base::Context&, lockState*, const path& oldPath, const path& newPath,
                                      const std::shared_ptr<const ReadOnlyRootMetadata>&, fileSyncState&,
                                      folderBlockManager&) override {
    return calls.Answer<bool>("FinishSyncLocked", oldPath.String() + " " + newPath.String());
  }
  // Recorded as path, number of blocks to remove, and the error's message or "ok", so a test can
  // tell a cleanup after failure from one after success.
  void CleanupSyncState(const base::Context&, lockState*, const std::shared_ptr<const ReadOnlyRootMetadata>&,
                        const path& file, const std::vector<BlockPointer>& blocksToRemove, fileSyncState&,
                        const base::Error& err) override {
    (void)calls.Record("CleanupSyncState", base::Format("%s %d %s", file.String(), blocksToRemove.size(),
                                                        err ? err.Message() : std::string("ok")));
  }

  // Answers with `fastForwardChanges`.
  base::Result<std::vector<NodeChange>> FastForwardAllNodes(const base::Context&, lockState*,
                                                            const ReadOnlyRootMetadata& md) override {
    TARN_RETURN_IF_ERROR(calls.Record("FastForwardAllNodes", base::Format("%d", md->Revision())));
    return fastForwardChanges;
  }

  // Directory operations edit a copy of the scripted directory; the undo
  // puts the old block back.
  dirCacheUndoFn AddDirEntryInCache(lockState*, const path& dir, const std::string& newName,
                                    const DirEntry& newDe) override {
    (void)calls.Record("AddDirEntryInCache", dir.String() + " " + newName);
    // Adding a name that already exists overwrites its entry, and the undo brings the former entry
    // back with the old block.
    return EditDir(dir.tailPointer(), [&](DirBlock& b) { b.Children[newName] = newDe; });
  }
  dirCacheUndoFn RemoveDirEntryInCache(lockState*, const path& dir, const std::string& oldName,
                                       const DirEntry&) override {
    (void)calls.Record("RemoveDirEntryInCache", dir.String() + " " + oldName);
    return EditDir(dir.tailPointer(), [&](DirBlock& b) { b.Children.erase(oldName); });
  }
  base::Result<dirCacheUndoFn> RenameDirEntryInCache(lockState*, const path& oldParent, const std::string& oldName,
                                                     const path& newParent, const std::string& newName,
                                                     const DirEntry& newDe, const DirEntry&) override {
    TARN_RETURN_IF_ERROR(calls.Record("RenameDirEntryInCache", oldName + " " + newName));
    // Removal comes first, so in a rename within one directory the second edit starts from a block
    // that already lacks the old name.
    dirCacheUndoFn undoRm = EditDir(oldParent.tailPointer(), [&](DirBlock& b) { b.Children.erase(oldName); });
    dirCacheUndoFn undoAdd = EditDir(newParent.tailPointer(), [&](DirBlock& b) { b.Children[newName] = newDe; });
    return dirCacheUndoFn([undoRm, undoAdd](lockState* l) {
      // The undos must run in reverse, as each restores a whole block. Renaming a to b in one
      // directory takes it through {a}, {} and {b}; undoing the add gives {} and undoing the
      // removal gives {a}. The other way round would end at {} and lose the entry.
      undoAdd(l);
      undoRm(l);
    });
  }
  // Only prepares: it checks both directories and the old name and builds the op, but edits
  // nothing. The change itself is left to RenameDirEntryInCache.
  base::Result<preparedRename> PrepRename(const base::Context&, lockState*, const kmdPtr&, const path& oldParent,
                                          const std::string& oldName, const path& newParent,
                                          const std::string& newName) override {
    TARN_RETURN_IF_ERROR(calls.Record("PrepRename", oldName + " " + newName));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> oldDir, Dir(oldParent.tailPointer()));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> newDir, Dir(newParent.tailPointer()));
    auto it = oldDir->Children.find(oldName);
    if (it == oldDir->Children.end()) return NoSuchNameError(oldName);
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<renameOp> o,
                          newRenameOp(oldName, oldParent.tailPointer(), newName, newParent.tailPointer(),
                                      it->second, it->second.Type));
    std::optional<DirEntry> replaced;
    // Holds the entry the rename would overwrite, and stays empty when the new name is free.
    if (auto r = newDir->Children.find(newName); r != newDir->Children.end()) replaced = r->second;
    return preparedRename{it->second, replaced, o};
  }
  base::Result<fileData::DeepCopyResult> DeepCopyFile(const base::Context&, lockState*, const kmdPtr&,
                                                      const path& file, std::shared_ptr<DirtyBlockCache>,
                                                      DataVer) override {
    return calls.Answer<fileData::DeepCopyResult>("DeepCopyFile", file.String());
  }

  // Edit history: scripted through `calls`.
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context&, std::shared_ptr<NodeCache>, const std::vector<BlockPointer>&,
      const std::unordered_set<BlockPointer>&, const kmdPtr&, const BlockPointer&) override {
    return calls.Answer<std::unordered_map<BlockPointer, path>>("SearchForPaths");
  }

  // Removals: the file's blocks as listed in `fileBlocks`.
  base::Result<std::vector<BlockInfo>> GetFileBlockInfosForRemoval(const base::Context&, lockState*, const kmdPtr&,
                                                                   const path& file) override {
    TARN_RETURN_IF_ERROR(calls.Record("GetFileBlockInfosForRemoval"));
    // Shares `fileBlocks` with GetIndirectFileBlockInfos, so one listing serves both a file's
    // reads and its removal.
    auto it = fileBlocks.find(file.tailPointer());
    if (it == fileBlocks.end()) return std::vector<BlockInfo>{};
    return it->second;
  }
  // Paths of op chains: recorded, nothing filled in.
  base::Error populateChainPaths(const base::Context&, logger::Logger&, crChains&, bool) override {
    return calls.Record("populateChainPaths");
  }

  // Directory blocks by pointer.
  std::unordered_map<BlockPointer, std::shared_ptr<DirBlock>> dirs;
  // The indirect blocks of files, by the file's pointer.
  std::unordered_map<BlockPointer, std::vector<BlockInfo>> fileBlocks;
  // What GetState and the dirty-reference lists report; SetDirty while an
  // engine's flusher runs.
  bool dirty = false;
  // Also consulted by IsDirty, which compares references and ignores the queued answers.
  std::vector<BlockRef> dirtyFiles;
  std::vector<BlockRef> dirtyDirs;
  std::vector<NodeChange> fastForwardChanges;
  // Answers to the dirty-file queries, one each, before `dirtyFiles`.
  std::vector<std::vector<BlockRef>> dirtyFileAnswers;
  // Listed dirty, yet IsDirty finds them clean.
  std::vector<BlockRef> syncedFiles;
  // Encoded sizes of clean blocks; one not listed has `otherSize`, or none.
  std::unordered_map<BlockPointer, uint64_t> sizes;
  // Left unset, a size request for a block neither listed nor ignorable fails, which exposes
  // pointers the test did not expect.
  std::optional<uint64_t> otherSize;
  // The infos of a file's indirect blocks, by its name (a batch's file
  // paths end in a name without a pointer).
  std::unordered_map<std::string, std::vector<BlockInfo>> fileInfos;
  // What a copy readies, by the file's name; every info is readied into the
  // put state and returned.
  std::unordered_map<std::string, std::vector<BlockInfo>> copied;
  // Holds both the log of calls and the scripted answers, so a test sets up answers here before
  // running the engine and checks the calls afterwards.
  CallRecorder calls;
  // The root entry with unsynced changes, when there are some.
  std::optional<DirEntry> dirtyRoot;
  // Runs inside each listing, before the answer.
  std::function<void()> beforeListing;
  // The entry the last attribute change left in the cache.
  std::optional<DirEntry> lastCachedEntry;

 private:
  std::vector<BlockInfo> readyCopy(const path& file, blockPutState& bps) {
    // Copies the list, and a name without a script gives an empty one, leaving the put state
    // unchanged. Each info is added with null or empty values for everything else, so no block
    // contents are available from it.
    std::vector<BlockInfo> infos = copied[file.tailName()];
    for (const BlockInfo& info : infos) bps.addNewBlock(info, nullptr, {}, nullptr);
    return infos;
  }

  // Edits a copy and swaps it in, so the old block stays intact both for the undo and for callers
  // that already hold it. A pointer not yet in `dirs` starts from an empty directory.
  dirCacheUndoFn EditDir(const BlockPointer& ptr, const std::function<void(DirBlock&)>& edit) {
    std::shared_ptr<DirBlock> old = dirs[ptr];
    auto copy = old ? std::make_shared<DirBlock>(*old) : std::make_shared<DirBlock>();
    edit(*copy);
    dirs[ptr] = copy;
    // Restores the whole former block, which also discards edits made to this directory since, so
    // undos must run newest first. `ptr` is captured by value and need not outlive the call.
    return [this, ptr, old](lockState*) { dirs[ptr] = old; };
  }

  std::shared_ptr<NodeCache> cache_;
  // Guards the hook and the dirty state shared with the flusher's thread. The directory, size and
  // file maps are used without it, so set them up before other threads read them.
  std::mutex mu_;
  std::condition_variable cv_;
  // Empty when no hook is pending; GetState empties it as it takes the hook.
  std::function<void()> beforeNextState_;
};

}  // namespace libtarn::testing
