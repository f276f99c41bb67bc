// The end of a run: the resolved revision made from the unmerged branch's
// reverted ops, its blocks readied and put, and the hand-over to the engine;
// and giving the branch up when the merged side collected its blocks.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libtarn/blocks/block_put_state.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/resolve/cr_action_apply.h"
#include "libtarn/cr/resolve/reverted_ops.h"
#include "libtarn/cr/resolver/conflict_resolver_standard.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/ops/block_update.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Turns the outcome of conflict resolution into one new revision on top of the merged head, and
// abandons the unmerged branch when a failure can't be resolved. Completion first builds the
// metadata with its ops, then the resolved paths and the prepared block update, and only then puts
// blocks and finalizes through the engine. The ops stored in the revision describe the change to
// remote readers, while a second list, computed just before finalizing, is for local notification.
// Cancellation is checked between the stages, and a failure from the put onwards triggers a
// cleanup of the blocks.
std::string opsText(const std::vector<OpPtr>& ops) {
  std::string out = "[";
  // Only later ops get a leading space, so ops A and B give "[A B]" and an empty list gives "[]".
  for (size_t i = 0; i < ops.size(); i++) out += (i ? " " : "") + ops[i]->String();
  return out + "]";
}

}  // namespace

base::Error ConflictResolverStandard::completeResolution(
    const base::Context& ctx, crRunEnv& env, crChains& unmergedChains, crChains& mergedChains,
    const std::vector<path>& unmergedPaths, const mergedPathMap& mergedPaths,
    const ImmutableRootMetadataPtr& mostRecentUnmerged, const ImmutableRootMetadataPtr& mostRecentMerged,
    localBcache& lbc, fileBlockMap& newFileBlocks, std::shared_ptr<DirtyBlockCache> dirty, bool writesBlocked) {
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<RootMetadata> md,
                        createResolvedMD(ctx, env, unmergedPaths, unmergedChains, mergedChains, mostRecentMerged));
  TARN_ASSIGN_OR_RETURN(mergedPathMap resolvedPaths,
                        makePostResolutionPaths(ctx, env, md, unmergedChains, mergedChains, mergedPaths));
  TARN_RETURN_IF_ERROR(checkDone(ctx));
  TARN_ASSIGN_OR_RETURN(preparedUpdate prepared,
                        fbo_.prepUpdateForPaths(ctx, env.lState, md, unmergedChains, mergedChains, mostRecentUnmerged,
                                                mostRecentMerged, resolvedPaths, lbc, newFileBlocks,
                                                std::move(dirty)));
  // Invalid metadata is refused while putBlocks has not yet run, so this return needs no cleanup.
  TARN_RETURN_IF_ERROR(md->Data().checkValid());

  // The lambda catches the early returns of the macros inside it; written straight into the
  // method, they would skip the cleanup below.
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(checkDone(ctx));
    TARN_RETURN_IF_ERROR(fbo_.putBlocks(ctx, *md, prepared.bps));
    return finalizeResolution(ctx, env, md, unmergedChains, mergedChains, prepared.updates, prepared.bps,
                              prepared.blocksToDelete, writesBlocked);
  }();
  // Blocks put for a revision that was never written are deleted as after
  // any failed metadata write.
  if (err) fbo_.cleanUpBlockState(ctx, *md, prepared.bps);
  return err;
}

base::Result<std::shared_ptr<RootMetadata>> ConflictResolverStandard::createResolvedMD(
    const base::Context& ctx, crRunEnv& env, const std::vector<path>& unmergedPaths, crChains& unmergedChains,
    crChains& mergedChains, const ImmutableRootMetadataPtr& mostRecentMerged) {
  TARN_RETURN_IF_ERROR(checkDone(ctx));
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  // The successor is made from the merged head, not the unmerged one, so the resolved revision
  // continues the merged history.
  TARN_ASSIGN_OR_RETURN(RootMetadata next,
                        mostRecentMerged->md().MakeSuccessor(ctx, config_.MetadataVersion(), *config_.Codec(),
                                                             config_.Crypto()->cryptoPure(), *config_.KeyManager(),
                                                             *vevuv, *vevuv, mostRecentMerged->MdID(), true));
  auto md = std::make_shared<RootMetadata>(std::move(next));

  std::vector<path> newPaths;
  for (auto& [original, chain] : unmergedChains.byOriginal) {
    bool added = false;
    // Taken by reference because the op may be replaced in the chain itself, where makeRevertedOps
    // later finds the replacement.
    for (OpPtr& o : chain->ops) {
      if (o->kind() != OpKind::Create) continue;
      // A directory made on the unmerged branch alone keeps its creates
      // where they are.
      if (unmergedChains.createdOriginals.contains(original) && !mergedChains.createdOriginals.contains(original)) {
        // Ops are held by shared pointer, so the change is made on a copy and other holders of the
        // original op don't see it.
        auto copy = std::make_shared<createOp>(static_cast<const createOp&>(*o));
        // Old and new pointer are the same, so the update names the directory's most recent block
        // without moving it.
        TARN_ASSIGN_OR_RETURN(copy->Dir, makeBlockUpdate(chain->mostRecent, chain->mostRecent));
        o = copy;
        // One path per directory is enough: a new directory with three creates has three ops
        // replaced but adds a single path.
        if (!added) {
          path p;
          static_cast<FolderBranch&>(p) = fbo_.folderBranch();
          // The path is a lone node with an empty name, as only the pointer is known from the
          // chain.
          p.nodes.push_back(pathNode{chain->mostRecent, ""});
          newPaths.push_back(std::move(p));
          added = true;
        }
      }
      const auto& co = static_cast<const createOp&>(*o);
      const std::vector<BlockPointer> refs = co.Refs();
      // Directories are left out, and the check for empty refs must come before refs.front(),
      // which is undefined on an empty vector.
      if (co.Type != EntryType::Dir && !refs.empty()) {
        trackSyncPtrChangesInCreate(unmergedChains.mostRecentFromOriginalOrSame(refs.front()), *chain, unmergedChains,
                                    co.NewName);
      }
    }
  }
  std::vector<path> paths = std::move(newPaths);
  // The paths of new directories come first, followed by the unmerged paths in the order given.
  paths.insert(paths.end(), unmergedPaths.begin(), unmergedPaths.end());

  TARN_ASSIGN_OR_RETURN(std::vector<OpPtr> ops, makeRevertedOps(ctx, env, paths, unmergedChains, mergedChains));
  log_->CDebugf(ctx, "Remote notifications: %s", opsText(ops));
  for (OpPtr& o : ops) {
    log_->CDebugf(ctx, "%s: refs %v", o->String(), o->Refs());
    // The op is moved away here, so both log lines that read it have to come earlier.
    md->AddOp(std::move(o));
  }
  // Added last and unconditionally, so even a resolution that yields no reverted ops carries this
  // one.
  md->AddOp(std::make_shared<resolutionOp>());
  return md;
}

base::Error ConflictResolverStandard::finalizeResolution(const base::Context& ctx, crRunEnv& env,
                                                         std::shared_ptr<RootMetadata> md, crChains& unmergedChains,
                                                         crChains& mergedChains, pointerUpdates& updates,
                                                         blockPutState& bps,
                                                         const std::vector<tarnblock::ID>& blocksToDelete,
                                                         bool writesBlocked) {
  TARN_RETURN_IF_ERROR(checkDone(ctx));
  // Computed before the engine call because it still reads md, which is moved into that call. A
  // failure here returns to completeResolution, which cleans up the blocks already put.
  TARN_ASSIGN_OR_RETURN(std::vector<OpPtr> newOps,
                        getOpsForLocalNotification(ctx, env, md, unmergedChains, mergedChains, updates));
  log_->CDebugf(ctx, "Local notifications: %s", opsText(newOps));
  return fbo_.finalizeResolution(ctx, env.lState, std::move(md), &bps, newOps, blocksToDelete, writesBlocked);
}

base::Error ConflictResolverStandard::maybeUnstageAfterFailure(const base::Context& ctx, lockState* lState,
                                                               const std::vector<ImmutableRootMetadataPtr>& merged,
                                                               const base::Error& err) {
  std::vector<std::vector<OpPtr>> mergedOps;
  for (const ImmutableRootMetadataPtr& md : merged) {
    const opsList& ops = md->md().Data().Changes.Ops;
    // Keeps one list per merged revision, in the order of the revisions, with an empty list for a
    // revision without ops.
    mergedOps.emplace_back(ops.begin(), ops.end());
  }
  if (!unresolvableAfterFailure(err, mergedOps)) return err;

  log_->CDebugf(ctx, "Unstaging due to a failed resolution: %v", err);
  // The branch ID has to be read before unstaging, since the head is fetched afresh afterwards.
  // Without a head, the report carries NullBranchID.
  const ImmutableRootMetadataPtr before = fbo_.getTrustedHead(lState);
  const BranchID bid = before ? before->md().BID() : NullBranchID;
  if (base::Error unstageErr = fbo_.unstageAfterFailedResolution(ctx, lState)) {
    log_->CDebugf(ctx, "Couldn't unstage: %v", unstageErr);
    // The caller gets the resolution's own error; the unstaging error appears only in the log.
    return err;
  }
  const ImmutableRootMetadataPtr head = fbo_.getTrustedHead(lState);
  if (!head) {
    log_->CErrorf(ctx, "maybeUnstageAfterFailure: head is nil (should be impossible)");
    // Unstaging has succeeded by now, so the result is still success; only the report is skipped,
    // as it needs the head's handle.
    return {};
  }
  const TlfHandle& handle = head->GetTlfHandle();
  // The failure doesn't reach the caller as an error any more, so this report carries both the
  // cause and the abandoned branch's ID.
  config_.Reporter()->ReportErr(ctx, handle.GetCanonicalName(), handle.Type(), ErrorModeType::WriteMode,
                                base::Error(CRAbandonStagedBranchError(err, bid)));
  return {};
}

}  // namespace libtarn
