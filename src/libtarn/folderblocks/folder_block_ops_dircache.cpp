// The cache of unsynced directory-entry changes, and the undos of each
// recorded change.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/fatal.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/node/node_cache.h"

namespace libtarn {
namespace {

// Runs each present function in order.
std::function<void()> inOrder(std::vector<std::function<void()>> fns) {
  // The list moves into the returned function, so the undo does not depend on the caller's locals.
  return [fns = std::move(fns)] {
    for (const auto& fn : fns) {
      if (fn) fn();
    }
  };
}

// `first` and then `second`, each when present. Every removal makes its
// undo from these two; without inOrder's list it costs one function at
// most, and none when one of them is absent.
std::function<void()> thenRun(std::function<void()> first, std::function<void()> second) {
  // With both absent the result is itself empty, so a caller may test it before running it.
  if (!first) return second;
  if (!second) return first;
  return [first = std::move(first), second = std::move(second)] {
    first();
    second();
  };
}

using deCacheMap = std::unordered_map<BlockRef, deCacheEntry>;

// One name's slot in one of a record's maps: whether the record had the map
// at all, and the name's value in it.
template <typename V>
struct nameSlot {
  using Map = std::optional<std::map<std::string, V>>;
  // Tells three cases apart: no map, a map without the name, and a map with a value for it. The
  // first two must differ for a restored record to equal the earlier one.
  static nameSlot of(const Map& m, const std::string& name) {
    nameSlot s;
    s.engaged = m.has_value();
    if (m) {
      if (auto it = m->find(name); it != m->end()) s.value = it->second;
    }
    return s;
  }
  void restore(Map& m, const std::string& name) const {
    // The map did not exist when the slot was taken, so whatever it holds now came later. Undos of
    // later changes must have run already, or their names are dropped here with it.
    if (!engaged) {
      m.reset();
      return;
    }
    // An empty map is put back as an empty map, not left absent.
    if (!m) m.emplace();
    if (value) {
      (*m)[name] = *value;
    } else {
      m->erase(name);
    }
  }
  bool engaged = false;
  std::optional<V> value;
};

// The undo of a change to one name of the directory `dirRef`: puts back that
// name's slots and the record's own entry as they are now. It costs the same
// however many unsynced names the directory holds, where a copy of the whole
// record made every create in a large directory slower than the last.
std::function<void()> restoreNameFn(deCacheMap& cache, const BlockRef& dirRef, const std::string& name) {
  auto it = cache.find(dirRef);
  // There was no record, so the undo erases the one the change is about to make instead of leaving
  // an empty one behind.
  if (it == cache.end()) return [&cache, dirRef] { cache.erase(dirRef); };
  const deCacheEntry& e = it->second;
  // The cache is held by reference and must outlive the undo. The directory's own entry is saved
  // too, because each change to a name also stamps its times.
  return [&cache, dirRef, name, dirEntry = e.dirEntry, add = nameSlot<BlockPointer>::of(e.adds, name),
          del = nameSlot<bool>::of(e.dels, name), sym = nameSlot<DirEntry>::of(e.addedSyms, name)] {
    // Makes the record again if it was dropped after the change.
    deCacheEntry& now = cache[dirRef];
    now.dirEntry = dirEntry;
    add.restore(now.adds, name);
    del.restore(now.dels, name);
    sym.restore(now.addedSyms, name);
  };
}

}  // namespace

// Saves one whole record, for changes to an entry's own attributes rather than to a name in a
// directory. Call it before the change: the deep copy keeps later edits of the cached record out
// of the saved one, and a record that is absent now is erased by the undo. The undo uses this
// object, which must outlive it.
std::function<void()> folderBlockOps::restoreDeCacheFn(const BlockRef& ref) {
  auto it = deCache_.find(ref);
  if (it == deCache_.end()) return [this, ref] { deCache_.erase(ref); };
  // Shared, so that copies of the undo do not copy the record again.
  return [this, ref, copy = std::make_shared<const deCacheEntry>(it->second.deepCopy())] { deCache_[ref] = *copy; };
}

// Records the addition in the parent's record alone; a record for the new entry itself is up to
// the caller. The undo returned here does not take the block lock, so the public methods wrap it
// before handing it out.
std::function<void()> folderBlockOps::addDirEntryInCacheLocked(lockState* lState, const path& dir,
                                                               const std::string& newName, const DirEntry& newDe) {
  blockLock_.AssertLocked(lState);
  const BlockRef dirRef = dir.tailRef();
  // Must come before the lookup below, which creates a missing record. Taken afterwards, the undo
  // would see an empty record and keep it.
  std::function<void()> undo = restoreNameFn(deCache_, dirRef, newName);
  // A record made here has times but no initialized entry. Other methods test
  // dirEntry.IsInitialized() to tell such a record from one with full attributes.
  deCacheEntry& entry = deCache_[dirRef];
  // The name holds only the latest addition, of either kind.
  if (newDe.IsInitialized()) {
    // The map keeps just the block pointer part of the entry. A symbolic link has no pointer, so
    // the branch below stores its entry whole.
    if (!entry.adds) entry.adds.emplace();
    (*entry.adds)[newName] = newDe;
    if (entry.addedSyms) entry.addedSyms->erase(newName);
  } else if (newDe.Type == EntryType::Sym) {
    if (!entry.addedSyms) entry.addedSyms.emplace();
    (*entry.addedSyms)[newName] = newDe;
    if (entry.adds) entry.adds->erase(newName);
  } else {
    base::Fatal("Unexpected uninitialized dir entry");
  }
  // Adding a name that was removed earlier leaves the addition alone, without a deletion mark.
  if (entry.dels) entry.dels->erase(newName);
  // One clock reading for both, so the two times are equal.
  const int64_t now = nowUnixNano();
  entry.dirEntry.Mtime = now;
  entry.dirEntry.Ctime = now;
  return undo;
}

dirCacheUndoFn folderBlockOps::AddDirEntryInCache(lockState* lState, const path& dir, const std::string& newName,
                                                  const DirEntry& newDe) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  std::function<void()> undoAdd = addDirEntryInCacheLocked(lState, dir, newName, newDe);
  // A symbolic link has no block to key a record by, so the change to the parent is all there is
  // to undo.
  if (!newDe.IsInitialized()) return wrapWithBlockLock(std::move(undoAdd));
  const BlockRef ref = newDe.Ref();
  // The undo below erases this record outright, which would lose an earlier one.
  if (deCache_.contains(ref)) base::Fatal("New entry shouldn't already exist");
  deCache_[ref] = deCacheEntry{newDe, std::nullopt, std::nullopt, std::nullopt};
  return wrapWithBlockLock(inOrder({[this, ref] { deCache_.erase(ref); }, std::move(undoAdd)}));
}

std::function<void()> folderBlockOps::removeDirEntryInCacheLocked(lockState* lState, const path& dir,
                                                                  const std::string& oldName,
                                                                  const DirEntry& oldDe) {
  blockLock_.AssertLocked(lState);
  const BlockRef dirRef = dir.tailRef();
  std::function<void()> undoDir = restoreNameFn(deCache_, dirRef, oldName);
  deCacheEntry& entry = deCache_[dirRef];
  // The mark is set even for a name added in the same batch: after adding and removing "a", adds
  // lacks it and dels holds it.
  if (!entry.dels) entry.dels.emplace();
  (*entry.dels)[oldName] = true;
  if (entry.adds) entry.adds->erase(oldName);
  if (entry.addedSyms) entry.addedSyms->erase(oldName);
  const int64_t now = nowUnixNano();
  entry.dirEntry.Mtime = now;
  entry.dirEntry.Ctime = now;

  // A removed directory's own pending changes go with it.
  std::function<void()> restoreDir;
  if (oldDe.Type == EntryType::Dir) {
    const BlockRef oldRef = oldDe.Ref();
    if (auto it = deCache_.find(oldRef); it != deCache_.end()) {
      // The record is moved out before its slot is erased. Running the undo copies it back, so the
      // undo keeps its own.
      restoreDir = [this, oldRef, record = std::move(it->second)] { deCache_[oldRef] = record; };
      deCache_.erase(it);
    }
  }
  return thenRun(std::move(restoreDir), std::move(undoDir));
}

dirCacheUndoFn folderBlockOps::RemoveDirEntryInCache(lockState* lState, const path& dir, const std::string& oldName,
                                                     const DirEntry& oldDe) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  std::function<void()> undoRm = removeDirEntryInCacheLocked(lState, dir, oldName, oldDe);
  NodeUndo undoUnlink;
  // Without a node cache the unlink's undo stays empty, and thenRun hands back the other one
  // alone.
  if (nodeCache_) undoUnlink = nodeCache_->Unlink(oldDe.Ref(), dir.ChildPath(oldName, oldDe), oldDe);
  return wrapWithBlockLock(thenRun(std::move(undoRm), std::move(undoUnlink)));
}

// Records a rename as an addition under the new parent and a removal under the old one, then moves
// the cached node and updates the entry's own record. It either completes with one undo for all of
// this or fails with the earlier steps undone.
base::Result<dirCacheUndoFn> folderBlockOps::RenameDirEntryInCache(lockState* lState, const path& oldParent,
                                                                   const std::string& oldName,
                                                                   const path& newParent,
                                                                   const std::string& newName,
                                                                   const DirEntry& newDe,
                                                                   const DirEntry& replacedDe) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  // Adding and then removing the same name would leave it marked as deleted. The empty function
  // returned here cannot be called, so callers test it first.
  if (oldParent.tailPointer() == newParent.tailPointer() && oldName == newName) return dirCacheUndoFn{};

  std::function<void()> undoAdd = addDirEntryInCacheLocked(lState, newParent, newName, newDe);
  // An empty old entry: a moved directory keeps its own record.
  std::function<void()> undoRm = removeDirEntryInCacheLocked(lState, oldParent, oldName, DirEntry{});
  NodeUndo undoUnlink;
  NodeUndo undoMove;
  if (nodeCache_) {
    undoUnlink =
        nodeCache_->Unlink(replacedDe.Ref(), newParent.ChildPath(newName, replacedDe), replacedDe);
    std::shared_ptr<Node> newParentNode = nodeCache_->Get(newParent.tailRef());
    base::Result<NodeUndo> moved = nodeCache_->Move(newDe.Ref(), newParentNode, newName);
    if (!moved.ok()) {
      // The block lock is still held, so the bare undos run directly. The entry's own record has
      // not been touched yet and needs none.
      inOrder({std::move(undoUnlink), std::move(undoRm), std::move(undoAdd)})();
      return moved.error();
    }
    undoMove = std::move(*moved);
  }

  std::function<void()> undoEntry;
  if (newDe.IsInitialized()) {
    const BlockRef ref = newDe.Ref();
    // Taken before the record is changed or created below. For a symbolic link it stays empty and
    // inOrder skips it.
    undoEntry = restoreDeCacheFn(ref);
    auto it = deCache_.find(ref);
    if (it != deCache_.end() && it->second.dirEntry.IsInitialized()) {
      // Attributes recorded earlier stay.
      it->second.dirEntry.Ctime = newDe.Ctime;
    } else {
      // Fills in the entry and leaves names already pending in the record, as for a moved
      // directory that had changes but no full entry.
      deCache_[ref].dirEntry = newDe;
    }
  }
  // Newest change first. Take a rename from "a" to "b" in a directory without a record: the
  // removal's undo saw the record the addition had made, and the addition's undo erases it. The
  // other way round, the removal's undo would bring that record back.
  return wrapWithBlockLock(inOrder(
      {std::move(undoEntry), std::move(undoMove), std::move(undoUnlink), std::move(undoRm), std::move(undoAdd)}));
}

// Copies one attribute and the change time from realEntry into the cached entry. Without a full
// cached entry it does nothing, unless doCreate is set; then all of realEntry is taken first.
void folderBlockOps::setCachedAttrLocked(lockState* lState, const BlockRef& ref, attrChange attr,
                                         const DirEntry& realEntry, bool doCreate) {
  blockLock_.AssertLocked(lState);
  auto it = deCache_.find(ref);
  if (it == deCache_.end() || !it->second.dirEntry.IsInitialized()) {
    if (!doCreate) return;
    deCache_[ref].dirEntry = realEntry;
  }
  // Looked up again, since the iterator may be end() or stale after the insertion above.
  DirEntry& de = deCache_[ref].dirEntry;
  switch (attr) {
    case attrChange::Ex: de.Type = realEntry.Type; break;
    case attrChange::Mtime: de.Mtime = realEntry.Mtime; break;
    default: break;
  }
  de.Ctime = realEntry.Ctime;
}

dirCacheUndoFn folderBlockOps::SetAttrInDirEntryInCache(lockState* lState, const path& p, const DirEntry& newDe,
                                                        attrChange attr) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  // The parent's names stay as they are, and so does its modification time;
  // its change time moves.
  const BlockRef parentRef = p.parentPath().tailRef();
  const auto parent = deCache_.find(parentRef);
  // Read before the addition, which stamps both times and may rehash the map. A parent without a
  // record counts as 0.
  const int64_t parentMtime = parent == deCache_.end() ? 0 : parent->second.dirEntry.Mtime;
  std::function<void()> undoAdd = addDirEntryInCacheLocked(lState, p.parentPath(), p.tailName(), newDe);
  deCache_[parentRef].dirEntry.Mtime = parentMtime;
  const BlockRef ref = newDe.Ref();
  // Saves the entry's record before setCachedAttrLocked changes or creates it.
  std::function<void()> undoEntry = restoreDeCacheFn(ref);
  setCachedAttrLocked(lState, ref, attr, newDe, true);
  return wrapWithBlockLock(inOrder({std::move(undoEntry), std::move(undoAdd)}));
}

// Returns false, keeping the record, while unrefCache_ has an item for the ref. A ref without a
// record still gives true.
bool folderBlockOps::ClearCachedRef(lockState* lState, const BlockRef& ref) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  if (unrefCache_.contains(ref)) return false;
  deCache_.erase(ref);
  return true;
}

// Drops the directory's record together with its dirty block. Records of the entries inside it
// stay.
void folderBlockOps::ClearCachedDirEntry(lockState* lState, const path& dir) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  deCache_.erase(dir.tailRef());
  std::shared_ptr<DirtyBlockCache> dirtyCache = config_.DirtyBlockCache();
  if (!dirtyCache) return;  // nothing was dirtied without one
  if (base::Error err = dirtyCache->Delete(id(), dir.tailPointer(), folderBranch_.Branch)) {
    base::Fatal("Deleting a dirty directory block failed: " + err.Message());
  }
}

std::vector<BlockRef> folderBlockOps::GetDirtyDirBlockRefs(lockState* lState) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  std::vector<BlockRef> refs;
  for (const auto& [ref, entry] : deCache_) {
    // A record without an initialized entry passes, because changes to a directory's names create
    // such records.
    if (entry.dirEntry.IsInitialized() && entry.dirEntry.Type != EntryType::Dir) continue;
    // A map that is present but empty is no change, so a new directory with nothing in it is left
    // out.
    const bool changed = (entry.adds && !entry.adds->empty()) || (entry.dels && !entry.dels->empty()) ||
                         (entry.addedSyms && !entry.addedSyms->empty());
    if (changed) refs.push_back(ref);
  }
  // The order follows the hash map, so callers must not rely on it.
  return refs;
}

}  // namespace libtarn
