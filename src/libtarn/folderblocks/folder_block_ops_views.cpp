// Views of a folder's directories and entries with the cached, unsynced
// directory changes applied; lookups and rename preparation built on them.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/util/data_version.h"
#include "logger/logger.h"

namespace libtarn {

// Works out how a folder's directories and entries look now by laying the unsynced records in
// deCache_ over the stored directory blocks. Records are found by block reference: a directory's
// record holds its added, symlinked and removed names, while a child's record holds its newer
// entry or just newer times. One path merges a whole directory into a block, another resolves a
// single name, and the two have to agree on that name. Methods ending in Locked need blockLock_
// held already; the others take it shared or run their body through readReplayed, whose Locked
// calls depend on it being held there.
bool isHiddenEntry(const std::string& name) { return name == ".tarn_git"; }

namespace {

// `name`'s entry in the view updateWithDirtyEntriesLocked makes of the
// directory `dir` with stored block `block`, worked out for that name alone
// so that a lookup costs the same however many unsynced entries the
// directory holds; none when the view has no such name. `update` is the
// cached update of a stored entry.
template <typename Update>
base::Result<std::optional<DirEntry>> dirtyChild(const std::unordered_map<BlockRef, deCacheEntry>& deCache,
                                                 const path& dir, const DirBlock& block, const std::string& name,
                                                 const Update& update) {
  // The lookup result is used again below: a removal and a cached update both apply only to a name
  // that the stored block itself holds.
  auto stored = block.Children.find(name);
  std::optional<DirEntry> out;
  if (stored != block.Children.end()) out = stored->second;
  const deCacheEntry* entry = nullptr;
  if (auto it = deCache.find(dir.tailRef()); it != deCache.end()) entry = &it->second;
  bool changedHere = false;
  if (entry && entry->adds) {
    // An added name maps to a pointer, not to an entry; the entry is in the record deCache_ keeps
    // under that pointer's reference. A missing record is an error, not an absent name, so broken
    // bookkeeping does not pass for a file that was never there.
    if (auto add = entry->adds->find(name); add != entry->adds->end()) {
      auto child = deCache.find(add->second.Ref());
      if (child == deCache.end()) {
        return base::NewError(base::Format("No cached dir entry found for new entry %s in dir %s (%v)", name,
                                           dir.String(), dir.tailPointer().String()));
      }
      out = child->second.dirEntry;
      changedHere = true;
    }
  }
  // Symlinks have their whole entry in the parent's record, so no second lookup follows. They are
  // tried after the adds and win if a name is in both, the same order in which
  // updateWithDirtyEntriesLocked writes them.
  if (entry && entry->addedSyms) {
    if (auto sym = entry->addedSyms->find(name); sym != entry->addedSyms->end()) {
      out = sym->second;
      changedHere = true;
    }
  }
  // With "x" in both adds and dels but not in the stored block, the added entry stays, because
  // there is no stored "x" to remove. Any change to this rule has to be made in
  // updateWithDirtyEntriesLocked as well.
  if (entry && entry->dels && entry->dels->contains(name)) {
    changedHere = true;
    if (stored != block.Children.end()) out.reset();
  }
  // Only a stored entry untouched by the directory's own record still needs its cached update; an
  // added one was already read from deCache_ above.
  if (!changedHere && stored != block.Children.end()) {
    updatedEntry u = update(stored->second);
    if (u.changed) out = std::move(u.entry);
  }
  return out;
}

// The entry of the unlinked node at `file`, with its cached update; none
// when the node is not cached or not unlinked.
template <typename Update>
std::optional<DirEntry> unlinkedEntry(NodeCache* nodeCache, const path& file, const Update& update) {
  if (nodeCache == nullptr) return std::nullopt;
  std::shared_ptr<Node> n = nodeCache->Get(file.tailRef());
  // A node that is still linked gives none, so its entry has to come from its parent directory,
  // where the name and pointer can be checked.
  if (!n || !nodeCache->IsUnlinked(*n)) return std::nullopt;
  // The changed flag is ignored here: when nothing newer is cached, the update hands back the
  // entry it was given, which is then the right answer.
  return update(nodeCache->UnlinkedDirEntry(*n)).entry;
}

}  // namespace

// Returns the entry that should stand in for `de`, or none when the cache has nothing newer. None
// lets callers skip copying an entry, or a whole block, that did not change.
std::optional<DirEntry> folderBlockOps::cachedEntryUpdateLocked(lockState* lState, const DirEntry& de) const {
  blockLock_.AssertAnyLocked(lState);
  auto it = deCache_.find(de.Ref());
  if (it == deCache_.end()) return std::nullopt;
  const DirEntry& cached = it->second.dirEntry;
  // An initialized cached entry replaces `de` completely, so nothing from the stored entry is
  // carried over in that case.
  if (cached.IsInitialized()) return cached;
  // A directory-only record carries at most its times.
  if (cached.Mtime == 0 && cached.Ctime == 0) return std::nullopt;
  DirEntry out = de;
  // Each time is taken over on its own. With `de` at Mtime 10 and Ctime 20 and a record of Mtime
  // 50 and Ctime 0, the result has Mtime 50 and Ctime 20, and all other fields stay those of `de`.
  if (cached.Mtime > 0) out.Mtime = cached.Mtime;
  if (cached.Ctime > 0) out.Ctime = cached.Ctime;
  return out;
}

updatedEntry folderBlockOps::updateDirtyEntryFromCacheLocked(const base::Context&, lockState* lState,
                                                             const DirEntry& de) {
  std::optional<DirEntry> updated = cachedEntryUpdateLocked(lState, de);
  if (!updated) return {false, de};
  return {true, std::move(*updated)};
}

DirEntry folderBlockOps::UpdateDirtyEntry(const base::Context& ctx, lockState* lState, const DirEntry& de) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return updateDirtyEntryFromCacheLocked(ctx, lState, de).entry;
}

// `owned` says that the caller holds the only use of `block` and lets it be changed. Without it
// the block is left untouched and copied at the first write, so the result may be the very block
// passed in and must then be treated as read-only.
base::Result<std::shared_ptr<DirBlock>> folderBlockOps::updateWithDirtyEntriesLocked(
    const base::Context& ctx, lockState* lState, const path& dir, std::shared_ptr<DirBlock> block, bool owned) {
  blockLock_.AssertAnyLocked(lState);
  if (deCache_.empty()) return block;
  const deCacheEntry* entry = nullptr;
  if (auto it = deCache_.find(dir.tailRef()); it != deCache_.end()) entry = &it->second;

  // A sync's copy of a large directory is patched in place: a second copy
  // of it was most of the time the sync held the writer lock.
  std::shared_ptr<DirBlock> copy = owned ? block : nullptr;
  auto writable = [&]() -> DirBlock& {
    if (!copy) copy = block->DeepCopy();
    return *copy;
  };
  // The removals are of stored entries, decided before anything is added.
  std::vector<const std::string*> removed;
  if (entry && entry->dels) {
    for (const auto& [name, unused] : *entry->dels) {
      // Testing after the adds would go wrong for an owned block, which is also the one being
      // written: a new name "x" found in both adds and dels would by then look stored and be
      // erased.
      if (block->Children.contains(name)) removed.push_back(&name);
    }
  }
  if (entry && entry->adds) {
    for (const auto& [name, ptr] : *entry->adds) {
      auto child = deCache_.find(ptr.Ref());
      if (child == deCache_.end()) {
        // An owned block may already hold some of the added entries when this error is returned,
        // so it should not be used as a view afterwards.
        return base::NewError(base::Format("No cached dir entry found for new entry %s in dir %s (%v)", name,
                                           dir.String(), dir.tailPointer().String()));
      }
      writable().Children[name] = child->second.dirEntry;
    }
  }
  if (entry && entry->addedSyms) {
    for (const auto& [name, de] : *entry->addedSyms) writable().Children[name] = de;
  }
  // The pointers lead to keys inside the record's dels, which stay in place because nothing here
  // changes deCache_.
  for (const std::string* name : removed) writable().Children.erase(*name);
  // An owned block now also contains the added names, so the loop below meets them; a copied
  // block's original does not. Skipping these names gives the same view in both cases, and keeps a
  // removed name from being put back into the copy.
  auto renamedHere = [&](const std::string& name) {
    return entry && ((entry->adds && entry->adds->contains(name)) ||
                     (entry->addedSyms && entry->addedSyms->contains(name)) ||
                     (entry->dels && entry->dels->contains(name)));
  };
  // Unchanged entries are not copied: most of a large directory's are.
  for (const auto& [name, de] : block->Children) {
    if (renamedHere(name)) continue;
    std::optional<DirEntry> updated = cachedEntryUpdateLocked(lState, de);
    // The name is already a key of the block written to, so this assigns and never inserts. That
    // matters for an owned block, which is being iterated at the same time: an insertion could
    // rehash it and invalidate the loop.
    if (updated) writable().Children[name] = std::move(*updated);
  }
  return copy ? copy : block;
}

base::Result<std::shared_ptr<DirBlock>> folderBlockOps::getDirtyDirLocked(const base::Context& ctx,
                                                                          lockState* lState, const kmdPtr& kmd,
                                                                          const path& dir, blockReqType rtype) {
  blockLock_.AssertAnyLocked(lState);
  bool copied = false;
  // `copied` comes back true when the block is a private copy, and is passed on as `owned` to
  // allow patching in place. A wrong true here would write unsynced changes into a shared block.
  base::Result<std::shared_ptr<DirBlock>> block = getDirLocked(ctx, lState, kmd, dir, rtype, &copied);
  if (!block.ok()) return block.error();
  return updateWithDirtyEntriesLocked(ctx, lState, dir, std::move(*block), copied);
}

base::Result<std::shared_ptr<DirBlock>> folderBlockOps::GetDirtyDir(const base::Context& ctx, lockState* lState,
                                                                    const kmdPtr& kmd, const path& dir,
                                                                    blockReqType rtype) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return getDirtyDirLocked(ctx, lState, kmd, dir, rtype);
}

// `dirPath` is an output: on success it is the path whose pointer the block was read with, so
// callers can build child paths that match the returned entries.
base::Result<std::shared_ptr<DirBlock>> folderBlockOps::getDirtyDirOfNodeLocked(const base::Context& ctx,
                                                                                lockState* lState, const kmdPtr& kmd,
                                                                                const Node& dir, path& dirPath) {
  blockLock_.AssertAnyLocked(lState);
  for (;;) {
    TARN_ASSIGN_OR_RETURN(dirPath, pathFromNodeLocked(lState, dir));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> block, getDirLocked(ctx, lState, kmd, dirPath, blockRead));
    // The stored block may have been fetched with the lock let go. A sync
    // that ended meanwhile moved the directory to a new block and cleared
    // the old one's records, which no longer describe its changes.
    TARN_ASSIGN_OR_RETURN(path now, pathFromNodeLocked(lState, dir));
    // Equal pointers mean the records found under dirPath still belong to the block just read. If
    // the node moved from pointer A to B during the fetch, merging A's block would miss the
    // changes, so the loop starts over with B.
    if (now.tailPointer() == dirPath.tailPointer()) {
      return updateWithDirtyEntriesLocked(ctx, lState, dirPath, std::move(block));
    }
    log_->CDebugf(ctx, "Directory %v was synced while its block was fetched; reading it again",
                  dirPath.tailPointer());
  }
}

base::Result<std::map<std::string, EntryInfo>> folderBlockOps::GetDirtyDirChildren(const base::Context& ctx,
                                                                                   lockState* lState, const kmdPtr& kmd,
                                                                                   const Node& dir) {
  std::map<std::string, EntryInfo> children;
  TARN_RETURN_IF_ERROR(readReplayed(ctx, lState, kmd, [&](std::vector<path>& kept) -> base::Error {
    // The body may be run more than once, and names gathered by an earlier pass may be gone by
    // now, so each pass starts empty.
    children.clear();
    path dirPath;
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> block, getDirtyDirOfNodeLocked(ctx, lState, kmd, dir, dirPath));
    for (const auto& [name, de] : block->Children) {
      if (isHiddenEntry(name)) {
        log_->CDebugf(ctx, "Hiding entry %s", name);
        continue;
      }
      // A child whose reference is in keptReplays_ is reported to readReplayed through `kept`, yet
      // still listed in this pass.
      if (keptReplays_.contains(de.Ref())) kept.push_back(dirPath.ChildPath(name, de));
      children.emplace(name, static_cast<const EntryInfo&>(de));
    }
    return {};
  }));
  return children;
}

base::Result<parentAndEntry> folderBlockOps::getDirtyParentAndEntryLocked(const base::Context& ctx,
                                                                          lockState* lState, const kmdPtr& kmd,
                                                                          const path& file, blockReqType rtype,
                                                                          bool includeDeleted) {
  blockLock_.AssertAnyLocked(lState);
  if (!file.hasValidParent()) return InvalidParentPathError(file);
  base::Result<std::shared_ptr<DirBlock>> parent = getDirtyDirLocked(ctx, lState, kmd, file.parentPath(), rtype);
  if (!parent.ok()) return parent.error();
  const std::string& name = file.tailName();
  auto child = (*parent)->Children.find(name);
  // A valid pointer in `file` must match as well as the name. If "a" was replaced by another file,
  // a path still holding the old pointer does not get the new file's entry. A path without a valid
  // pointer accepts whatever has the name.
  if (child != (*parent)->Children.end() &&
      (!file.tailPointer().IsValid() || static_cast<const BlockPointer&>(child->second) == file.tailPointer())) {
    return parentAndEntry{*parent, child->second};
  }
  if (includeDeleted) {
    auto update = [&](const DirEntry& de) { return updateDirtyEntryFromCacheLocked(ctx, lState, de); };
    // The parent returned here is the directory's current view, which need not contain the
    // unlinked entry, so callers cannot expect to find it there by name.
    if (std::optional<DirEntry> unlinked = unlinkedEntry(nodeCache_.get(), file, update)) {
      return parentAndEntry{*parent, *unlinked};
    }
  }
  return NoSuchNameError(name);
}

base::Result<parentAndEntry> folderBlockOps::GetDirtyParentAndEntry(const base::Context& ctx, lockState* lState,
                                                                    const kmdPtr& kmd, const path& file,
                                                                    blockReqType rtype) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return getDirtyParentAndEntryLocked(ctx, lState, kmd, file, rtype, false);
}

base::Result<std::optional<DirEntry>> folderBlockOps::getDirtyChildLocked(const base::Context& ctx,
                                                                         lockState* lState, const kmdPtr& kmd,
                                                                         const path& dir, const std::string& name) {
  blockLock_.AssertAnyLocked(lState);
  base::Result<std::shared_ptr<DirBlock>> block = getDirLocked(ctx, lState, kmd, dir, blockLookup);
  if (!block.ok()) return block.error();
  auto update = [&](const DirEntry& de) { return updateDirtyEntryFromCacheLocked(ctx, lState, de); };
  // An empty result means the name is absent from the view; errors are kept for a failed read or a
  // missing record. PrepRename needs the difference, since a free target name is no failure.
  return dirtyChild(deCache_, dir, **block, name, update);
}

base::Result<DirEntry> folderBlockOps::getDirtyEntryLocked(const base::Context& ctx, lockState* lState,
                                                           const kmdPtr& kmd, const path& file,
                                                           bool includeDeleted) {
  blockLock_.AssertAnyLocked(lState);
  if (!file.hasValidParent()) return InvalidParentPathError(file);
  // A removed file's entry is its own: the directory it left has moved on
  // to new pointers with the syncs since, and its old block may be gone.
  if (includeDeleted) {
    auto update = [&](const DirEntry& de) { return updateDirtyEntryFromCacheLocked(ctx, lState, de); };
    if (std::optional<DirEntry> unlinked = unlinkedEntry(nodeCache_.get(), file, update)) return *unlinked;
  }
  return getDirtyChildEntryLocked(ctx, lState, kmd, file.parentPath(), file.tailName(), file.tailPointer());
}

// Turns an absent name into an error and, when `want` is valid, treats an entry with another
// pointer as absent too. An invalid `want` asks for the name alone.
base::Result<DirEntry> folderBlockOps::getDirtyChildEntryLocked(const base::Context& ctx, lockState* lState,
                                                                const kmdPtr& kmd, const path& dir,
                                                                const std::string& name, const BlockPointer& want) {
  base::Result<std::optional<DirEntry>> child = getDirtyChildLocked(ctx, lState, kmd, dir, name);
  if (!child.ok()) return child.error();
  if (*child && (!want.IsValid() || static_cast<const BlockPointer&>(**child) == want)) return **child;
  return NoSuchNameError(name);
}

base::Result<DirEntry> folderBlockOps::GetDirtyChildEntry(const base::Context& ctx, lockState* lState,
                                                          const kmdPtr& kmd, const path& dir,
                                                          const std::string& name) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  // The child's path is made only for the error that names it.
  if (!dir.isValid()) return InvalidParentPathError(dir.ChildPathNoPtr(name));
  return getDirtyChildEntryLocked(ctx, lState, kmd, dir, name, BlockPointer{});
}

base::Result<DirEntry> folderBlockOps::GetDirtyEntry(const base::Context& ctx, lockState* lState,
                                                     const kmdPtr& kmd, const path& file) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return getDirtyEntryLocked(ctx, lState, kmd, file, false);
}

base::Result<DirEntry> folderBlockOps::GetDirtyEntryEvenIfDeleted(const base::Context& ctx, lockState* lState,
                                                                  const kmdPtr& kmd, const Node& node) {
  DirEntry entry;
  TARN_RETURN_IF_ERROR(readReplayed(ctx, lState, kmd, [&](std::vector<path>& kept) -> base::Error {
    TARN_ASSIGN_OR_RETURN(path p, pathFromNodeLocked(lState, node));
    // Ending the pass here reports no error but leaves `entry` unfilled, so a usable result
    // depends on a further pass that gets beyond this check.
    if (waitsForReplayLocked(p, kept)) return {};
    TARN_ASSIGN_OR_RETURN(entry, getDirtyEntryLocked(ctx, lState, kmd, p, true));
    return {};
  }));
  return entry;
}

// Hidden names are not filtered here as they are in GetDirtyDirChildren, so a hidden entry can
// still be reached by its exact name.
base::Result<lookedUpChild> folderBlockOps::Lookup(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                   const std::shared_ptr<Node>& dir, const std::string& name) {
  if (!nodeCache_) return InvalidPathError(path{});
  lookedUpChild found;
  TARN_RETURN_IF_ERROR(readReplayed(ctx, lState, kmd, [&](std::vector<path>& kept) -> base::Error {
    const path dirPath = nodeCache_->PathFromNode(*dir);
    if (!dirPath.isValid()) return InvalidPathError(dirPath);
    TARN_ASSIGN_OR_RETURN(DirEntry de, getDirtyChildEntryLocked(ctx, lState, kmd, dirPath, name, BlockPointer{}));
    // A symlink is returned without a node, so callers must expect a null node on success. It
    // leaves before the pointer checks below, which concern entries that are given one.
    if (de.Type == EntryType::Sym) {
      found = lookedUpChild{nullptr, de};
      return {};
    }
    // Checked before GetOrCreate so that this pass makes no node for a child that is still in
    // keptReplays_.
    if (keptReplays_.contains(de.Ref())) {
      kept.push_back(dirPath.ChildPath(name, de));
      return {};
    }
    // The child's path is made only for the error, which names it.
    if (checkDataVersion(&config_, dirPath, de)) return checkDataVersion(&config_, dirPath.ChildPathNoPtr(name), de);
    // A stored entry may name a malformed block; the node cache must never see one.
    if (!de.IsValid()) return InvalidBlockRefError(de.Ref());
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<Node> node, nodeCache_->GetOrCreate(de, name, dir));
    found = lookedUpChild{std::move(node), std::move(de)};
    return {};
  }));
  return found;
}

base::Result<preparedRename> folderBlockOps::PrepRename(const base::Context& ctx, lockState* lState,
                                                        const kmdPtr& kmd, const path& oldParent,
                                                        const std::string& oldName, const path& newParent,
                                                        const std::string& newName) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  // Only the two names' entries are worked out: a copy of each directory
  // with every cached change applied made renaming its entries quadratic.
  base::Result<std::optional<DirEntry>> moved = getDirtyChildLocked(ctx, lState, kmd, oldParent, oldName);
  if (!moved.ok()) return moved.error();
  if (!*moved) return NoSuchNameError(oldName);
  const DirEntry movedDe = **moved;
  base::Result<std::shared_ptr<renameOp>> ro = newRenameOp(oldName, oldParent.tailPointer(), newName,
                                                           newParent.tailPointer(), movedDe, movedDe.Type);
  if (!ro.ok()) return ro.error();
  (*ro)->AddUpdate(oldParent.tailPointer(), oldParent.tailPointer());
  // A rename within one directory registers that directory once; a move between two registers
  // both. Each is recorded with its present pointer as both old and new.
  const bool sameParent = oldParent.tailPointer().ID == newParent.tailPointer().ID;
  if (!sameParent) (*ro)->AddUpdate(newParent.tailPointer(), newParent.tailPointer());
  // The target may well be absent: renaming "a" to a free name "b" leaves `replaced` empty, while
  // an existing "b" is handed back so the caller knows which entry the rename displaces.
  base::Result<std::optional<DirEntry>> replaced = getDirtyChildLocked(ctx, lState, kmd, newParent, newName);
  if (!replaced.ok()) return replaced.error();
  return preparedRename{movedDe, std::move(*replaced), *ro};
}

}  // namespace libtarn
