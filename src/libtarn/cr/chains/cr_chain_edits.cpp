// Lookups, queries and the edits a resolution makes to a set of chains.
#include <memory>
#include <utility>

#include "base/format.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/errors/errors.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {

// Feeds the ranges gathered so far into each sync op in list order, so a later write or truncate
// is folded over the earlier ones. A chain whose file flag is unset gives an empty result even if
// it holds sync ops.
std::vector<WriteRange> crChain::getCollapsedWriteRange() const {
  std::vector<WriteRange> collapsed;
  if (!file) return collapsed;
  for (const OpPtr& o : ops) {
    if (o->kind() == OpKind::Sync) collapsed = static_cast<const syncOp&>(*o).collapseWriteRange(std::move(collapsed));
  }
  return collapsed;
}

void crChain::removeSyncOps() {
  std::erase_if(ops, [](const OpPtr& o) { return o->kind() == OpKind::Sync; });
}

bool crChain::hasSyncOp() const {
  for (const OpPtr& o : ops) {
    if (o->kind() == OpKind::Sync) return true;
  }
  return false;
}

bool crChain::hasSetAttrOp() const {
  for (const OpPtr& o : ops) {
    if (o->kind() == OpKind::SetAttr) return true;
  }
  return false;
}

std::shared_ptr<crChain> crChains::chainByOriginal(const BlockPointer& original) const {
  auto it = byOriginal.find(original);
  return it == byOriginal.end() ? nullptr : it->second;
}

// Only the current end of a chain is a key here. For a chain 10 to 11 to 12 the lookup of 12 gives
// 10, while 10 and 11 both fail with NoChainFoundError.
base::Result<BlockPointer> crChains::originalFromMostRecent(const BlockPointer& ptr) const {
  std::shared_ptr<crChain> chain = chainEndingAt(ptr);
  if (!chain) return base::Error(NoChainFoundError(ptr));
  return chain->original;
}

BlockPointer crChains::originalFromMostRecentOrSame(const BlockPointer& ptr) const {
  std::shared_ptr<crChain> chain = chainEndingAt(ptr);
  return chain ? chain->original : ptr;
}

base::Result<BlockPointer> crChains::mostRecentFromOriginal(const BlockPointer& original) const {
  std::shared_ptr<crChain> chain = chainByOriginal(original);
  if (!chain) return base::Error(NoChainFoundError(original));
  return chain->mostRecent;
}

BlockPointer crChains::mostRecentFromOriginalOrSame(const BlockPointer& original) const {
  std::shared_ptr<crChain> chain = chainByOriginal(original);
  return chain ? chain->mostRecent : original;
}

// Rekeys a chain under another starting pointer. Both checks come before the first change, so a
// failed call leaves the maps as they were; passing the same pointer twice is refused as already
// existing. byMostRecent needs no update because it shares the chain object and the end does not
// move.
base::Error crChains::changeOriginal(const BlockPointer& oldOriginal, const BlockPointer& newOriginal) {
  auto it = byOriginal.find(oldOriginal);
  if (it == byOriginal.end()) return NoChainFoundError(oldOriginal);
  if (byOriginal.contains(newOriginal)) {
    return base::Errorf("crChains.changeOriginal: New original %v already exists", newOriginal);
  }
  std::shared_ptr<crChain> chain = std::move(it->second);
  byOriginal.erase(it);
  chain->original = newOriginal;
  byOriginal[newOriginal] = chain;
  // Older entries still name oldOriginal. With 11 mapped to 10 and 10 changed to 15, this entry
  // lets originalOf go from 11 over 10 to 15.
  originals[oldOriginal] = newOriginal;
  if (deletedOriginals.erase(oldOriginal) > 0) deletedOriginals.insert(newOriginal);
  createdOriginals.erase(oldOriginal);
  if (auto renamed = renamedOriginals.find(oldOriginal); renamed != renamedOriginals.end()) {
    renameInfo info = renamed->second;
    renamedOriginals.erase(renamed);
    renamedOriginals[newOriginal] = std::move(info);
  }
  return {};
}

namespace {

// Follows `originals` back to the pointer before every revision.
BlockPointer originalOf(const std::unordered_map<BlockPointer, BlockPointer>& originals, BlockPointer ptr) {
  // Each step moves to an earlier pointer; the bound only guards a cycle.
  for (size_t steps = 0; steps <= originals.size(); ++steps) {
    auto it = originals.find(ptr);
    if (it == originals.end()) break;
    ptr = it->second;
  }
  return ptr;
}

}  // namespace

// Makes a copy whose before-pointers name the chain starts, leaving the given op and its Ref
// pointers alone. With revisions 1 to 2 to 3, a sync from 3 to 4 comes back as 1 to 4. Pointers
// with no entry in originals stay as they are. GC ops are returned uncopied, and rekey and
// resolution ops give a null pointer that the caller must check for.
OpPtr crChains::copyOpAndRevertUnrefsToOriginals(const OpPtr& o) const {
  auto revert = [this](BlockPointer& ptr) { ptr = originalOf(originals, ptr); };
  switch (o->kind()) {
    case OpKind::Create: {
      auto copy = std::make_shared<createOp>(static_cast<const createOp&>(*o));
      revert(copy->Dir.Unref);
      return copy;
    }
    case OpKind::Rm: {
      auto copy = std::make_shared<rmOp>(static_cast<const rmOp&>(*o));
      revert(copy->Dir.Unref);
      return copy;
    }
    case OpKind::Rename: {
      auto copy = std::make_shared<renameOp>(static_cast<const renameOp&>(*o));
      revert(copy->OldDir.Unref);
      revert(copy->NewDir.Unref);
      revert(copy->Renamed);
      return copy;
    }
    case OpKind::Sync: {
      auto copy = std::make_shared<syncOp>(static_cast<const syncOp&>(*o));
      revert(copy->File.Unref);
      return copy;
    }
    case OpKind::SetAttr: {
      auto copy = std::make_shared<setAttrOp>(static_cast<const setAttrOp&>(*o));
      revert(copy->Dir.Unref);
      revert(copy->File);
      return copy;
    }
    case OpKind::GC:
      return o;
    case OpKind::Rekey:
    case OpKind::Resolution:
      return {};
  }
  return {};
}

// The update has to be a reference into the op, since makeChainForOp reads it from there. For that
// call it runs from target to the op's own Unref, so the chain ending at target, or a new one,
// takes the op. A failing makeBlockUpdate returns before the update is written; after the call the
// saved value is put back on success and error alike.
base::Error crChains::makeChainForNewOpWithUpdate(const BlockPointer& target, const OpPtr& o, blockUpdate& update) {
  const blockUpdate saved = update;
  TARN_ASSIGN_OR_RETURN(blockUpdate pointed, makeBlockUpdate(target, saved.Unref));
  update = pointed;
  base::Error err = makeChainForOp(o);
  update = saved;
  return err;
}

base::Error crChains::makeChainForNewOp(const BlockPointer& target, const OpPtr& o) {
  switch (o->kind()) {
    case OpKind::Create:
      return makeChainForNewOpWithUpdate(target, o, static_cast<createOp&>(*o).Dir);
    case OpKind::Rm:
      return makeChainForNewOpWithUpdate(target, o, static_cast<rmOp&>(*o).Dir);
    case OpKind::SetAttr:
      return makeChainForNewOpWithUpdate(target, o, static_cast<setAttrOp&>(*o).Dir);
    case OpKind::Sync:
      return makeChainForNewOpWithUpdate(target, o, static_cast<syncOp&>(*o).File);
    case OpKind::Rename: {
      const auto& ro = static_cast<const renameOp&>(*o);
      // A placeholder create makes the chain; the rename then takes its place.
      const BlockPointer& newDir = ro.NewDir.IsZero() ? ro.OldDir.Unref : ro.NewDir.Unref;
      TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> placeholder, newCreateOp(ro.NewName, newDir, EntryType::File));
      TARN_RETURN_IF_ERROR(makeChainForNewOpWithUpdate(target, placeholder, placeholder->Dir));
      // The placeholder moved the chain's end to newDir, so this lookup succeeds only if target is
      // that directory's Unref.
      std::shared_ptr<crChain> chain = chainEndingAt(target);
      if (!chain) return base::Errorf("Couldn't find chain for %v after making it", target);
      // A length other than one means target already had a chain with ops, and putting the rename
      // in slot 0 would overwrite one of them.
      if (chain->ops.size() != 1) return base::Errorf("Chain of unexpected length for %v after making it", target);
      chain->ops[0] = o;
      return {};
    }
    default:
      return base::Errorf("Couldn't make chain with unknown operation %s", o->String());
  }
}

}  // namespace libtarn
