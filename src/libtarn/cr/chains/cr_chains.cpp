/*
 * Turns the ops of a run of revisions into chains that tie a node's pointer before the run to its
 * newest one. newCRChains feeds the revisions in, addOps copies their ops, and makeChainForOp
 * moves chain ends and files each op under its node, with renames split into an rm and a create.
 * byOriginal and byMostRecent share the same chain objects. Revisions must come oldest first,
 * because an update extends a chain only if it starts where that chain ends now.
 */
#include "libtarn/cr/chains/cr_chains.h"

#include <utility>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {

std::string renameInfo::String() const {
  return base::Format("renameInfo{originalOldParent: %s, oldName: %s, originalNewParent: %s, newName: %s}",
                      originalOldParent, oldName, originalNewParent, newName);
}

std::shared_ptr<crChain> crChains::chainEndingAt(const BlockPointer& ptr) const {
  auto it = byMostRecent.find(ptr);
  return it == byMostRecent.end() ? nullptr : it->second;
}

base::Error crChains::addOp(const BlockPointer& ptr, const OpPtr& o) {
  std::shared_ptr<crChain> chain = chainEndingAt(ptr);
  if (!chain) return base::Errorf("Could not find chain for most recent ptr %v", ptr);
  chain->ops.push_back(o);
  return {};
}

base::Error crChains::makeChainForOp(const OpPtr& o) {
  // Leaves before the pointers are read, so a GC op moves no chain and marks nothing as deleted.
  if (o->kind() == OpKind::GC) return {};

  // A create from 10 to 11 starts a chain with original 10 and end 11. A later update from 11 to
  // 12 finds it by 11, moves its end to 12 and maps 12 to 10 in originals.
  for (const blockUpdate& update : o->allUpdates()) {
    std::shared_ptr<crChain> chain = chainEndingAt(update.Unref);
    if (!chain) {
      chain = std::make_shared<crChain>();
      chain->original = update.Unref;
      chain->mostRecent = update.Unref;
      byOriginal[chain->original] = chain;
    }
    if (!chain->mostRecent.ID.empty()) byMostRecent.erase(chain->mostRecent);
    chain->mostRecent = update.Ref;
    byMostRecent[update.Ref] = chain;
    // An update that ends at the original gets no entry, since a pointer mapped to itself would be
    // a cycle.
    if (chain->original != update.Ref) originals[update.Ref] = chain->original;
  }

  for (const BlockPointer& ref : o->Refs()) createdOriginals.insert(ref);
  // Deleted nodes are marked by their original: if a chain runs from 10 to 12, an unref of 12
  // marks 10.
  for (const BlockPointer& unref : o->Unrefs()) {
    std::shared_ptr<crChain> chain = chainEndingAt(unref);
    deletedOriginals.insert(chain ? chain->original : unref);
  }

  switch (o->kind()) {
    case OpKind::Create:
      return addOp(static_cast<const createOp&>(*o).Dir.Ref, o);
    case OpKind::Rm:
      return addOp(static_cast<const rmOp&>(*o).Dir.Ref, o);
    case OpKind::Sync:
      return addOp(static_cast<const syncOp&>(*o).File.Ref, o);
    case OpKind::SetAttr: {
      // The change belongs to the entry's own chain, not its directory's.
      const BlockPointer& file = static_cast<const setAttrOp&>(*o).File;
      if (!chainEndingAt(file)) {
        auto chain = std::make_shared<crChain>();
        chain->original = file;
        chain->mostRecent = file;
        byOriginal[file] = chain;
        byMostRecent[file] = chain;
      }
      return addOp(file, o);
    }
    case OpKind::Rename:
      return makeChainForRename(static_cast<const renameOp&>(*o));
    case OpKind::Resolution:
      resOps.push_back(o);
      return {};
    case OpKind::Rekey:
    case OpKind::GC:
      return {};
  }
  base::Fatal(base::Format("Unrecognized operation: %v", o->String()));
}

// Files a rename as an rm in the old directory and a create in the new one, so each directory's
// chain shows its own part. makeChainForOp has to move the chain ends first, as addOp looks the
// chains up by the Ref pointers used here.
base::Error crChains::makeChainForRename(const renameOp& ro) {
  // The old directory loses the entry.
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<rmOp> rm, newRmOp(ro.OldName, ro.OldDir.Unref));
  rm->setWriterInfo(ro.getWriterInfo());
  rm->setLocalTimestamp(ro.getLocalTimestamp());
  rm->Dir.Ref = ro.OldDir.Ref;
  TARN_RETURN_IF_ERROR(addOp(ro.OldDir.Ref, rm));

  const blockUpdate newDir = ro.NewDir.IsZero() ? ro.OldDir : ro.NewDir;

  if (!ro.Unrefs().empty()) {
    // The rename replaced an entry at its new name.
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<rmOp> replaced, newRmOp(ro.NewName, newDir.Unref));
    replaced->setWriterInfo(ro.getWriterInfo());
    TARN_RETURN_IF_ERROR(replaced->Dir.setRef(newDir.Ref));
    // The rm of the replaced entry goes in ahead of the create that takes the same name.
    TARN_RETURN_IF_ERROR(addOp(newDir.Ref, replaced));
    for (const BlockPointer& unref : ro.Unrefs()) replaced->AddUnrefBlock(unref);
  }

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> co, newCreateOp(ro.NewName, newDir.Unref, ro.RenamedType));
  co->setWriterInfo(ro.getWriterInfo());
  co->setLocalTimestamp(ro.getLocalTimestamp());
  co->renamed = true;
  co->Dir.Ref = newDir.Ref;
  TARN_RETURN_IF_ERROR(addOp(newDir.Ref, co));

  if (ro.Renamed.IsZero()) return {};
  std::shared_ptr<crChain> newParent = chainEndingAt(newDir.Ref);
  if (!newParent) return base::Errorf("While renaming, couldn't find the chain for the new parent %v", newDir.Ref);
  std::shared_ptr<crChain> oldParent = chainEndingAt(ro.OldDir.Ref);
  if (!oldParent) return base::Errorf("While renaming, couldn't find the chain for the old parent %v", ro.OldDir.Ref);

  BlockPointer renamedOriginal = ro.Renamed;
  if (std::shared_ptr<crChain> renamed = chainEndingAt(ro.Renamed)) renamedOriginal = renamed->original;
  // The first rename fixes the old side, and later ones replace only the new side. Moving x in a
  // to y in b and then to z in c gives old name x in a and new name z in c.
  auto [it, fresh] = renamedOriginals.try_emplace(renamedOriginal);
  if (fresh) {
    it->second.originalOldParent = oldParent->original;
    it->second.oldName = ro.OldName;
  }
  it->second.originalNewParent = newParent->original;
  it->second.newName = ro.NewName;
  // The create went in through addOp, not makeChainForOp, so this ref does not mark the moved
  // entry as created.
  co->AddRefBlock(renamedOriginal);
  return {};
}

base::Error crChains::addOps(const PrivateMetadata& privateMD, const writerInfo& winfo,
                             base::Time localTimestamp) {
  // After a load the ops of a changes block stand in Changes too. The chains
  // change their ops, so each is a copy of what the revision's bytes hold.
  for (const OpPtr& original : privateMD.Changes.Ops) {
    OpPtr o = original->wireCopy();
    o->setFinalPath(original->getFinalPath());
    o->setWriterInfo(winfo);
    o->setLocalTimestamp(localTimestamp);
    TARN_RETURN_IF_ERROR(makeChainForOp(o));
  }
  return {};
}

namespace {

// A zero pointer means that there is no changes block to record. Otherwise the block is put in a
// path of one node so that its indirect blocks can be listed as a file's are.
base::Error addBlockChangePointers(const base::Context& ctx, const chainMetadata& md, chainsBlockState& blocks,
                                   crChains& chains) {
  const BlockPointer& changes = md.Data().ChangesBlockInfo();
  if (changes.IsZero()) return {};
  chains.blockChangePointers.insert(changes);
  lockState lState(nullptr);
  path p;
  static_cast<FolderBranch&>(p) = blocks.folderBranch();
  p.nodes.push_back(pathNode{changes, base::Format("<MD rev %d>", md.Revision())});
  TARN_ASSIGN_OR_RETURN(std::vector<BlockInfo> infos,
                        blocks.GetIndirectFileBlockInfos(ctx, &lState, md.keyMetadata(), p));
  for (const BlockInfo& info : infos) chains.blockChangePointers.insert(info);
  return {};
}

}  // namespace

base::Result<std::unique_ptr<crChains>> newCRChains(const base::Context& ctx, const tarncodec::Codec& codec,
                                                    const std::vector<chainMetadataPtr>& mds,
                                                    chainsBlockState& blocks, bool identifyTypes) {
  if (mds.empty()) base::Fatal("newCRChains needs at least one revision");
  auto chains = std::make_unique<crChains>();
  for (const chainMetadataPtr& md : mds) {
    // Such a revision adds no ops, but if it is the last one its root and key metadata are still
    // used below.
    if (md->IsWriterMetadataCopiedSet()) continue;
    const writerInfo winfo{md->LastModifyingWriter(), md->LastModifyingWriterVerifyingKey(), md->Revision()};
    base::Error addErr = chains->addOps(md->Data(), winfo, md->LocalTimestamp());
    TARN_RETURN_IF_ERROR(addBlockChangePointers(ctx, *md, blocks, *chains));
    if (addErr) return addErr;
    // Needs this revision's ops applied and the next one's not yet, as byMostRecent then has the
    // end that Dir names. The first revision with a match settles it.
    if (chains->originalRoot.IsZero()) {
      auto root = chains->byMostRecent.find(md->Data().Dir);
      if (root != chains->byMostRecent.end()) chains->originalRoot = root->second->original;
    }
  }

  const chainMetadata& newest = *mds.back();
  chains->mostRecentChainMDInfo = {newest.keyMetadata(), newest.Data().Dir};
  // Runs after all revisions, because collapse and identifyType are given the created and original
  // records and need them finished.
  for (auto& [original, chain] : chains->byOriginal) {
    for (const BlockPointer& ptr : chain->collapse(chains->createdOriginals, chains->originals)) {
      chains->toUnrefPointers.insert(ptr);
    }
    if (identifyTypes) {
      TARN_RETURN_IF_ERROR(chain->identifyType(ctx, blocks, newest.keyMetadata(), *chains));
    }
  }
  return chains;
}

// Keeps the order of the given revisions, which newCRChains relies on; an empty list ends in its
// fatal error.
base::Result<std::unique_ptr<crChains>> newCRChainsForIRMDs(const base::Context& ctx,
                                                            const tarncodec::Codec& codec,
                                                            const std::vector<ImmutableRootMetadataPtr>& irmds,
                                                            chainsBlockState& blocks, bool identifyTypes) {
  std::vector<chainMetadataPtr> mds;
  mds.reserve(irmds.size());
  for (const ImmutableRootMetadataPtr& irmd : irmds) mds.push_back(chainMetadataOf(irmd));
  return newCRChains(ctx, codec, mds, blocks, identifyTypes);
}

}  // namespace libtarn
