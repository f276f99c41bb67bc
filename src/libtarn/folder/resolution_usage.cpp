/*
 * Works out which blocks a revision's ops reference and unreference, and settles the disk counters
 * that go with them. collectResolutionRefs comes first, and dropDeletedRefs uses its sets to find
 * blocks of the unmerged branch that the ops no longer mention. Both edit the ops in place and
 * hand owed unrefs to a final resolution op. The two usage functions touch only the metadata's
 * counters.
 */
#include "libtarn/folder/resolution_usage.h"

#include <vector>

#include "libtarn/bserver/block_server.h"
#include "libtarn/folder/resolution_pointers.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

bool inEither(const resolutionRefs& r, const BlockPointer& ptr) {
  return r.refs.contains(ptr) || r.unrefs.contains(ptr);
}

// Candidates come from three sources: later pointers of a chain, blocks created on the branch, and
// unrefs already owed. The first two are left out when the ops mention them, while owed unrefs go
// in unconditionally.
BlockPointerSet deletedRefsOf(const resolutionRefs& refs, const crChains& u) {
  BlockPointerSet deleted;
  for (const auto& [later, original] : u.originals) {
    if (!inEither(refs, later)) deleted.insert(later);
  }
  for (const BlockPointer& created : u.createdOriginals) {
    // A created block without a chain is skipped unless it holds stored changes. Those are taken
    // even if mentioned, since their refs are dropped from the ops.
    if ((!inEither(refs, created) && u.byOriginal.contains(created)) || u.blockChangePointers.contains(created)) {
      deleted.insert(created);
    }
  }
  deleted.insert(u.toUnrefPointers.begin(), u.toUnrefPointers.end());
  return deleted;
}

}  // namespace

resolutionRefs collectResolutionRefs(const base::Context& ctx, logger::Logger& log, opsList& ops,
                                     const crChains& unmerged) {
  resolutionRefs r;
  // The count is fixed up front because addUnrefToFinalResOp can append an op during the walk.
  const size_t walked = ops.size();
  for (size_t i = 0; i < walked; ++i) {
    // Copying the pointer keeps the op reachable if an append moves the list's elements.
    const OpPtr o = ops[i];
    const std::vector<BlockPointer> refs = o->Refs();
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
      if (unmerged.blockChangePointers.contains(*it)) {
        log.CDebugf(ctx, "Ignoring block change ptr %v", *it);
        o->DelRefBlock(*it);
      } else {
        r.refs.insert(*it);
      }
    }
    const std::vector<BlockPointer> unrefs = o->Unrefs();
    for (auto it = unrefs.rbegin(); it != unrefs.rend(); ++it) {
      r.unrefs.insert(*it);
      // An unref cancels a ref seen so far: if one op refs 10 and a later one unrefs it, 10 ends
      // up in unrefs alone.
      r.refs.erase(*it);
      if (o->kind() == OpKind::Create) {
        o->DelUnrefBlock(*it);
        addUnrefToFinalResOp(ops, *it, unmerged.doNotUnrefPointers);
      }
    }
    for (const blockUpdate& update : o->allUpdates()) {
      // A self update would otherwise count one block on both sides. For real updates the order
      // matters: 2 -> 3 followed by 3 -> 4 leaves refs {4} and unrefs {2, 3}.
      if (update.Unref == update.Ref) continue;
      r.unrefs.insert(update.Unref);
      r.refs.erase(update.Unref);
      r.refs.insert(update.Ref);
    }
  }
  return r;
}

base::Error setSquashUsage(RootMetadata& md, const RootMetadata& unmergedHead, const RootMetadata& mergedHead) {
  md.SetDiskUsage(unmergedHead.DiskUsage());
  // The counters are unsigned, so the larger usage has to be on the left. Usages of 100 unmerged
  // and 80 merged give 20 ref bytes; swapped, they give 20 unref bytes.
  if (unmergedHead.DiskUsage() > mergedHead.DiskUsage()) {
    md.SetRefBytes(unmergedHead.DiskUsage() - mergedHead.DiskUsage());
    md.SetUnrefBytes(0);
  } else {
    md.SetRefBytes(0);
    md.SetUnrefBytes(mergedHead.DiskUsage() - unmergedHead.DiskUsage());
  }
  // This reads md's own value, so it must run before that value is replaced below. On failure the
  // disk, ref and unref counters have already been written.
  if (md.MDDiskUsage() < mergedHead.MDDiskUsage()) {
    return base::Errorf("MD disk usage went down on unmerged branch: %d vs %d", md.MDDiskUsage(),
                        mergedHead.MDDiskUsage());
  }
  // Unembedding adds the new metadata blocks afterwards.
  md.SetMDDiskUsage(mergedHead.MDDiskUsage());
  md.SetMDRefBytes(0);
  return {};
}

void subtractDiskUsage(const base::Context& ctx, logger::Logger& log, RootMetadata& md, uint64_t bytes) {
  // Taking off exactly the whole usage is normal and reaches 0 without a warning.
  if (bytes > md.DiskUsage()) {
    log.CWarningf(ctx, "Unreferencing %d bytes from a disk usage of %d; using 0", bytes, md.DiskUsage());
    md.SetDiskUsage(0);
    return;
  }
  md.SetDiskUsage(md.DiskUsage() - bytes);
}

base::Result<std::vector<tarnblock::ID>> dropDeletedRefs(const base::Context& ctx, logger::Logger& log,
                                                         opsList& ops, const resolutionRefs& refs,
                                                         const crChains& unmerged, BlockServer& bserver,
                                                         const tlf::ID& tlf) {
  std::vector<tarnblock::ID> toDelete;
  BlockPointerSet deletedBlocks;
  for (const BlockPointer& ptr : deletedRefsOf(refs, unmerged)) {
    // Protected pointers are skipped before the server is asked, so they are neither deleted nor
    // unreferenced here.
    if (ptr.IsZero() || unmerged.doNotUnrefPointers.contains(ptr)) continue;
    // A failed query ends the call, and unrefs added for earlier pointers stay in ops.
    TARN_ASSIGN_OR_RETURN(bool unflushed, bserver.IsUnflushed(ctx, tlf, ptr.ID));
    if (unflushed) {
      toDelete.push_back(ptr.ID);
      deletedBlocks.insert(ptr);
      continue;
    }
    log.CDebugf(ctx, "Unreferencing dropped block %v", ptr);
    addUnrefToFinalResOp(ops, ptr, unmerged.doNotUnrefPointers);
  }
  if (deletedBlocks.empty()) return toDelete;
  // Blocks that will be deleted are not unreferenced as well.
  for (const OpPtr& o : ops) {
    const std::vector<BlockPointer> unrefs = o->Unrefs();
    for (const BlockPointer& ptr : unrefs) {
      if (deletedBlocks.contains(ptr)) o->DelUnrefBlock(ptr);
    }
  }
  return toDelete;
}

}  // namespace libtarn
