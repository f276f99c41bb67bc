/*
 * Replays a folder's merged revisions into sets of live and archived blocks and byte totals, then
 * holds three things against them: the usage the head claims, the blocks found by walking the
 * tree, and the references on the local block server. CheckMergedState drives the steps in that
 * order and returns at the first error. The replay needs the newest garbage-collection revision
 * beforehand, since that decides whether a dropped block still counts as archived. replayedHistory
 * carries the expected side, actualLiveBlocks the side found by reading blocks.
 */
#include "libtarn/folder/state_checker.h"

#include <algorithm>
#include <map>
#include <typeinfo>

#include "base/format.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/journal_block_server.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/bserver/bserver_measured.h"
#include "libtarn/config/config.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/md/md_range.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/storage/block_ref_map.h"

namespace libtarn {
namespace {

constexpr size_t kCheckerMDCacheCapacity = 5000;
// The reference differences logged one by one; the rest are counted.
constexpr size_t kLoggedRefDifferences = 20;

using refTable = std::map<tarnblock::ID, blockRefMap>;

// What the merged history says must be live, archived and charged.
struct replayedHistory {
  std::unordered_set<BlockPointer> expectedLive;
  std::unordered_set<BlockPointer> archived;
  // RefBytes less UnrefBytes, summed over the replayed revisions: 75 from a first revision, then
  // 10 added and 10 removed by a second, stays 75.
  uint64_t expectedRefBytes = 0;
  // Metadata blocks are charged apart, and nothing is ever subtracted for them.
  uint64_t expectedMDRefBytes = 0;
};

bool isGCOp(const op& o) { return o.kind() == OpKind::GC; }

// The newest revision a garbage-collection operation covers.
tarnmd::Revision findGCRevision(const std::vector<ImmutableRootMetadataPtr>& mds) {
  // Stays at its zero value when there is no such operation; revision 1 is then above it and
  // nothing counts as collected.
  tarnmd::Revision gcRev{};
  for (const ImmutableRootMetadataPtr& md : mds) {
    // CheckMergedState skips the same revisions, so the result comes from a revision that is
    // itself replayed.
    if (md->md().IsWriterMetadataCopiedSet()) continue;
    for (const OpPtr& o : md->md().Data().Changes.Ops) {
      // A later match overwrites an earlier one, so the result is the newest only while the
      // revisions come in ascending order.
      if (isGCOp(*o)) gcRev = static_cast<const GCOp&>(*o).LatestRev;
    }
  }
  return gcRev;
}

// Carries one operation's block changes into `h`.
void replayOp(const op& o, bool atOrBelowGC, replayedHistory& h) {
  // Remembers what this operation itself referenced: a block it both adds and drops must end in
  // neither set.
  std::unordered_set<BlockPointer> refs;
  for (const BlockPointer& ptr : o.Refs()) {
    if (ptr.IsZero()) continue;
    h.expectedLive.insert(ptr);
    refs.insert(ptr);
  }
  // A collection's own unreferences are passed over. What it removed is accounted for through
  // atOrBelowGC, which keeps blocks dropped by the covered revisions out of the archived set.
  if (!isGCOp(o)) {
    for (const BlockPointer& ptr : o.Unrefs()) {
      h.expectedLive.erase(ptr);
      if (ptr.IsZero()) continue;
      // Say revision 1 references A and revision 2 drops it: A leaves the live set and becomes
      // archived. With a collection whose LatestRev is 2, revision 2 is covered and A is expected
      // nowhere.
      if (atOrBelowGC || refs.contains(ptr)) {
        h.archived.erase(ptr);
      } else {
        h.archived.insert(ptr);
      }
    }
  }
  for (const blockUpdate& u : o.allUpdates()) {
    // Without this skip, a pointer updated to itself above the collection's revision would land in
    // both sets: archived as the old one, live as the new one.
    if (u.Unref == u.Ref) continue;
    h.expectedLive.erase(u.Unref);
    if (!u.Unref.IsZero()) {
      if (atOrBelowGC) {
        h.archived.erase(u.Unref);
      } else {
        h.archived.insert(u.Unref);
      }
    }
    // A zero pointer names no block; inserted here, it would later be reported as a missing live
    // block.
    if (!u.Ref.IsZero()) h.expectedLive.insert(u.Ref);
  }
}

template <typename Set>
std::vector<BlockPointer> sortedPointers(const Set& ptrs) {
  // Works on a copy, ordered by text: the pointers are gathered from unordered containers, whose
  // order would otherwise decide how the log line reads.
  std::vector<BlockPointer> out(ptrs.begin(), ptrs.end());
  std::sort(out.begin(), out.end(),
            [](const BlockPointer& a, const BlockPointer& b) { return a.String() < b.String(); });
  return out;
}

// Gives map[] for an empty map, the same text checkServerRefs logs for an ID the server lacks.
std::string refsText(const blockRefMap& refs) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [nonce, entry] : refs.base()) {
    out += base::Format("%s%s:{%d %s %q}", first ? "" : " ", nonce.String(), static_cast<int64_t>(entry.Status),
                        entry.Context.String(), entry.MostRecentTag);
    first = false;
  }
  return out + "]";
}

refTable expectedRefTable(const std::unordered_set<BlockPointer>& live,
                          const std::unordered_set<BlockPointer>& archived) {
  // One row per block ID: pointers that share an ID but differ in nonce become entries of one
  // blockRefMap, so the table can be compared row by row with the server's.
  refTable table;
  const auto store = [&table](const std::unordered_set<BlockPointer>& ptrs, blockRefStatus status) {
    for (const BlockPointer& ptr : ptrs) {
      // A nonce already held with another context keeps its entry.
      (void)table[ptr.ID].storeRef(ptr.Context, status, "");
    }
  };
  store(live, blockRefStatus::liveBlockRef);
  store(archived, blockRefStatus::archivedBlockRef);
  return table;
}

// Whether the server's references of a block differ from the expected ones
// only in references still live that the history archived. A revision's
// unreferenced blocks are archived after the revision reached the server, so
// a program killed in between leaves them live: nothing is lost, and they go
// with the next quota reclamation, which removes references of either kind.
bool onlyArchivesCutShort(const blockRefMap& expected, const blockRefMap& actual) {
  // Equal sizes, together with a match for each expected nonce below, leave no room for an extra
  // reference on the server.
  if (expected.size() != actual.size()) return false;
  for (const auto& [nonce, want] : expected.base()) {
    auto got = actual.find(nonce);
    if (got == actual.end()) return false;
    if (got->second == want) continue;
    // Tries the server's entry with its status turned to archived. Live on the server against an
    // expected archived passes if the rest of the entry agrees; archived on the server against an
    // expected live returns false.
    blockRefEntry archived = got->second;
    if (archived.Status != blockRefStatus::liveBlockRef || want.Status != blockRefStatus::archivedBlockRef) {
      return false;
    }
    archived.Status = blockRefStatus::archivedBlockRef;
    if (archived != want) return false;
  }
  return true;
}

// Carries one revision's block changes and charged bytes into `h`.
void replayRevision(const RootMetadata& rmd, bool atOrBelowGC, replayedHistory& h) {
  for (const OpPtr& o : rmd.Data().Changes.Ops) replayOp(*o, atOrBelowGC, h);
  h.expectedRefBytes += rmd.RefBytes();
  // Unsigned arithmetic wraps, so a revision that frees more than was added so far does not spoil
  // the sum; only the total after the last revision is compared.
  h.expectedRefBytes -= rmd.UnrefBytes();
  h.expectedMDRefBytes += rmd.MDRefBytes();
}

// A revision made before the last quota reclamation's cut-off must be covered
// by the newest garbage-collection operation; one that is only such an
// operation is not held to it.
base::Error checkCoveredByGC(const RootMetadata& rmd, bool atOrBelowGC, const LastQRData& lastGC,
                             tarnmd::Revision gcRev) {
  const opsList& revOps = rmd.Data().Changes.Ops;
  // The exemption needs the collection to be alone: a revision with a second operation beside it
  // is held to the rule.
  if (revOps.size() == 1 && isGCOp(*revOps.front())) return {};
  const tarnmd::Revision rev = rmd.Revision();
  const base::Time mtime = base::Time::FromUnixNano(rmd.Data().Dir.Mtime);
  // Take a reclamation up to revision 2, a newest collection up to 1, and root mtimes not past the
  // cut-off: revision 1 passes as covered, 2 fails, 3 passes as too new. An mtime equal to the
  // cut-off is still held to the rule.
  if (lastGC.time < mtime || tarnmd::Number(rev) > tarnmd::Number(lastGC.revision) || atOrBelowGC) return {};
  return base::NewError(base::Format(
      "Revision %d happened on or before the last gc time %s rev %d, but was not included in the latest gc op "
      "revision %d",
      rev, lastGC.time, lastGC.revision, gcRev));
}

// The head's charged bytes must be what the history adds up to.
base::Error checkDiskUsage(const RootMetadata& current, const replayedHistory& h) {
  // The head's total is compared with the sum over the replayed revisions, so a miscount in one of
  // them shows here unless another cancels it.
  if (current.DiskUsage() != h.expectedRefBytes) {
    return base::NewError(base::Format("Expected ref bytes %d doesn't match latest disk usage %d",
                                       h.expectedRefBytes, current.DiskUsage()));
  }
  if (current.MDDiskUsage() != h.expectedMDRefBytes) {
    return base::NewError(base::Format("Expected MD ref bytes %d doesn't match latest disk MD usage %d",
                                       h.expectedMDRefBytes, current.MDDiskUsage()));
  }
  return {};
}

// The blocks reachable now must be exactly those the history leaves live,
// and add up to what it charged.
base::Error compareLiveBlocks(const base::Context& ctx, logger::Logger& log, const tlf::ID& id,
                              const actualLiveBlocks& actualLive, const replayedHistory& h) {
  uint64_t actualSize = 0;
  uint64_t actualMDSize = 0;
  std::vector<BlockPointer> extra;
  for (const auto& [ptr, size] : actualLive) {
    (ptr.GetBlockType() == oxbeam1::BlockType::MD ? actualMDSize : actualSize) += size;
    if (!h.expectedLive.contains(ptr)) extra.push_back(ptr);
  }
  // The sets are compared before the sizes, so a stray block is named in the log instead of
  // showing only as a wrong total.
  if (!extra.empty()) {
    log.CWarningf(ctx, "%v: Extra live blocks found: %v", id, sortedPointers(extra));
    return base::NewError(base::Format("Folder %v has inconsistent state", id));
  }
  std::vector<BlockPointer> missing;
  for (const BlockPointer& ptr : h.expectedLive) {
    if (!actualLive.contains(ptr)) missing.push_back(ptr);
  }
  if (!missing.empty()) {
    log.CWarningf(ctx, "%v: Expected live blocks not found: %v", id, sortedPointers(missing));
    return base::NewError(base::Format("Folder %v has inconsistent state", id));
  }
  if (actualSize != h.expectedRefBytes) {
    return base::NewError(
        base::Format("Actual size %d doesn't match expected size %d", actualSize, h.expectedRefBytes));
  }
  if (actualMDSize != h.expectedMDRefBytes) {
    return base::NewError(
        base::Format("Actual MD size %d doesn't match expected MD size %d", actualMDSize, h.expectedMDRefBytes));
  }
  return {};
}

// The engine's root node, as its node cache holds it for the head's root.
base::Result<std::shared_ptr<Node>> rootNodeOf(folderBranchOps& ops, lockState* lState) {
  ImmutableRootMetadataPtr head = ops.getTrustedHead(lState);
  if (!head) return base::NewError("The folder has no trusted head");
  if (!ops.nodeCache()) return base::NewError("The engine keeps no nodes");
  const BlockPointer& rootPtr = head->md().Data().Dir;
  if (std::shared_ptr<Node> node = ops.nodeCache()->Get(rootPtr.Ref())) return node;
  // When the cache holds no node for the root, one is made with no parent, named after the folder.
  return ops.nodeCache()->GetOrCreate(rootPtr, base::ToString(head->md().GetTlfHandle().GetCanonicalName()), nullptr);
}

}  // namespace

StateChecker::StateChecker(Config& config, stateCheckerOpsGetter getOps)
    : config_(config), getOps_(std::move(getOps)), log_(config.MakeLogger("")) {}

std::unique_ptr<StateChecker> NewStateChecker(Config& config, stateCheckerOpsGetter getOps) {
  return std::make_unique<StateChecker>(config, std::move(getOps));
}

base::Error StateChecker::findAllFileBlocks(const base::Context& ctx, lockState* lState, folderBranchOps& ops,
                                            const kmdPtr& kmd, const path& file, actualLiveBlocks& live) {
  TARN_ASSIGN_OR_RETURN(std::vector<BlockInfo> infos, ops.blocks().GetIndirectFileBlockInfos(ctx, lState, kmd, file));
  // The file's top block is entered by the callers, from the directory entry or the changes info.
  // Keys are pointers, so a block met twice counts once in the size.
  for (const BlockInfo& info : infos) live[info] = info.EncodedSize;
  return {};
}

base::Error StateChecker::findAllBlocksInPath(const base::Context& ctx, lockState* lState, folderBranchOps& ops,
                                              const kmdPtr& kmd, const path& dir, actualLiveBlocks& live) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirBlock> block,
                        ops.blocks().GetDirBlockForReading(ctx, lState, kmd, dir.tailPointer(), dir.Branch, dir));
  // The directory's own block is in live before this call: findTreeBlocks enters the root, and
  // this loop enters each child before descending into it.
  for (const auto& [name, entry] : block->Children) {
    // Links are passed over before anything is recorded, so they add neither a pointer nor a size.
    if (entry.Type == EntryType::Sym) continue;
    live[entry] = entry.EncodedSize;
    const path child = dir.ChildPath(name, entry);
    if (entry.Type == EntryType::Dir) {
      // Each directory level is one level of recursion; an error ends the whole walk and leaves
      // live partly filled.
      TARN_RETURN_IF_ERROR(findAllBlocksInPath(ctx, lState, ops, kmd, child, live));
    } else {
      TARN_RETURN_IF_ERROR(findAllFileBlocks(ctx, lState, ops, kmd, child, live));
    }
  }
  return {};
}

base::Result<LastQRData> StateChecker::getLastGCData(const base::Context& ctx, const tlf::ID& id) {
  // With allKnownConfigsForTesting empty the loop does nothing and the result is a default
  // LastQRData.
  LastQRData best;
  for (Config* config : allKnownConfigsForTesting) {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOps_(ctx, *config, FolderBranch{id, BranchName()}));
    const LastQRData qr = ops->blockManager().getLastQRData();
    // A candidate wins only when both its time and its revision are greater, so on a tie the one
    // found first stays.
    if (qr.time > best.time && tarnmd::Number(qr.revision) > tarnmd::Number(best.revision)) best = qr;
  }
  if (best.time == base::Time()) return LastQRData{};
  log_->CDebugf(ctx, "Last qr data for TLF %s: revTime=%s, rev=%d", id.String(), best.time, best.revision);
  // The time is moved back by the minimum age, as blocks unreferenced more recently than that were
  // not yet due. A reclamation at time 100 with an age of 30 gives a cut-off of 70.
  return LastQRData{best.time - config_.QuotaReclamationMinUnrefAge(), best.revision};
}

base::Error StateChecker::findChangeBlocks(const base::Context& ctx, lockState* lState, folderBranchOps& ops,
                                           const ImmutableRootMetadataPtr& md, const tlf::ID& id,
                                           actualLiveBlocks& live) {
  const BlockInfo& changesInfo = md->md().Data().ChangesBlockInfo();
  // A zero info means the changes stayed inside the metadata, so there is no block to count.
  if (changesInfo.IsZero()) return {};
  log_->CDebugf(ctx, "Unembedded block change: %v, %d", static_cast<const BlockPointer&>(changesInfo),
                changesInfo.EncodedSize);
  live[changesInfo] = changesInfo.EncodedSize;
  // A path of one made-up node lets the changes block be read like a file; the node's name carries
  // the revision.
  path changes;
  changes.Tlf = id;
  changes.nodes.push_back(pathNode{changesInfo, base::Format("<MD with revision %d>", md->md().Revision())});
  // The revision itself is passed for these block reads, where findTreeBlocks passes the head.
  return findAllFileBlocks(ctx, lState, ops, md, changes, live);
}

base::Error StateChecker::findTreeBlocks(const base::Context& ctx, lockState* lState, folderBranchOps& ops,
                                         const ImmutableRootMetadataPtr& head, actualLiveBlocks& live) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Node> root, rootNodeOf(ops, lState));
  const path rootPath = ops.nodeCache()->PathFromNode(*root);
  const DirEntry& rootEntry = head->md().Data().Dir;
  // The engine's root must be the head's: otherwise the walk would cover a tree that the replayed
  // history does not describe. The empty path is ruled out before its tail is asked for.
  if (rootPath.nodes.empty() || rootPath.tailPointer() != static_cast<const BlockPointer&>(rootEntry)) {
    return base::NewError(base::Format("Current MD root pointer %v doesn't match root node pointer %v",
                                       static_cast<const BlockPointer&>(rootEntry),
                                       rootPath.nodes.empty() ? BlockPointer{} : rootPath.tailPointer()));
  }
  live[rootEntry] = rootEntry.EncodedSize;
  return findAllBlocksInPath(ctx, lState, ops, head, rootPath, live);
}

base::Error StateChecker::CheckMergedState(const base::Context& ctx, const tlf::ID& id) {
  // Every revision is read anew from the server, for later users too.
  config_.SetMDCache(std::make_shared<MDCacheStandard>(kCheckerMDCacheCapacity));
  // The whole history from revision 1 is needed. Live blocks and charges are built up over it, so
  // with a partial range the blocks written earlier would be reported as extra.
  TARN_ASSIGN_OR_RETURN(std::vector<ImmutableRootMetadataPtr> mds,
                        getMergedMDUpdates(ctx, config_, id, tarnmd::Revision{1}));
  if (mds.empty()) {
    log_->CDebugf(ctx, "No state to check for folder %s", id.String());
    return {};
  }

  lockState lState = makeFboLockState();
  // This shared pointer keeps the engine alive until the check returns.
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<folderBranchOps> ops, getOps_(ctx, config_, FolderBranch{id, BranchName()}));
  TARN_ASSIGN_OR_RETURN(LastQRData lastGC, getLastGCData(ctx, id));
  // Needs the full list before the replay starts: a collection recorded in a late revision decides
  // how earlier ones are replayed.
  const tarnmd::Revision gcRev = findGCRevision(mds);

  replayedHistory h;
  actualLiveBlocks actualLive;
  for (const ImmutableRootMetadataPtr& md : mds) {
    const RootMetadata& rmd = md->md();
    if (rmd.IsWriterMetadataCopiedSet()) continue;
    // The changes blocks of each replayed revision count as live, not just the head's: the history
    // references them, though the directory tree does not lead to them.
    TARN_RETURN_IF_ERROR(findChangeBlocks(ctx, &lState, *ops, md, id, actualLive));
    const bool atOrBelowGC = tarnmd::Number(rmd.Revision()) <= tarnmd::Number(gcRev);
    replayRevision(rmd, atOrBelowGC, h);
    // Runs in list order, so the error names the first uncovered revision.
    TARN_RETURN_IF_ERROR(checkCoveredByGC(rmd, atOrBelowGC, lastGC, gcRev));
  }
  log_->CDebugf(ctx, "Folder %v has %d expected live blocks, total %d bytes (%d MD bytes)", id, h.expectedLive.size(),
                h.expectedRefBytes, h.expectedMDRefBytes);

  // Comes before the tree walk, so wrong totals are reported without reading a directory.
  TARN_RETURN_IF_ERROR(checkDiskUsage(mds.back()->md(), h));
  TARN_RETURN_IF_ERROR(findTreeBlocks(ctx, &lState, *ops, mds.back(), actualLive));
  log_->CDebugf(ctx, "Folder %v has %d actual live blocks", id, actualLive.size());
  TARN_RETURN_IF_ERROR(compareLiveBlocks(ctx, *log_, id, actualLive, h));
  return checkServerRefs(ctx, id, h.expectedLive, h.archived);
}

namespace {

// The block server behind the journal's wrapper and the timing one, which
// the registry may put in front of it; `server` itself when neither.
std::shared_ptr<BlockServer> behindWrappers(std::shared_ptr<BlockServer> server) {
  // The journal is taken off first, then the timing wrapper: a journal over a timed over a local
  // server ends at the local one. The raw pointers are not used once server is reassigned, since
  // that may free the wrapper.
  if (auto* journal = dynamic_cast<journalBlockServer*>(server.get())) server = journal->delegateBlockServer();
  if (auto* measured = dynamic_cast<BlockServerMeasured*>(server.get())) server = measured->delegate();
  return server;
}

}  // namespace

std::shared_ptr<blockServerLocal> localBlockServer(const std::shared_ptr<BlockServer>& server) {
  // The cast gives null for a null server and for any other kind; otherwise the result shares
  // ownership with the server's other holders.
  return std::dynamic_pointer_cast<blockServerLocal>(behindWrappers(server));
}

base::Error StateChecker::checkServerRefs(const base::Context& ctx, const tlf::ID& id,
                                          const std::unordered_set<BlockPointer>& expectedLive,
                                          const std::unordered_set<BlockPointer>& archived) {
  const std::shared_ptr<BlockServer> server = behindWrappers(config_.BlockServer());
  auto local = std::dynamic_pointer_cast<blockServerLocal>(server);
  if (local == nullptr) {
    // Names the type left after unwrapping; a null server has none to name.
    if (server) log_->CDebugf(ctx, "Bad block server: %s", typeid(*server).name());
    return base::NewError("StateChecker only works against BlockServerLocal");
  }
  TARN_ASSIGN_OR_RETURN(refTable actual, local->getAllRefsForTest(ctx, id));
  const refTable expected = expectedRefTable(expectedLive, archived);

  // Each difference is logged where a user sees it, the first ones in full.
  size_t differing = 0;
  size_t unarchived = 0;
  for (const auto& [blockID, refs] : expected) {
    auto got = actual.find(blockID);
    if (got != actual.end() && got->second.base() == refs.base()) continue;
    // An archive cut short is counted apart and does not fail the check, while an ID the server
    // lacks altogether is a real difference.
    if (got != actual.end() && onlyArchivesCutShort(refs, got->second)) {
      ++unarchived;
      continue;
    }
    // With 25 differences, the first 20 are logged and the rest only raise the count that the
    // closing warning gives. The loop below shares this counter.
    if (++differing > kLoggedRefDifferences) continue;
    log_->CWarningf(ctx, "Refs for ID %v don't match.  Got %v, expected %v", blockID,
                    got == actual.end() ? std::string("map[]") : refsText(got->second), refsText(refs));
  }
  // The loop above cannot see blocks that only the server knows, so this one goes the other way.
  for (const auto& [blockID, refs] : actual) {
    if (expected.contains(blockID)) continue;
    if (++differing > kLoggedRefDifferences) continue;
    log_->CWarningf(ctx, "Did not find matching expected ID for found block %v (with refs %v)", blockID,
                    refsText(refs));
  }
  if (unarchived > 0) {
    log_->CInfof(ctx,
                 "%v: %d unreferenced blocks are still live on the block server, their archive cut short; they "
                 "lose nothing and go with the next quota reclamation",
                 id, unarchived);
  }
  if (differing == 0) return {};
  log_->CWarningf(ctx, "%v: %d blocks' references on the block server differ from the folder's history", id,
                  differing);
  return base::NewError(base::Format("Folder %v has inconsistent state", id));
}

}  // namespace libtarn
