/*
 * Carries out conflict actions: doAction edits the merged directory block, then updateOps changes
 * the op chains of both branches to match. swapUnmergedBlock has to come before both, since it may
 * change the name and the mode with which an entry copy reads its source. The action object
 * carries state between the steps: names made unique in doAction are written back to it, and
 * updateOps looks them up in the edited block. Chains are changed mainly by fixupNamesInOps, which
 * renames within ops, and prependOpsToChain, which puts new ops in front of the old ones.
 */
#include "libtarn/cr/resolve/cr_action_apply.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/format.h"
#include "libtarn/cr/resolve/chain_ops.h"
#include "libtarn/cr/resolve/conflict_names.h"
#include "libtarn/errors/errors.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/invert.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {

namespace {

// Returns the pointer part of the entry by reference, so the result must not outlive the entry.
const BlockPointer& pointerOf(const DirEntry& de) { return de; }

// Returns a copy, so callers can edit the entry without touching the block until they store it.
base::Result<DirEntry> entryOf(const DirBlock& block, const std::string& name) {
  auto it = block.Children.find(name);
  if (it == block.Children.end()) return base::Error(NoSuchNameError(name));
  return it->second;
}

// Leaves the entry's block pointer alone; crActionCopyFile clears it separately.
void makeSymlink(DirEntry& de, const std::string& target) {
  de.Type = EntryType::Sym;
  de.SymPath = target;
}

base::Result<std::shared_ptr<crChain>> unmergedChainOf(const crChains& chains, const BlockPointer& mostRecent) {
  std::shared_ptr<crChain> chain = chains.chainByMostRecent(mostRecent);
  if (!chain) return base::Errorf("Couldn't find unmerged chain for %v", mostRecent);
  return chain;
}

// Makes a create op whose directory update is a self update on `dir`.
base::Result<std::shared_ptr<createOp>> createIn(const BlockPointer& dir, const std::string& name, EntryType type) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> co, newCreateOp(name, dir, type));
  co->AddSelfUpdate(dir);
  return co;
}

// The same directory serves as old and new parent, so this describes a rename in place. The
// pointer and type come from `entry`.
base::Result<std::shared_ptr<renameOp>> renameIn(const BlockPointer& dir, const std::string& from,
                                                 const std::string& to, const DirEntry& entry) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<renameOp> ro, newRenameOp(from, dir, to, dir, pointerOf(entry), entry.Type));
  ro->AddSelfUpdate(dir);
  return ro;
}

// A symbolic link create of `name` in the merged directory.
base::Error crActionConvertSymlink(const BlockPointer& mergedMostRecent, crChains& mergedChains,
                                   const std::string& name) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> co, createIn(mergedMostRecent, name, EntryType::Sym));
  // An existing chain gets the create at its end; without one, prependOpsToChain makes the chain
  // first.
  if (std::shared_ptr<crChain> chain = mergedChains.chainByMostRecent(mergedMostRecent)) {
    chain->ops.push_back(co);
    return {};
  }
  return prependOpsToChain(mergedMostRecent, mergedChains, {co});
}

// Looks the entry up under the new name, so the merged block must already hold the copied entry.
base::Error makeLocalRenameOpForCopyAction(const BlockPointer& mergedMostRecent, const DirBlock& mergedBlock,
                                           crChains& mergedChains, const std::string& oldName,
                                           const std::string& newName) {
  TARN_ASSIGN_OR_RETURN(DirEntry entry, entryOf(mergedBlock, newName));
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<renameOp> ro, renameIn(mergedMostRecent, oldName, newName, entry));
  return prependOpsToChain(mergedMostRecent, mergedChains, {ro});
}

}  // namespace

// Moves what the file's syncs referenced and unreferenced into the create op of `name`, so that
// the create accounts for the blocks of the finished file. Nothing changes if the file has no
// chain, no live refs were found, or the directory chain has no such create.
void trackSyncPtrChangesInCreate(const BlockPointer& file, crChain& dirChain, const crChains& unmergedChains,
                                 const std::string& name) {
  std::vector<BlockPointer> refs, unrefs;
  std::shared_ptr<crChain> fileChain = unmergedChains.chainByMostRecent(file);
  if (fileChain && fileChain->file) {
    for (const OpPtr& o : fileChain->ops) {
      if (o->kind() != OpKind::Sync) continue;
      for (const BlockPointer& ref : o->Refs()) {
        if (!unmergedChains.deletedOriginals.contains(ref)) refs.push_back(ref);
      }
      for (const BlockPointer& unref : o->Unrefs()) unrefs.push_back(unref);
      const BlockPointer& after = static_cast<const syncOp&>(*o).File.Ref;
      // Of the pointers a file went through, this adds the one that is still some chain's most
      // recent. If syncs went from A to B to C and the chain ends at C, B is passed over.
      if (unmergedChains.chainByMostRecent(after) && !unmergedChains.deletedOriginals.contains(after)) {
        refs.push_back(after);
      }
    }
  }
  // Without refs, the collected unrefs are not added either.
  if (refs.empty()) return;
  auto co = firstOp<createOp>(dirChain, OpKind::Create, [&](const createOp& c) { return c.NewName == name; });
  if (!co) return;
  for (const BlockPointer& r : refs) co->AddRefBlock(r);
  for (const BlockPointer& u : unrefs) co->AddUnrefBlock(u);
}

namespace {

struct copiedFile {
  BlockPointer oldPtr;
  std::string finalName;
};

// Copies one entry of `source` into `target` under a unique name, with its own blocks made by the
// copier. It returns the pointer before the copy and the name that was used.
base::Result<copiedFile> crActionCopyFile(const base::Context& ctx, const fileBlockDeepCopier& copier,
                                          const std::string& oldName, const std::string& newName,
                                          const std::string& symPath, const DirBlock& source, DirBlock& target) {
  TARN_ASSIGN_OR_RETURN(DirEntry entry, entryOf(source, oldName));
  // Comes before the directory check, so a directory that is to become a symbolic link passes,
  // while a plain directory is refused.
  if (!symPath.empty()) makeSymlink(entry, symPath);
  if (entry.Type == EntryType::Dir) {
    path p;
    p.nodes.push_back(pathNode{pointerOf(entry), oldName});
    return base::Error(NotFileError(p));
  }
  // The name is settled first because the copier is given the final one.
  TARN_ASSIGN_OR_RETURN(std::string finalName, uniquifyName(target, newName));
  const BlockPointer oldPtr = pointerOf(entry);
  BlockPointer newPtr;
  // A symbolic link, or an entry without a block ID, has nothing to copy and gets an empty
  // pointer.
  if (symPath.empty() && !entry.ID.empty()) {
    TARN_ASSIGN_OR_RETURN(newPtr, copier(ctx, finalName, oldPtr));
  }
  static_cast<BlockPointer&>(entry) = newPtr;
  target.Children[finalName] = std::move(entry);
  return copiedFile{oldPtr, std::move(finalName)};
}

// copyUnmergedEntryAction

base::Result<blockSwap> swapCopyEntry(copyUnmergedEntryAction& a, const crChains& unmergedChains,
                                      const crChains& mergedChains, const DirBlock& unmergedBlock) {
  if (!a.symPath.empty()) return blockSwap{};
  TARN_ASSIGN_OR_RETURN(DirEntry entry, entryOf(unmergedBlock, a.fromName));
  BlockPointer p = pointerOf(entry);
  if (std::shared_ptr<crChain> chain = unmergedChains.chainByMostRecent(p)) {
    for (const OpPtr& o : chain->ops) {
      // Any other kind of op means this side changed more than attributes. Those gathered so far
      // have no effect then, since doCopyEntry reads them just with sizeOnly set.
      if (o->kind() != OpKind::SetAttr) return blockSwap{};
      a.attr.push_back(static_cast<const setAttrOp&>(*o).Attr);
    }
    // The merged chains and both rename maps are looked up by original pointer.
    p = chain->original;
  }
  if (!mergedChains.chainByOriginal(p) || mergedChains.deletedOriginals.contains(p)) return blockSwap{};

  // The merged side changed the entry and this side only its attributes.
  a.unmergedEntry = entry;
  a.sizeOnly = true;
  BlockPointer parent;
  // The name must be the one the node has in the merged block. If this side renamed "x" to "y" and
  // the merged side wrote "x", the merged rename map has no entry, so fromName becomes "x" and the
  // parent is the old one. A merged rename comes first, since it moved the node on that side.
  if (auto m = mergedChains.renamedOriginals.find(p); m != mergedChains.renamedOriginals.end()) {
    parent = m->second.originalNewParent;
    a.fromName = m->second.newName;
  } else if (auto u = unmergedChains.renamedOriginals.find(p); u != unmergedChains.renamedOriginals.end()) {
    parent = u->second.originalOldParent;
    a.fromName = u->second.oldName;
  } else {
    // Neither side renamed the node, so fromName stays and no parent is named.
    return blockSwap{true, {}};
  }
  // The rename maps hold original parents, while the block to read is the merged branch's latest.
  return blockSwap{true, mergedChains.mostRecentFromOriginalOrSame(parent)};
}

base::Error doCopyEntry(copyUnmergedEntryAction& a, const DirBlock& source, DirBlock& merged) {
  TARN_ASSIGN_OR_RETURN(DirEntry entry, entryOf(source, a.fromName));
  if (!a.symPath.empty()) makeSymlink(entry, a.symPath);
  if (a.unique) {
    // Written back to the action, because updateCopyEntry needs the name that was really used.
    TARN_ASSIGN_OR_RETURN(a.toName, uniquifyName(merged, a.toName));
  }
  if (a.sizeOnly) {
    if (auto existing = merged.Children.find(a.toName); existing != merged.Children.end()) {
      // The merged entry keeps its type, times and other fields and takes over just the block info
      // and the size. The two go together, as a size without its blocks would describe other
      // content.
      static_cast<BlockInfo&>(existing->second) = static_cast<const BlockInfo&>(entry);
      existing->second.Size = entry.Size;
      return {};
    }
    // No entry is there yet, so the source entry is stored with this side's recorded type or mtime
    // put back on it. A recorded Size change is passed over, and the size stays that of the
    // source's blocks.
    for (attrChange attr : a.attr) {
      if (attr == attrChange::Ex) entry.Type = a.unmergedEntry.Type;
      if (attr == attrChange::Mtime) entry.Mtime = a.unmergedEntry.Mtime;
    }
  }
  merged.Children[a.toName] = std::move(entry);
  return {};
}

// Brings both chains in line with an entry that doCopyEntry has already stored under toName.
base::Error updateCopyEntry(copyUnmergedEntryAction& a, const BlockPointer& unmergedMostRecent,
                            const BlockPointer& mergedMostRecent, const DirBlock& mergedBlock,
                            crChains& unmergedChains, crChains& mergedChains) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<crChain> chain, unmergedChainOf(unmergedChains, unmergedMostRecent));
  // A symbolic link create belongs to a directory, so a file's chain is skipped.
  if (!a.symPath.empty() && !chain->file) {
    TARN_RETURN_IF_ERROR(crActionConvertSymlink(mergedMostRecent, mergedChains, a.toName));
  }
  if (a.fromName != a.toName) {
    chain->ops = fixupNamesInOps(a.fromName, a.toName, chain->ops, unmergedChains);
    // A name made unique, or a link, is recorded as a rename in the merged chain, and the function
    // ends there without tracking sync pointers. Other name changes go on to the lookup below.
    if (a.unique || !a.symPath.empty()) {
      return makeLocalRenameOpForCopyAction(mergedMostRecent, mergedBlock, mergedChains, a.fromName, a.toName);
    }
  }
  auto entry = mergedBlock.Children.find(a.toName);
  if (entry == mergedBlock.Children.end()) return base::Errorf("Couldn't find merged entry for %s", a.toName);
  trackSyncPtrChangesInCreate(pointerOf(entry->second), *chain, unmergedChains, a.toName);
  return {};
}

// copyUnmergedAttrAction

base::Error doCopyAttr(const copyUnmergedAttrAction& a, const DirBlock& source, DirBlock& merged) {
  TARN_ASSIGN_OR_RETURN(DirEntry from, entryOf(source, a.fromName));
  // The target must already exist: this changes fields of a merged entry and never creates one.
  // Fields not listed in attr keep their merged values.
  TARN_ASSIGN_OR_RETURN(DirEntry to, entryOf(merged, a.toName));
  for (attrChange attr : a.attr) {
    switch (attr) {
      case attrChange::Ex:
        to.Type = from.Type;
        break;
      case attrChange::Mtime:
        to.Mtime = from.Mtime;
        break;
      case attrChange::Size:
        // Content and size are taken together so that they keep matching.
        static_cast<BlockInfo&>(to) = static_cast<const BlockInfo&>(from);
        to.Size = from.Size;
        break;
    }
  }
  merged.Children[a.toName] = std::move(to);
  return {};
}

// renameUnmergedAction

base::Error updateRenameUnmerged(const renameUnmergedAction& a, BlockPointer unmergedMostRecent,
                                 BlockPointer mergedMostRecent, const DirBlock& unmergedBlock,
                                 const DirBlock& mergedBlock, crChains& unmergedChains, crChains& mergedChains) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<crChain> chain, unmergedChainOf(unmergedChains, unmergedMostRecent));
  if (!a.symPath.empty() && !chain->file) {
    TARN_RETURN_IF_ERROR(crActionConvertSymlink(mergedMostRecent, mergedChains, a.toName));
  }
  chain->ops = fixupNamesInOps(a.fromName, a.toName, chain->ops, unmergedChains);
  TARN_ASSIGN_OR_RETURN(DirEntry newMerged, entryOf(mergedBlock, a.toName));

  if (chain->file) {
    // The file's ops are pointed at the copied block. This edits the ops in place, except for
    // those that fixupNamesInOps has just replaced with copies.
    for (const OpPtr& o : chain->ops) {
      if (o->kind() == OpKind::Sync) {
        auto& so = static_cast<syncOp&>(*o);
        TARN_ASSIGN_OR_RETURN(so.File, makeBlockUpdate(pointerOf(newMerged), pointerOf(newMerged)));
        so.RefBlocks.clear();
      } else if (o->kind() == OpKind::SetAttr) {
        static_cast<setAttrOp&>(*o).File = pointerOf(newMerged);
      }
    }
    // Without a known parent there is no directory chain to update, and the file's own ops are
    // done.
    if (a.unmergedParentMostRecent.ID.empty()) return {};
    const BlockPointer filePtr = unmergedMostRecent;
    chain = unmergedChains.chainByMostRecent(a.unmergedParentMostRecent);
    if (!chain) {
      return base::Errorf("Couldn't find parent %v to update renameUnmergedAction for file %v (%s)",
                          a.unmergedParentMostRecent, filePtr, a.toName);
    }
    // What follows is about directory entries, so it needs the parents' pointers and the parent's
    // chain.
    unmergedMostRecent = a.unmergedParentMostRecent;
    mergedMostRecent = a.mergedParentMostRecent;
  }

  // At this point fromName is the old file in the unmerged block and the winning merged file in
  // the merged block.
  TARN_ASSIGN_OR_RETURN(DirEntry oldUnmerged, entryOf(unmergedBlock, a.fromName));
  TARN_ASSIGN_OR_RETURN(DirEntry oldMerged, entryOf(mergedBlock, a.fromName));

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<renameOp> ro, renameIn(mergedMostRecent, a.fromName, a.toName, newMerged));
  if (a.symPath.empty()) ro->AddUpdate(pointerOf(oldUnmerged), pointerOf(newMerged));
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> mergedCreate, createIn(mergedMostRecent, a.fromName, oldMerged.Type));
  // The order tells a story: for "a.txt" the existing file is first renamed to its conflict name,
  // then "a.txt" is created again as the merged version. Swapped, the rename would move the new
  // file away.
  TARN_RETURN_IF_ERROR(prependOpsToChain(mergedMostRecent, mergedChains, {ro, mergedCreate}));

  auto co = firstOp<createOp>(*chain, OpKind::Create, [&](const createOp& c) { return c.NewName == a.toName; });
  if (co) {
    // The create's first ref stands for the file itself and has to follow it to the copied block.
    if (!co->RefBlocks.empty()) co->RefBlocks[0] = pointerOf(newMerged);
  } else {
    // No create carries the new name, so one is made. A symbolic link gets no ref, as it has no
    // block.
    TARN_ASSIGN_OR_RETURN(co, createIn(unmergedMostRecent, a.toName, oldMerged.Type));
    if (a.symPath.empty()) co->AddRefBlock(pointerOf(newMerged));
    TARN_RETURN_IF_ERROR(prependOpsToChain(unmergedMostRecent, unmergedChains, {co}));
  }
  // The old pointer is unreferenced when the copy has a pointer and a name of its own and is not a
  // link.
  if (pointerOf(oldUnmerged) != pointerOf(newMerged) && a.fromName != a.toName && a.symPath.empty()) {
    co->AddUnrefBlock(pointerOf(oldUnmerged));
  }
  return {};
}

// renameMergedAction

base::Error doRenameMerged(renameMergedAction& a, const DirBlock& source, DirBlock& merged) {
  TARN_ASSIGN_OR_RETURN(DirEntry mergedEntry, entryOf(merged, a.fromName));
  TARN_ASSIGN_OR_RETURN(a.toName, uniquifyName(merged, a.toName));
  merged.Children[a.toName] = std::move(mergedEntry);
  TARN_ASSIGN_OR_RETURN(DirEntry entry, entryOf(source, a.fromName));
  if (!a.symPath.empty()) makeSymlink(entry, a.symPath);
  merged.Children[a.fromName] = std::move(entry);
  return {};
}

// Tells each branch about the swap of names: the unmerged chain gets a rename of the merged entry,
// and the merged chain names it toName from now on.
base::Error updateRenameMerged(const renameMergedAction& a, const BlockPointer& unmergedMostRecent,
                               const BlockPointer& mergedMostRecent, const DirBlock& mergedBlock,
                               crChains& unmergedChains, crChains& mergedChains) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<crChain> chain, unmergedChainOf(unmergedChains, unmergedMostRecent));
  if (!a.symPath.empty() && !chain->file) {
    TARN_RETURN_IF_ERROR(crActionConvertSymlink(mergedMostRecent, mergedChains, a.fromName));
  }
  std::shared_ptr<crChain> mergedChain = mergedChains.chainByMostRecent(mergedMostRecent);
  if (mergedChain) mergedChain->ops = fixupNamesInOps(a.fromName, a.toName, mergedChain->ops, mergedChains);
  // For a file's chain the name change in the merged chain is all there is to do.
  if (chain->file) return {};

  TARN_ASSIGN_OR_RETURN(DirEntry newMerged, entryOf(mergedBlock, a.toName));
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<renameOp> ro, renameIn(unmergedMostRecent, a.fromName, a.toName, newMerged));
  TARN_RETURN_IF_ERROR(prependOpsToChain(unmergedMostRecent, unmergedChains, {ro}));

  // If the merged branch itself created the entry, the renaming above has already given that
  // create the name toName, and a second one would be a duplicate.
  if (mergedChain &&
      firstOp<createOp>(*mergedChain, OpKind::Create, [&](const createOp& c) { return c.NewName == a.toName; })) {
    return {};
  }
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> co, createIn(mergedMostRecent, a.toName, newMerged.Type));
  return prependOpsToChain(mergedMostRecent, mergedChains, {co});
}

// dropUnmergedAction

base::Error updateDropUnmerged(const dropUnmergedAction& a, const BlockPointer& unmergedMostRecent,
                               const BlockPointer& mergedMostRecent, crChains& unmergedChains,
                               crChains& mergedChains) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<crChain> chain, unmergedChainOf(unmergedChains, unmergedMostRecent));
  // Matched by address, not by content, so an equal op elsewhere in the chain stays. If the op is
  // no longer there, nothing is inverted either.
  auto it = std::find_if(chain->ops.begin(), chain->ops.end(), [&](const OpPtr& o) { return o.get() == a.op.get(); });
  if (it == chain->ops.end()) return {};
  chain->ops.erase(it);
  TARN_ASSIGN_OR_RETURN(OpPtr inverted, invertOpForLocalNotifications(*a.op));
  return prependOpsToChain(mergedMostRecent, mergedChains, {inverted});
}

}  // namespace

// Returns the ops with oldName replaced in attribute changes and creates; ops of other kinds are
// passed on as they are. Changed ops are copies, so whoever else holds the old ones sees no
// change.
std::vector<OpPtr> fixupNamesInOps(const std::string& oldName, const std::string& newName,
                                   const std::vector<OpPtr>& ops, crChains& chains) {
  std::vector<OpPtr> fixed;
  fixed.reserve(ops.size());
  for (const OpPtr& o : ops) {
    if (o->kind() == OpKind::SetAttr && static_cast<const setAttrOp&>(*o).Name == oldName) {
      auto copy = std::make_shared<setAttrOp>(static_cast<const setAttrOp&>(*o));
      copy->Name = newName;
      fixed.push_back(copy);
    } else if (o->kind() == OpKind::Create && static_cast<const createOp&>(*o).NewName == oldName) {
      auto copy = std::make_shared<createOp>(static_cast<const createOp&>(*o));
      copy->NewName = newName;
      // A create that is half of a rename has a second record of its name in renamedOriginals,
      // keyed by original pointer. Both must change, or later lookups such as swapCopyEntry's
      // would find the old name.
      if (copy->renamed && !copy->RefBlocks.empty()) {
        const BlockPointer moved = chains.originalFromMostRecentOrSame(copy->RefBlocks.front());
        if (auto ri = chains.renamedOriginals.find(moved); ri != chains.renamedOriginals.end()) {
          ri->second.newName = newName;
        }
      }
      fixed.push_back(copy);
    } else {
      fixed.push_back(o);
    }
  }
  return fixed;
}

// Puts `ops` in front of the chain in the order given, and makes the chain if there is none.
base::Error prependOpsToChain(const BlockPointer& mostRecent, crChains& chains, const std::vector<OpPtr>& ops) {
  if (ops.empty()) return {};
  std::shared_ptr<crChain> chain = chains.chainByMostRecent(mostRecent);
  if (!chain) {
    TARN_RETURN_IF_ERROR(chains.makeChainForNewOp(mostRecent, ops.front()));
    chain = chains.chainByMostRecent(mostRecent);
    if (!chain) return base::Errorf("Couldn't find chain for %v after making it", mostRecent);
    // Making the chain can already have added the first op; clearing it keeps that op from
    // appearing twice after the insert.
    chain->ops.clear();
  }
  chain->ops.insert(chain->ops.begin(), ops.begin(), ops.end());
  return {};
}

// Kinds other than an entry copy never ask for a swap. Call this before doAction, which relies on
// the fromName and sizeOnly it sets.
base::Result<blockSwap> swapUnmergedBlock(crAction& action, const crChains& unmergedChains,
                                          const crChains& mergedChains, const DirBlock& unmergedBlock) {
  if (action.kind() != crActionKind::CopyUnmergedEntry) return blockSwap{};
  return swapCopyEntry(static_cast<copyUnmergedEntryAction&>(action), unmergedChains, mergedChains, unmergedBlock);
}

base::Error doAction(crAction& action, const base::Context& ctx, const fileBlockDeepCopier& unmergedCopier,
                     const fileBlockDeepCopier&, const DirBlock& source, DirBlock& merged) {
  switch (action.kind()) {
    case crActionKind::CopyUnmergedEntry:
      return doCopyEntry(static_cast<copyUnmergedEntryAction&>(action), source, merged);
    case crActionKind::CopyUnmergedAttr:
      return doCopyAttr(static_cast<copyUnmergedAttrAction&>(action), source, merged);
    case crActionKind::RmMergedEntry:
      // Erasing a name the block does not have does nothing, so no error comes of it.
      merged.Children.erase(static_cast<rmMergedEntryAction&>(action).name);
      return {};
    case crActionKind::RenameUnmerged: {
      auto& a = static_cast<renameUnmergedAction&>(action);
      TARN_ASSIGN_OR_RETURN(copiedFile copied,
                            crActionCopyFile(ctx, unmergedCopier, a.fromName, a.toName, a.symPath, source, merged));
      // updateRenameUnmerged finds the copy by this name.
      a.toName = std::move(copied.finalName);
      return {};
    }
    case crActionKind::RenameMerged:
      return doRenameMerged(static_cast<renameMergedAction&>(action), source, merged);
    // The block stays as it is; the op is dropped later, in updateOps.
    case crActionKind::DropUnmerged:
      return {};
  }
  return {};
}

// Expects `mergedBlock` as doAction left it, since several cases look up the entry under its final
// name and fail if it is not there.
base::Error updateOps(crAction& action, const BlockPointer& unmergedMostRecent,
                      const BlockPointer& mergedMostRecent, const DirBlock& unmergedBlock,
                      const DirBlock& mergedBlock, crChains& unmergedChains, crChains& mergedChains) {
  switch (action.kind()) {
    case crActionKind::CopyUnmergedEntry:
      return updateCopyEntry(static_cast<copyUnmergedEntryAction&>(action), unmergedMostRecent, mergedMostRecent,
                             mergedBlock, unmergedChains, mergedChains);
    case crActionKind::CopyUnmergedAttr: {
      const auto& a = static_cast<copyUnmergedAttrAction&>(action);
      TARN_ASSIGN_OR_RETURN(std::shared_ptr<crChain> chain, unmergedChainOf(unmergedChains, unmergedMostRecent));
      // The attributes were set on toName, so the unmerged ops have to speak of that name too.
      if (a.fromName != a.toName) chain->ops = fixupNamesInOps(a.fromName, a.toName, chain->ops, unmergedChains);
      return {};
    }
    case crActionKind::RmMergedEntry:
      return {};
    case crActionKind::RenameUnmerged:
      return updateRenameUnmerged(static_cast<renameUnmergedAction&>(action), unmergedMostRecent, mergedMostRecent,
                                  unmergedBlock, mergedBlock, unmergedChains, mergedChains);
    case crActionKind::RenameMerged:
      return updateRenameMerged(static_cast<renameMergedAction&>(action), unmergedMostRecent, mergedMostRecent,
                                mergedBlock, unmergedChains, mergedChains);
    case crActionKind::DropUnmerged:
      return updateDropUnmerged(static_cast<dropUnmergedAction&>(action), unmergedMostRecent, mergedMostRecent,
                                unmergedChains, mergedChains);
  }
  return {};
}

}  // namespace libtarn
