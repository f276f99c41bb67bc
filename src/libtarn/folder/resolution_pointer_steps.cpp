/*
 * Builds one map from old pointers to new ones out of a revision's ops and the unmerged and merged
 * chains, and rewrites the ops through it. updateResolutionPointers runs the helpers in a fixed
 * order: entries come from the resolutionOp, then from syncs and chains, and are consolidated
 * before the other ops are rewritten. Several helpers share that resolutionOp and change its
 * Updates in place, while owed unrefs collect at the end of the rewritten list.
 * unrefEarlierResolutionOps is a separate step that edits the earlier resolution ops themselves.
 */
#include <memory>
#include <vector>

#include "libtarn/folder/resolution_pointers.h"
#include "libtarn/ops/sync_op.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Searches by a chain's last pointer, while chainFrom searches by its first. Both return null when
// no chain matches, so callers test the result.
std::shared_ptr<crChain> chainEndingAt(const crChains& chains, const BlockPointer& ptr) {
  auto it = chains.byMostRecent.find(ptr);
  return it == chains.byMostRecent.end() ? nullptr : it->second;
}

std::shared_ptr<crChain> chainFrom(const crChains& chains, const BlockPointer& original) {
  auto it = chains.byOriginal.find(original);
  return it == chains.byOriginal.end() ? nullptr : it->second;
}

// Maps every pointer known for an updated node to its new block. With unmerged chain 1->2, merged
// chain 1->3 and the update 2->9, the map gets 2->9, 1->9 and 3->9, and the update itself becomes
// 3->9.
base::Error mapResOpUpdates(const base::Context& ctx, logger::Logger& log, op& res, const crChains& u,
                            const crChains& m, pointerUpdates& updates) {
  auto& own = static_cast<OpCommon&>(res).Updates;
  for (blockUpdate& update : own) {
    log.CDebugf(ctx, "resOp update: %v -> %v", update.Unref, update.Ref);
    const BlockPointer newPtr = update.Ref;
    updates[update.Unref] = newPtr;
    if (auto mc = chainEndingAt(m, update.Unref)) updates[mc->original] = newPtr;
    if (auto uc = chainEndingAt(u, update.Unref)) {
      updates[uc->original] = newPtr;
      auto mc = chainFrom(m, uc->original);
      const BlockPointer mergedMostRecent = mc ? mc->mostRecent : uc->original;
      log.CDebugf(ctx, "Fixing resOp update from unmerged most recent %v to merged most recent %v", update.Unref,
                  mergedMostRecent);
      // The lookups above need the old Unref, so it is replaced only after them.
      TARN_RETURN_IF_ERROR(update.setUnref(mergedMostRecent));
      updates[mergedMostRecent] = newPtr;
    }
  }
  return {};
}

// The order of the loops sets precedence: try_emplace leaves entries made by the resolutionOp or a
// sync alone, whereas the rename loop overwrites them.
void mapSyncsAndChains(const base::Context& ctx, logger::Logger& log, const opsList& ops, op& res,
                       const crChains& u, const crChains& m, pointerUpdates& updates) {
  // The last sync of a file wins.
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    if ((*it)->kind() != OpKind::Sync) continue;
    const blockUpdate& file = static_cast<const syncOp&>(**it).File;
    // This also skips a file that the resolutionOp has already mapped.
    if (updates.contains(file.Unref)) continue;
    log.CDebugf(ctx, "Adding sync op update %v -> %v", file.Unref, file.Ref);
    updates[file.Unref] = file.Ref;
    // The entry is a copy, so it stays 5->7 when the sync's own File is later rewritten to 7->7.
    static_cast<OpCommon&>(res).Updates.push_back(file);
  }
  for (const auto& [original, chain] : u.byOriginal) {
    if (u.createdOriginals.contains(original) && !m.createdOriginals.contains(original)) {
      updates.try_emplace(original, chain->mostRecent);
    }
  }
  for (const auto& [original, chain] : u.byOriginal) {
    if (auto mc = chainFrom(m, original)) updates.try_emplace(original, mc->mostRecent);
  }
  for (const auto& [original, info] : u.renamedOriginals) {
    // If the merged most recent pointer has an entry too, consolidation follows it: 1->3 with 3->9
    // still ends as 1->9.
    if (auto mc = chainFrom(m, original)) updates[original] = mc->mostRecent;
  }
}

// An update whose Unref neither chain set recognises is reduced to a ref of its new block: 50->51
// with 50 in no chain leaves just the ref 51.
void keepKnownUpdates(const base::Context& ctx, logger::Logger& log, op& res, const crChains& u,
                      const crChains& m) {
  auto& own = static_cast<OpCommon&>(res).Updates;
  std::vector<blockUpdate> kept;
  for (const blockUpdate& update : own) {
    const bool known = u.originals.contains(update.Unref) ||
                       (u.byOriginal.contains(update.Unref) && !u.createdOriginals.contains(update.Unref)) ||
                       m.byMostRecent.contains(update.Unref);
    if (known) {
      kept.push_back(update);
      continue;
    }
    log.CDebugf(ctx, "Turning update from %v into just a ref for %v", update.Unref, update.Ref);
    res.AddRefBlock(update.Ref);
  }
  own = std::move(kept);
}

void unrefUnmergedDeletions(opsList& ops, const crChains& u, const crChains& m) {
  for (const auto& [original, chain] : u.byOriginal) {
    if (chain->file || !u.deletedOriginals.contains(original) || m.deletedOriginals.contains(original)) continue;
    // A merged chain that has ops rules the directory out; a missing or empty one lets it through.
    if (auto mc = chainFrom(m, original); mc && !mc->ops.empty()) continue;
    for (const OpPtr& o : chain->ops) {
      if (o->kind() != OpKind::Rm) continue;
      for (const BlockPointer& unref : o->Unrefs()) {
        auto it = u.originals.find(unref);
        addUnrefToFinalResOp(ops, it == u.originals.end() ? unref : it->second, u.doNotUnrefPointers);
      }
    }
  }
}

// Carries an earlier update when its Ref is a new block or ends a live chain. When no chain ends
// at the Ref, that block is owed an unref; a chain that is no longer live causes neither.
void carryEarlierResOps(const base::Context& ctx, logger::Logger& log, opsList& ops, op& res, const crChains& u,
                        const pointerUpdates& updates, const BlockPointerSet& newBlocks) {
  for (const OpPtr& earlier : u.resOps) {
    for (const blockUpdate& update : earlier->allUpdates()) {
      std::shared_ptr<crChain> chain = chainEndingAt(u, update.Ref);
      const bool live = chain && !(u.deletedOriginals.contains(chain->original) ||
                                   u.toUnrefPointers.contains(update.Ref) || updates.contains(chain->original));
      if (newBlocks.contains(update.Ref) || live) {
        log.CDebugf(ctx, "Including update from old resOp: %v -> %v", update.Unref, update.Ref);
        static_cast<OpCommon&>(res).Updates.push_back(update);
      } else if (!chain) {
        log.CDebugf(ctx, "Unrefing an update from old resOp: %v (original=%v)", update.Ref, update.Unref);
        addUnrefToFinalResOp(ops, update.Ref, u.doNotUnrefPointers);
      }
    }
  }
}

}  // namespace

base::Result<pointerUpdates> updateResolutionPointers(const base::Context& ctx, logger::Logger& log, opsList& ops,
                                                      const crChains& unmerged, const crChains& merged,
                                                      const BlockPointerSet& newBlocks) {
  if (ops.empty() || ops.back()->kind() != OpKind::Resolution) {
    return base::Errorf("The last op of a resolution is not a resolutionOp");
  }
  const OpPtr res = ops.back();
  pointerUpdates updates;
  TARN_RETURN_IF_ERROR(mapResOpUpdates(ctx, log, *res, unmerged, merged, updates));
  const opsList others(ops.begin(), ops.end() - 1);
  mapSyncsAndChains(ctx, log, others, *res, unmerged, merged, updates);
  // The rewriting below looks each pointer up once and does not follow chains, so this must come
  // first.
  consolidatePointerUpdates(updates);
  TARN_ASSIGN_OR_RETURN(opsList rewritten, fixOpPointersForUpdate(others, updates, unmerged));
  // Must precede carryEarlierResOps: a carried update such as 60->61, with 60 in no chain, would
  // otherwise be cut down to a ref.
  keepKnownUpdates(ctx, log, *res, unmerged, merged);
  unrefUnmergedDeletions(rewritten, unmerged, merged);
  carryEarlierResOps(ctx, log, rewritten, *res, unmerged, updates, newBlocks);
  // Filled last on purpose. With no other ops this slot is the whole list, and filling it sooner
  // would put the owed unrefs on res instead of on a separate op.
  rewritten[0] = res;
  // An error return above leaves the caller's list as it was, though ops in it may already have
  // been edited.
  ops = std::move(rewritten);
  return updates;
}

// `unmerged` is const, but its resOps are still edited through their pointers.
void unrefEarlierResolutionOps(const base::Context& ctx, logger::Logger& log, opsList& ops,
                               const crChains& unmerged, const std::vector<tarnblock::ID>& deletedIDs) {
  auto deleted = [&](const BlockPointer& ptr) {
    for (const tarnblock::ID& id : deletedIDs) {
      if (id == ptr.ID) return true;
    }
    return false;
  };
  for (const OpPtr& earlier : unmerged.resOps) {
    // Iterates over a copy because DelRefBlock changes the op's refs during the loop.
    const std::vector<BlockPointer> refs = earlier->Refs();
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
      if (!unmerged.blockChangePointers.contains(*it) || deleted(*it)) continue;
      log.CDebugf(ctx, "Ignoring block change ptr %v", *it);
      earlier->DelRefBlock(*it);
      addUnrefToFinalResOp(ops, *it, unmerged.doNotUnrefPointers);
    }
    for (const BlockPointer& unref : earlier->Unrefs()) {
      log.CDebugf(ctx, "Unref pointer from old resOp: %v", unref);
      addUnrefToFinalResOp(ops, unref, unmerged.doNotUnrefPointers);
    }
  }
}

}  // namespace libtarn
