/*
 * Collapses a pointer map so that each lookup gives a final answer, then applies it to the fields
 * of ops. consolidatePointerUpdates has to run before fixOpPointersForUpdate, which takes a single
 * step per pointer. Depending on the op's kind, fixOp sends a field through the map, through the
 * chains or through both, and clears recorded updates that are not kept. addUnrefToFinalResOp does
 * not use the map and gathers unrefs at the end of an op list.
 */
#include "libtarn/folder/resolution_pointers.h"

#include <memory>
#include <vector>

#include "base/fatal.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

// The result may refer to the argument itself, so do not keep it when passing a temporary.
const BlockPointer& mostRecentOrSame(const crChains& chains, const BlockPointer& original) {
  auto it = chains.byOriginal.find(original);
  return it == chains.byOriginal.end() ? original : it->second->mostRecent;
}

const BlockPointer& originalOrSame(const crChains& chains, const BlockPointer& mostRecent) {
  auto it = chains.byMostRecent.find(mostRecent);
  return it == chains.byMostRecent.end() ? mostRecent : it->second->original;
}

// Sets both sides to the new pointer, so 5->6 becomes 7->7 when the map holds 5->7. An Unref
// without an entry leaves the update unchanged.
base::Error fixUpdate(blockUpdate& update, const pointerUpdates& updates) {
  auto it = updates.find(update.Unref);
  if (it == updates.end()) return {};
  TARN_ASSIGN_OR_RETURN(update, makeBlockUpdate(it->second, it->second));
  return {};
}

void fixPointer(BlockPointer& ptr, const pointerUpdates& updates) {
  if (auto it = updates.find(ptr); it != updates.end()) ptr = it->second;
}

base::Error fixOp(op& o, const pointerUpdates& updates, const crChains& chains) {
  switch (o.kind()) {
    case OpKind::Create: {
      auto& co = static_cast<createOp&>(o);
      for (BlockPointer& ref : co.RefBlocks) {
        // The chain step comes first because the map may be keyed by the most recent pointer it
        // yields.
        ref = mostRecentOrSame(chains, ref);
        fixPointer(ref, updates);
      }
      co.Updates.clear();
      return fixUpdate(co.Dir, updates);
    }
    case OpKind::Rm: {
      auto& ro = static_cast<rmOp&>(o);
      // Goes the opposite way from a create's refs: back to the original pointer, without using
      // the map.
      for (BlockPointer& unref : ro.UnrefBlocks) unref = originalOrSame(chains, unref);
      ro.Updates.clear();
      return fixUpdate(ro.Dir, updates);
    }
    case OpKind::Rename: {
      auto& rn = static_cast<renameOp&>(o);
      fixPointer(rn.Renamed, updates);
      // Unlike the other kinds handled here, a rename keeps its Updates, and only their Ref side
      // is mapped.
      for (blockUpdate& update : rn.Updates) fixPointer(update.Ref, updates);
      TARN_RETURN_IF_ERROR(fixUpdate(rn.OldDir, updates));
      return fixUpdate(rn.NewDir, updates);
    }
    case OpKind::Sync: {
      auto& so = static_cast<syncOp&>(o);
      so.Updates.clear();
      return fixUpdate(so.File, updates);
    }
    case OpKind::SetAttr: {
      auto& sa = static_cast<setAttrOp&>(o);
      fixPointer(sa.File, updates);
      sa.Updates.clear();
      return fixUpdate(sa.Dir, updates);
    }
    default:
      return {};
  }
}

}  // namespace

void addUnrefToFinalResOp(opsList& ops, const BlockPointer& ptr, const BlockPointerSet& doNotUnref) {
  // Matches on the block ID alone, hence a walk over the set instead of a lookup.
  for (const BlockPointer& keep : doNotUnref) {
    if (keep.ID == ptr.ID) return;
  }
  if (ops.empty()) base::Fatal("addUnrefToFinalResOp needs at least one op");
  // An empty slot waits for the revision's own resolutionOp, which holds no
  // owed unrefs.
  if (!ops.back() || ops.back()->kind() != OpKind::Resolution) ops.push_back(std::make_shared<resolutionOp>());
  ops.back()->AddUnrefBlock(ptr);
}

// For 1->2 and 2->3, key 2 is inner because 1 leads to it. Only 1 is followed, giving 1->3, and 2
// is dropped.
void consolidatePointerUpdates(pointerUpdates& updates) {
  std::unordered_set<BlockPointer> inner;
  for (const auto& [from, to] : updates) {
    // An entry that maps to itself, such as 5->5, does not make its own key inner, so it is kept
    // unless another key leads to it.
    if (from != to && updates.contains(to)) inner.insert(to);
  }
  pointerUpdates consolidated;
  std::unordered_set<BlockPointer> reached;
  for (const auto& [from, to] : updates) {
    if (inner.contains(from)) continue;
    // Follow the chain to its end; a repeat means a cycle, which ends it.
    std::unordered_set<BlockPointer> seen{from};
    BlockPointer end = to;
    for (auto next = updates.find(end); next != updates.end() && seen.insert(end).second;
         next = updates.find(end)) {
      reached.insert(end);
      end = next->second;
    }
    consolidated[from] = end;
  }
  // A cycle that no chain enters has no end to name: it stays as it was.
  for (const BlockPointer& key : inner) {
    if (!reached.contains(key)) consolidated[key] = updates.at(key);
  }
  updates = std::move(consolidated);
}

base::Result<opsList> fixOpPointersForUpdate(const opsList& ops, const pointerUpdates& updates,
                                             const crChains& chains) {
  opsList fixed;
  fixed.reserve(ops.size() + 1);
  fixed.emplace_back();
  for (const OpPtr& o : ops) {
    // Ops are edited through shared pointers, so a failure here leaves the earlier ones already
    // rewritten.
    TARN_RETURN_IF_ERROR(fixOp(*o, updates, chains));
    fixed.push_back(o);
  }
  return fixed;
}

}  // namespace libtarn
