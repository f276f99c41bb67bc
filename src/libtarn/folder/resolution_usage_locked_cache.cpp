// The byte accounting of a several-path revision, against the most recent
// merged revision: sizes of blocks readied in this update come from the
// blocks, those the engine unreferenced from cachedInfos, the rest are
// fetched in one batch each.
#include "libtarn/blocks/block_types.h"
#include "libtarn/config/config.h"
#include "libtarn/folder/fbo_block_state.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Returns a reference either into the map or to the argument itself, so the argument must outlive
// the result. The lookup is a single step: the map is expected to lead straight to the original.
const BlockPointer& originalOf(const std::unordered_map<BlockPointer, BlockPointer>& originals,
                               const BlockPointer& ptr) {
  auto it = originals.find(ptr);
  return it == originals.end() ? ptr : it->second;
}

}  // namespace

// Gathers the refs, settles the counters, then drops the unused blocks, in that order. The
// counters are settled before dropDeletedRefs runs, so the unrefs it adds for flushed blocks do
// not show up in the unref bytes. The caller must hold the cache lock, because the recount reads
// cachedInfos_. mostRecentUnmerged is read only for a squash, mostRecentMerged in both cases.
base::Result<std::vector<tarnblock::ID>> folderUpdatePrepper::updateResolutionUsageAndPointersLockedCache(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md, const blockPutState& bps,
    const crChains& unmergedChains, const crChains& mergedChains, const ImmutableRootMetadataPtr& mostRecentUnmerged,
    const ImmutableRootMetadataPtr& mostRecentMerged, bool isSquash) {
  // A reference into md, so every edit made to the list by the helpers lands in the revision
  // itself.
  opsList& ops = md->Data().Changes.Ops;
  const resolutionRefs refs = collectResolutionRefs(ctx, *log_, ops, unmergedChains);
  if (isSquash) {
    TARN_RETURN_IF_ERROR(setSquashUsage(*md, mostRecentUnmerged->md(), mostRecentMerged->md()));
  } else {
    TARN_RETURN_IF_ERROR(updateResolutionUsageLockedCache(ctx, lState, md, bps, unmergedChains, mergedChains,
                                                          mostRecentMerged, refs.refs, refs.unrefs));
  }
  TARN_ASSIGN_OR_RETURN(std::vector<tarnblock::ID> toDelete,
                        dropDeletedRefs(ctx, *log_, ops, refs, unmergedChains, *config_.BlockServer(),
                                        folderBranch_.Tlf));
  log_->CDebugf(ctx, "New md byte usage: %d ref, %d unref, %d total usage (previously %d)", md->RefBytes(),
                md->UnrefBytes(), md->DiskUsage(), mostRecentMerged->md().DiskUsage());
  return toDelete;
}

// Recounts from the merged head: whatever counters md held before are overwritten, then ref bytes
// are added and unref bytes taken off. With a merged usage of 1000, 44 bytes of refs and 60 of
// unrefs, the result is 984.
base::Error folderUpdatePrepper::updateResolutionUsageLockedCache(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md, const blockPutState& bps,
    const crChains& unmergedChains, const crChains& mergedChains, const ImmutableRootMetadataPtr& mostRecentMerged,
    const BlockPointerSet& refs, const BlockPointerSet& unrefs) {
  const RootMetadata& merged = mostRecentMerged->md();
  md->SetRefBytes(0);
  md->SetUnrefBytes(0);
  md->SetMDRefBytes(0);
  md->SetDiskUsage(merged.DiskUsage());
  md->SetMDDiskUsage(merged.MDDiskUsage());

  std::unordered_map<BlockPointer, const Block*> localBlocks;
  for (const blockState& bs : bps.blockStates) {
    // Entries without a block are new references to something already stored. Leaving them out
    // sends their pointers to the fetch below.
    if (bs.block) localBlocks[bs.blockPtr] = bs.block.get();
  }

  uint64_t refSum = 0;
  std::vector<BlockPointer> toFetch;
  for (const BlockPointer& ptr : refs) {
    log_->CDebugf(ctx, "Ref'ing block %v", ptr);
    if (auto it = localBlocks.find(ptr); it != localBlocks.end()) {
      refSum += it->second->GetEncodedSize();
    } else {
      toFetch.push_back(ptr);
    }
  }
  // The empty set means no referenced block is ignorable, in contrast to the unref batch further
  // down.
  TARN_ASSIGN_OR_RETURN(uint64_t fetched, blocks_->GetCleanEncodedBlocksSizeSum(ctx, lState, md, toFetch, {},
                                                                                folderBranch_.Branch));
  refSum += fetched;
  log_->CDebugf(ctx, "Ref'ing a total of %d bytes", refSum);
  md->AddRefBytes(refSum);
  // Refs are added before unrefs are subtracted because the subtraction stops at 0. With usage 10,
  // refs 44 and unrefs 30 this order gives 24; the reverse would give 44.
  md->AddDiskUsage(refSum);

  uint64_t unrefSum = 0;
  toFetch.clear();
  std::unordered_map<BlockPointer, bool> ignorable;
  for (const BlockPointer& ptr : unrefs) {
    // Marked before any of the skips, so the map covers every unref and not just those that get
    // fetched.
    ignorable[ptr] = true;
    // Blocks made on the unmerged branch were never counted.
    if (originalOf(unmergedChains.originals, ptr) != ptr || unmergedChains.createdOriginals.contains(ptr)) continue;
    const BlockPointer& mergedOriginal = originalOf(mergedChains.originals, ptr);
    // Applies only when ptr is itself the chain's original and the chain has moved on. If the
    // merged branch took 25 to 125, an unref of 25 is skipped, since the merged usage no longer
    // contains it. An unref of 125 maps back to 25, fails the last test and is counted.
    if (auto chain = mergedChains.byOriginal.find(mergedOriginal);
        chain != mergedChains.byOriginal.end() && chain->second->mostRecent != mergedOriginal &&
        mergedOriginal == ptr) {
      continue;  // the merged branch already replaced it
    }
    if (mergedChains.deletedOriginals.contains(mergedOriginal)) continue;  // or removed it
    // The cache may be absent, in which case all remaining sizes are fetched.
    if (cachedInfos_) {
      if (auto info = cachedInfos_->find(ptr); info != cachedInfos_->end()) {
        unrefSum += info->second.EncodedSize;
        continue;
      }
    }
    toFetch.push_back(ptr);
  }
  // Unreferenced blocks are looked up against the merged head, whose usage they are part of,
  // rather than against the new revision as the refs were.
  TARN_ASSIGN_OR_RETURN(fetched, blocks_->GetCleanEncodedBlocksSizeSum(ctx, lState, mostRecentMerged, toFetch,
                                                                       ignorable, folderBranch_.Branch));
  unrefSum += fetched;
  log_->CDebugf(ctx, "Unref'ing a total of %d bytes", unrefSum);
  // The full sum is recorded here even if the subtraction below has to stop at 0.
  md->AddUnrefBytes(unrefSum);
  subtractDiskUsage(ctx, *log_, *md, unrefSum);
  return {};
}

}  // namespace libtarn
