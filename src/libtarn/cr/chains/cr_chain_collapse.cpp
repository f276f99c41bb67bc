/*
 * Shortens a chain's ops by dropping creates that later ops undo and folding the syncs into the
 * last one. planCollapse reads the ops once, in order, and records only indices, blocks and
 * writes; keptOps then builds the new list, so the recorded indices stay valid until the end. The
 * surviving sync is changed in place, which other holders of that op also see. Blocks of things
 * created and removed within the list go back to the caller.
 */
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

// A pointer missing from `originals` counts as its own original. With b2 mapped to b1 and only b1
// created in the list, an unref of b2 passes and an unref of an unmapped b3 fails. An rm without
// unrefs passes.
bool allCreatedInList(const rmOp& rm, const BlockPointerSet& createdOriginals,
                      const std::unordered_map<BlockPointer, BlockPointer>& originals) {
  for (const BlockPointer& unref : rm.Unrefs()) {
    auto it = originals.find(unref);
    const BlockPointer& original = it == originals.end() ? unref : it->second;
    if (!createdOriginals.contains(original)) return false;
  }
  return true;
}

// What a collapse finds in a chain's ops: those that go, the blocks of
// what was created and removed inside the list, and the syncs' writes and
// blocks, which the last sync takes over.
struct collapsePlan {
  std::set<size_t> toRemove;
  std::vector<BlockPointer> toUnref;
  std::vector<WriteRange> writeRange;
  std::vector<BlockPointer> syncRefs, syncUnrefs;
  std::optional<size_t> lastSync;
  // The latest create of each name not yet removed, while the ops are read.
  std::map<std::string, size_t> lastCreate;
};

void noteCreate(const createOp& co, size_t i, collapsePlan& plan) {
  auto earlier = plan.lastCreate.find(co.NewName);
  // Only a renamed create displaces an earlier one: create "a" at 0 and a renamed create "a" at 3
  // mark 0 for removal. A plain create leaves the earlier op in place and just becomes the latest.
  if (co.renamed && earlier != plan.lastCreate.end()) plan.toRemove.insert(earlier->second);
  plan.lastCreate[co.NewName] = i;
}

void noteRm(const rmOp& rm, size_t i, const BlockPointerSet& createdOriginals,
            const std::unordered_map<BlockPointer, BlockPointer>& originals, collapsePlan& plan) {
  auto create = plan.lastCreate.find(rm.OldName);
  // No create of this name is pending, so the rm stays.
  if (create == plan.lastCreate.end()) return;
  // The create goes even if the rm stays. With a create at 1 and an rm at 4 that unrefs a block
  // from before the list, only 1 is dropped.
  plan.toRemove.insert(create->second);
  // Forgotten so that a second rm of the name cannot match the same create.
  plan.lastCreate.erase(create);
  // Created and removed inside the list: both ops vanish, the blocks go.
  if (allCreatedInList(rm, createdOriginals, originals)) {
    plan.toRemove.insert(i);
    plan.toUnref.insert(plan.toUnref.end(), rm.Unrefs().begin(), rm.Unrefs().end());
  }
}

void noteSync(const syncOp& so, size_t i, collapsePlan& plan) {
  plan.writeRange = so.collapseWriteRange(std::move(plan.writeRange));
  // This marks the last sync too; keptOps tests lastSync before toRemove, which is what saves it.
  plan.toRemove.insert(i);
  plan.syncRefs.insert(plan.syncRefs.end(), so.Refs().begin(), so.Refs().end());
  plan.syncUnrefs.insert(plan.syncUnrefs.end(), so.Unrefs().begin(), so.Unrefs().end());
  plan.lastSync = i;
}

collapsePlan planCollapse(const std::vector<OpPtr>& ops, const BlockPointerSet& createdOriginals,
                          const std::unordered_map<BlockPointer, BlockPointer>& originals) {
  collapsePlan plan;
  for (size_t i = 0; i < ops.size(); ++i) {
    const OpPtr& o = ops[i];
    // The kind decides the static_cast, so it must match the op's real type. Other kinds keep
    // their place.
    switch (o->kind()) {
      case OpKind::Create:
        noteCreate(static_cast<const createOp&>(*o), i, plan);
        break;
      case OpKind::Rm:
        noteRm(static_cast<const rmOp&>(*o), i, createdOriginals, originals, plan);
        break;
      case OpKind::Sync:
        noteSync(static_cast<const syncOp&>(*o), i, plan);
        break;
      default:
        break;
    }
  }
  return plan;
}

// The ops that stay, the last sync carrying what the removed syncs did.
std::vector<OpPtr> keptOps(const std::vector<OpPtr>& ops, const collapsePlan& plan) {
  std::vector<OpPtr> kept;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (plan.lastSync && i == *plan.lastSync) {
      // Guards the cast below, which would be undefined on another type of op.
      if (ops[i]->kind() != OpKind::Sync) {
        base::Fatal(base::Format("Op %s at index %d should have been a syncOp", ops[i]->String(), i));
      }
      auto& so = static_cast<syncOp&>(*ops[i]);
      // Replaced, not appended to: the collected range already includes this sync's own writes.
      // For sync, create, sync the result is create, sync, with both syncs' writes in the second.
      so.Writes = base::List<WriteRange>(plan.writeRange);
      for (const BlockPointer& ref : plan.syncRefs) so.AddRefBlock(ref);
      for (const BlockPointer& unref : plan.syncUnrefs) so.AddUnrefBlock(unref);
      kept.push_back(ops[i]);
    } else if (!plan.toRemove.contains(i)) {
      kept.push_back(ops[i]);
    }
  }
  return kept;
}

}  // namespace

std::vector<BlockPointer> crChain::collapse(const BlockPointerSet& createdOriginals,
                                            const std::unordered_map<BlockPointer, BlockPointer>& originals) {
  collapsePlan plan = planCollapse(ops, createdOriginals, originals);
  // Blocks are collected only together with a marked op, so toUnref is empty here and ops stays
  // untouched.
  if (plan.toRemove.empty()) return plan.toUnref;
  ops = keptOps(ops, plan);
  return plan.toUnref;
}

}  // namespace libtarn
