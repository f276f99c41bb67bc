/*
 * Decides whether a chain belongs to a file or a directory and sets the chain's file flag only for
 * a file. The ops are tried first; if they hold only mtime changes, the parent directory's newest
 * block is read and the entry's type is looked up there. That needs the marks, originals and
 * renames of all revisions, so identifyType has to run once the chains are complete.
 */
#include "base/format.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/errors/errors.h"
#include "libtarn/ops/set_attr_op.h"

namespace libtarn {
namespace {

// Whether the ops alone settle the type; when they hold only mtime changes,
// the parent pointer of the last one is left in `parent`.
bool typeFromOps(const std::vector<OpPtr>& ops, bool& file, BlockPointer& parent) {
  for (const OpPtr& o : ops) {
    if (o->kind() == OpKind::Sync) {
      file = true;
      return true;
    }
    // Other ops, such as a create or an rm, end the search with the flag left as it was, which
    // stands for a directory.
    if (o->kind() != OpKind::SetAttr) return true;
    const auto& sao = static_cast<const setAttrOp&>(*o);
    if (sao.Attr != attrChange::Mtime) {
      file = true;
      return true;
    }
    parent = sao.Dir.Ref;
  }
  return false;
}

}  // namespace

base::Error crChain::identifyType(const base::Context& ctx, chainsBlockState& blocks,
                                  const std::shared_ptr<const KeyMetadata>& kmd, const crChains& chains) {
  if (ops.empty()) return {};
  BlockPointer parent;
  if (typeFromOps(ops, file, parent)) return {};

  // Only mtime changes: a file or a directory whose time changed, so ask the
  // entry in its parent.
  BlockPointer parentOriginal = parent;
  // A parent created in these revisions may have no entry in originals; it then counts as its own
  // original.
  bool known = chains.createdOriginals.contains(parent);
  if (auto it = chains.originals.find(parent); it != chains.originals.end()) {
    parentOriginal = it->second;
    known = true;
  }
  if (!known) {
    if (chains.deletedOriginals.contains(parent)) return {};
    return NoChainFoundError(parent);
  }
  // After a rename the entry stands in its new parent, so that directory's block has to be read
  // instead.
  if (auto renamed = chains.renamedOriginals.find(original); renamed != chains.renamedOriginals.end()) {
    parentOriginal = renamed->second.originalNewParent;
  }
  auto parentChain = chains.byOriginal.find(parentOriginal);
  if (parentChain == chains.byOriginal.end()) return NoChainFoundError(parentOriginal);

  lockState lState(nullptr);
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> dir,
                        blocks.GetDirBlockForReading(ctx, &lState, kmd, parentChain->second->mostRecent,
                                                     blocks.folderBranch().Branch, path{}));
  for (const auto& [name, entry] : dir->Children) {
    if (static_cast<const BlockPointer&>(entry) != mostRecent) continue;
    switch (entry.Type) {
      case EntryType::File:
      case EntryType::Exec:
        file = true;
        return {};
      case EntryType::Dir:
        return {};
      default:
        return base::Errorf("Unexpected chain type: %s", String(entry.Type));
    }
  }
  // A deleted entry is no longer in its parent, so a miss is expected and the flag stays as it
  // was.
  if (chains.deletedOriginals.contains(original)) return {};
  return base::Errorf("Couldn't find directory entry for %v", mostRecent);
}

}  // namespace libtarn
