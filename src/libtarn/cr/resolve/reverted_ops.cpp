/*
 * Turns one side's chains back into a flat list of ops expressed against the pointers its branch
 * started from. An index built from the recorded renames lets each renamed create be traced to the
 * node it moved, and from there rebuilt as a single rename op. The other side's chains are only
 * read, to see which nodes it deleted or renamed, since both change what is emitted. The last
 * function stands apart: it inspects an error and the merged ops to tell whether the branch can
 * still be resolved.
 */
#include "libtarn/cr/resolve/reverted_ops.h"

#include <memory>
#include <utility>

#include "base/format.h"
#include "libtarn/cr/resolve/merged_paths.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {

namespace {

// Names a rename by where it landed: the original pointer of the new parent plus the new name.
// That is all a renamed create knows about itself.
struct crRenameHelperKey {
  BlockPointer parentOriginal;
  std::string name;

  friend bool operator==(const crRenameHelperKey&, const crRenameHelperKey&) = default;
};

// XOR may give two different keys the same hash; the map then separates them by the member-wise
// operator==.
struct renameKeyHash {
  size_t operator()(const crRenameHelperKey& k) const {
    return std::hash<BlockPointer>()(k.parentOriginal) ^ std::hash<std::string>()(k.name);
  }
};

// A renamed create as the rename it stands for; null to skip it.
base::Result<OpPtr> revertRenamedCreate(const base::Context& ctx, crRunEnv& env, const createOp& co,
                                        const crChain& chain, crChains& chains, const crChains& otherChains,
                                        const std::unordered_map<crRenameHelperKey, BlockPointer, renameKeyHash>& index,
                                        bool* isRename) {
  *isRename = false;
  // The index is keyed by original parents, so the lookup uses the chain's original and not its
  // most recent pointer.
  auto found = index.find(crRenameHelperKey{chain.original, co.NewName});
  if (found == index.end()) {
    // A link, or an entry with a crSymPath, may lack a rename record and is skipped; for any other
    // create a missing record fails the whole call.
    if (!co.crSymPath.empty() || co.Type == EntryType::Sym) return OpPtr();
    return base::Errorf("Couldn't find corresponding renamed original for %v, %s", chain.original, co.NewName);
  }
  const BlockPointer& node = found->second;
  // A rename needs a node that existed at the branch point and still exists on the other side. If
  // the other side deleted it, or this side created it, the op stays a create.
  if (otherChains.deletedOriginals.contains(node) || chains.createdOriginals.contains(node)) {
    OpPtr copy = chains.copyOpAndRevertUnrefsToOriginals(std::make_shared<createOp>(co));
    const path file = co.getFinalPath().ChildPath(co.NewName, chains.mostRecentFromOriginalOrSame(node));
    // The create has to reference the file's child blocks as well as its top block; directories
    // are left out.
    if (co.Type != EntryType::Dir) TARN_RETURN_IF_ERROR(addChildBlocksIfIndirectFile(ctx, env, chains, file, *copy));
    return copy;
  }
  auto ri = chains.renamedOriginals.find(node);
  if (ri == chains.renamedOriginals.end()) return base::Errorf("Couldn't find the rename info for original %v", node);
  const renameInfo& info = ri->second;
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<renameOp> ro, newRenameOp(info.oldName, info.originalOldParent, info.newName,
                                                                  info.originalNewParent, node, co.Type));
  ro->AddSelfUpdate(info.originalOldParent);
  // For a rename within one directory both parents are the same pointer, which is registered only
  // once.
  if (info.originalNewParent != info.originalOldParent) ro->AddSelfUpdate(info.originalNewParent);
  for (const BlockPointer& unref : co.UnrefBlocks) ro->AddUnrefBlock(chains.originalFromMostRecentOrSame(unref));
  *isRename = true;
  return OpPtr(ro);
}

}  // namespace

base::Result<std::vector<OpPtr>> makeRevertedOps(const base::Context& ctx, crRunEnv& env,
                                                 const std::vector<path>& paths, crChains& chains,
                                                 const crChains& otherChains) {
  std::unordered_map<crRenameHelperKey, BlockPointer, renameKeyHash> index;
  // Example: node 30 moved from "a" in directory 1 to "b" in directory 20 is stored as {20, "b"}
  // -> 30.
  for (const auto& [node, info] : chains.renamedOriginals) index[{info.originalNewParent, info.newName}] = node;

  std::vector<OpPtr> ops;
  // Given deepest-first paths, the reverse walk emits a directory's ops before those of the
  // entries below it.
  for (auto p = paths.rbegin(); p != paths.rend(); ++p) {
    std::shared_ptr<crChain> chain = chains.chainByMostRecent(p->tailPointer());
    if (!chain) return base::Errorf("makeRevertedOps: Couldn't find chain for %v", p->tailPointer());
    for (const OpPtr& o : chain->ops) {
      // A removal without unreferenced blocks is the old half of a rename. The rename op built
      // from the matching create already covers it, so emitting both would remove the entry twice.
      if (o->kind() == OpKind::Rm && o->Unrefs().empty()) continue;
      if (o->kind() == OpKind::Create && static_cast<const createOp&>(*o).renamed) {
        bool isRename = false;
        TARN_ASSIGN_OR_RETURN(OpPtr reverted, revertRenamedCreate(ctx, env, static_cast<const createOp&>(*o), *chain,
                                                                  chains, otherChains, index, &isRename));
        if (!reverted) continue;
        if (!isRename) {
          ops.push_back(std::move(reverted));
          continue;
        }
        const auto& ro = static_cast<const renameOp&>(*reverted);
        // A removal that does unreference blocks was emitted earlier and may be the old half of
        // this same rename. Directory and name identify it, and the rename takes over its slot, so
        // the order of the other ops is unchanged.
        auto replaced = std::find_if(ops.begin(), ops.end(), [&](const OpPtr& c) {
          return c->kind() == OpKind::Rm && static_cast<const rmOp&>(*c).Dir.Unref == ro.OldDir.Unref &&
                 static_cast<const rmOp&>(*c).OldName == ro.OldName;
        });
        if (replaced != ops.end()) {
          *replaced = std::move(reverted);
        } else {
          ops.push_back(std::move(reverted));
        }
        continue;
      }
      OpPtr copy = chains.copyOpAndRevertUnrefsToOriginals(o);
      if (!copy) continue;
      if (copy->kind() == OpKind::SetAttr) {
        auto& sa = static_cast<setAttrOp&>(*copy);
        // If the other side moved the file, its attributes now belong to an entry in another
        // directory, so the op is pointed at that new parent.
        if (auto ri = otherChains.renamedOriginals.find(sa.File); ri != otherChains.renamedOriginals.end()) {
          TARN_RETURN_IF_ERROR(sa.Dir.setUnref(ri->second.originalNewParent));
        }
      }
      ops.push_back(std::move(copy));
    }
  }
  return ops;
}

// Both conditions must hold: the error itself is one of the two block types, and at least one GC
// op appears somewhere in the merged revisions. With no merged revisions the answer is false.
bool unresolvableAfterFailure(const base::Error& err, const std::vector<std::vector<OpPtr>>& mergedRevisionOps) {
  if (!base::isType<tarnblock::BServerErrorBlockNonExistent>(err) &&
      !base::isType<tarnblock::BServerErrorBlockDeleted>(err)) {
    return false;
  }
  for (const auto& ops : mergedRevisionOps) {
    for (const OpPtr& o : ops) {
      if (o->kind() == OpKind::GC) return true;
    }
  }
  return false;
}

}  // namespace libtarn
