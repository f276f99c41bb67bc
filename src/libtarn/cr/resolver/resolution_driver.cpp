// One resolution run: sync, fetch both sides, build the chains and paths,
// compute and apply the actions, and write the resolved revision.
#include <memory>
#include <string>
#include <utility>

#include "base/format.h"
#include "libtarn/blocks/simple_dirty_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/cr/resolve/compute_actions.h"
#include "libtarn/cr/resolver/conflict_resolver_standard.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/locks/fbo_mutex_level.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_range.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Writes blocked for a whole run expire this long after the locked sync.
constexpr base::Duration kBlockedRunTimeout = base::kSecond * 10;

// Runs its step when the scope ends.
class deferred {
 public:
  // An empty function is accepted and does nothing at scope end. Copying is deleted because a
  // second object holding the same step would run it twice.
  explicit deferred(std::function<void()> fn) : fn_(std::move(fn)) {}
  deferred(const deferred&) = delete;
  deferred& operator=(const deferred&) = delete;
  ~deferred() {
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
};

// Judges the branch by its first revision alone. An empty list counts as no squash, which lets
// callers ask before they know whether anything was fetched.
bool isPendingLocalSquash(const std::vector<ImmutableRootMetadataPtr>& unmerged) {
  return !unmerged.empty() && unmerged.front()->md().BID() == PendingLocalSquashBranchID;
}

// Two ops give "[a b]" and none gives "[]"; the separator goes before each element but the first.
std::string createOpsText(const std::vector<std::shared_ptr<createOp>>& ops) {
  std::string out = "[";
  for (size_t i = 0; i < ops.size(); i++) out += (i ? " " : "") + ops[i]->String();
  return out + "]";
}

// One pointer with two actions and one with none print as "map[p:[a b] q:[]]".
std::string actionMapText(const crActionMap& actions) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [ptr, list] : actions) {
    out += base::Format("%s%v:[", first ? "" : " ", ptr);
    for (size_t i = 0; i < list.size(); i++) out += (i ? " " : "") + list[i]->String();
    out += "]";
    first = false;
  }
  return out + "]";
}

writerInfo writerOf(const ImmutableRootMetadata& md) {
  return writerInfo{md.md().LastModifyingWriter(), md.LastModifyingWriterVerifyingKey(), md.md().Revision()};
}

}  // namespace

// Dereferences the conflict renamer, so the caller must have checked that one is configured;
// resolveSynced does so just before the call. The lock state is kept by pointer and has to outlive
// the returned environment.
crRunEnv ConflictResolverStandard::makeRunEnv(lockState* lState) {
  return crRunEnv{fbo_.blocks(), log_, fbo_.nodeCache(), *config_.ConflictRenamer(), lState, config_.DataVersion()};
}

// Returns nothing: whatever goes wrong ends in finishResolution, which runs on success, failure
// and cancellation alike and keeps the counts for the next run.
void ConflictResolverStandard::doResolve(const base::Context& runCtx, const conflictInput& input) {
  const base::Context ctx =
      config_.MaybeStartTrace(runCtx, "CR.doResolve", base::Format("%s %+v", fbo_.folderBranch(), input));
  log_->CDebugf(ctx, "Starting conflict resolution with input %+v", input);
  lockState lState = makeFboLockState();
  // Lives outside resolveBranch because its merged revisions are still needed after that call has
  // failed. It stays empty when the failure came before they were fetched.
  crRunMDs fetched;
  // A run cancelled before it started skips both the resolution and the unstaging, so the engine
  // is not asked to sync or block anything.
  base::Error err = checkDone(ctx);
  if (!err) {
    err = resolveBranch(ctx, &lState, fetched);
    // The result replaces the original error, so finishResolution logs and reports what the
    // unstaging step returned.
    if (err) err = maybeUnstageAfterFailure(ctx, &lState, fetched.merged, err);
  }
  finishResolution(ctx, err);
  config_.MaybeFinishTrace(ctx, err);
}

// Runs the sync and everything after it, with unmerged writes blocked throughout if an earlier run
// asked for that through lockNextTime_.
base::Error ConflictResolverStandard::resolveBranch(const base::Context& ctx, lockState* lState, crRunMDs& fetched) {
  bool writesBlocked = false;
  {
    // The flag is copied and the lock released at once: updateCurrInput takes the same lock later
    // in this call.
    std::lock_guard lock(inputLock_);
    writesBlocked = lockNextTime_;
  }
  base::Context runCtx = ctx;
  // Destroyed in reverse order, so the deadline is cancelled first and the writes are unblocked
  // last, both after resolveSynced has returned.
  std::optional<deferred> unblock;
  std::optional<deferred> cancelDeadline;
  if (writesBlocked) {
    log_->CDebugf(ctx, "Blocking unmerged writes due to large amounts of unresolved state");
    fbo_.blockUnmergedWrites(lState);
    // Set up directly after blocking, because the two early returns below would otherwise leave
    // the writes blocked.
    unblock.emplace([this, lState] { fbo_.unblockUnmergedWrites(lState); });
    TARN_RETURN_IF_ERROR(checkDone(ctx));
    TARN_RETURN_IF_ERROR(fbo_.syncAll(ctx, lState, true));
    // The clock starts after the locked sync, so the ten seconds cover fetching and resolving but
    // not the sync itself.
    auto [limited, cancel] = ctx.WithTimeout(kBlockedRunTimeout, *config_.Clock());
    runCtx = limited;
    cancelDeadline.emplace(cancel);
    log_->CDebugf(ctx, "Unmerged writes blocked");
  } else {
    TARN_RETURN_IF_ERROR(fbo_.syncAll(ctx, lState, false));
  }

  return resolveSynced(runCtx, lState, writesBlocked, fetched);
}

// Picks one of three endings once the chains are built: nothing unmerged is a success, no merged
// paths or revisions goes straight to completion, and the rest needs actions.
base::Error ConflictResolverStandard::resolveSynced(const base::Context& ctx, lockState* lState, bool writesBlocked,
                                                    crRunMDs& fetched) {
  // Has to come before makeRunEnv, which dereferences the renamer.
  if (!config_.ConflictRenamer()) return base::NewError("Conflict resolution needs a conflict renamer");
  crRunEnv env = makeRunEnv(lState);
  base::Result<chainsAndPaths> built = buildChainsAndPaths(ctx, env, writesBlocked);
  if (!built.ok()) return built.error();
  chainsAndPaths& cp = *built;
  // Handed out before the steps that can still fail, so that doResolve has the merged revisions
  // for its unstaging decision.
  fetched.merged = cp.mds.merged;
  // Must be tested before the chains are used: buildChainsAndPaths returns early in this case and
  // leaves them unset.
  if (cp.mds.unmerged.empty()) {
    log_->CDebugf(ctx, "No unmerged updates at all, so we must not be unmerged after all");
    return {};
  }
  if (cp.paths.mergedPaths.empty() || cp.mds.merged.empty()) {
    return completeWithoutActions(ctx, env, cp, writesBlocked);
  }
  return resolveByActions(ctx, env, cp, writesBlocked);
}

// Needs at least one unmerged revision. The block caches passed on are empty and the dirty cache
// is null, since no action has run that could fill them.
base::Error ConflictResolverStandard::completeWithoutActions(const base::Context& ctx, crRunEnv& env,
                                                             chainsAndPaths& cp, bool writesBlocked) {
  ImmutableRootMetadataPtr mostRecentMerged;
  if (!cp.mds.merged.empty()) {
    mostRecentMerged = cp.mds.merged.back();
  } else {
    // With nothing merged since the branch, the merged head is the revision just before the first
    // unmerged one: if that is 8, revision 7 is fetched from the merged branch.
    const auto branchPoint = tarnmd::Revision(tarnmd::Number(cp.mds.unmerged.front()->md().Revision()) - 1);
    TARN_ASSIGN_OR_RETURN(mostRecentMerged, getSingleMD(ctx, config_, fbo_.folderBranch().Tlf, NullBranchID,
                                                        branchPoint, MergeStatus::Merged));
  }
  log_->CDebugf(ctx, "No updates to resolve, so finishing");
  localBcache lbc;
  fileBlockMap newFileBlocks;
  return completeResolution(ctx, env, *cp.unmergedChains, *cp.mergedChains, cp.paths.unmergedPaths,
                            cp.paths.mergedPaths, cp.mds.unmerged.back(), mostRecentMerged, lbc, newFileBlocks, nullptr,
                            writesBlocked);
}

// Both revision lists must be non-empty, as their last elements are read; resolveSynced guarantees
// it. Cancellation is checked between the stages, so a cancelled run stops before it starts the
// next one.
base::Error ConflictResolverStandard::resolveByActions(const base::Context& ctx, crRunEnv& env, chainsAndPaths& cp,
                                                       bool writesBlocked) {
  // These are references into cp, so paths added below are also seen by the later steps.
  std::vector<path>& unmergedPaths = cp.paths.unmergedPaths;
  mergedPathMap& mergedPaths = cp.paths.mergedPaths;
  TARN_RETURN_IF_ERROR(checkDone(ctx));
  logCurrentStatus(ctx);
  log_->CDebugf(ctx, "Recreate ops: %s", createOpsText(cp.paths.recreateOps));
  TARN_ASSIGN_OR_RETURN(computedActions actions,
                        computeActions(ctx, env, *cp.unmergedChains, *cp.mergedChains, unmergedPaths, mergedPaths,
                                       cp.paths.recreateOps, writerOf(*cp.mds.merged.back())));
  if (!actions.newUnmergedPaths.empty()) {
    unmergedPaths.insert(unmergedPaths.end(), actions.newUnmergedPaths.begin(), actions.newUnmergedPaths.end());
    // Appending breaks the deepest-first order of the list, so it is sorted again before the
    // actions run.
    sortDeepestFirst(unmergedPaths);
  }
  TARN_RETURN_IF_ERROR(checkDone(ctx));
  log_->CDebugf(ctx, "Action map: %s", actionMapText(actions.actions));

  localBcache lbc;
  fileBlockMap newFileBlocks;
  // Shared ownership, because completeResolution takes the same cache that doActions has worked
  // on.
  auto dirty = std::make_shared<simpleDirtyBlockCache>();
  TARN_RETURN_IF_ERROR(doActions(ctx, env, *cp.unmergedChains, *cp.mergedChains, unmergedPaths, mergedPaths,
                                 actions.actions, lbc, newFileBlocks, *dirty));
  TARN_RETURN_IF_ERROR(checkDone(ctx));
  log_->CDebugf(ctx, "Executed all actions, %d updated directory blocks", lbc.size());
  return completeResolution(ctx, env, *cp.unmergedChains, *cp.mergedChains, unmergedPaths, mergedPaths,
                            cp.mds.unmerged.back(), cp.mds.merged.back(), lbc, newFileBlocks, dirty, writesBlocked);
}

// For the log only: if the status can't be had, the run goes on without a word.
void ConflictResolverStandard::logCurrentStatus(const base::Context& ctx) {
  base::Result<std::string> status = fbo_.statusJSON(ctx);
  if (!status.ok()) return;
  conflictInput curr;
  {
    // Copies the input so that the log call runs without the lock.
    std::lock_guard lock(inputLock_);
    curr = currInput_;
  }
  log_->CInfof(ctx, "Current status during conflict resolution (input %v): %s", curr, *status);
}

// Fetches the unmerged branch and the merged revisions that follow its branch point, and checks
// that the two really connect.
base::Result<crRunMDs> ConflictResolverStandard::getMDs(const base::Context& ctx, lockState* lState,
                                                        bool writesBlocked) {
  TARN_ASSIGN_OR_RETURN(UnmergedUpdates branch, fbo_.getUnmergedMDUpdates(ctx, lState, writesBlocked));
  crRunMDs mds;
  mds.unmerged = std::move(branch.mds);
  // A local squash is not matched against merged revisions. Leaving merged empty later sends the
  // run to completeWithoutActions.
  if (isPendingLocalSquash(mds.unmerged)) {
    log_->CDebugf(ctx, "Squashing local branch");
    return mds;
  }
  // The branch point itself is fetched if it is a real revision: for 5 the fetch starts at 5, and
  // after the check below 5 is dropped, leaving 6 onwards. For 0 it starts at 1 and nothing is
  // dropped.
  const bool fromBranchPoint = branch.branchPoint >= tarnmd::Revision(1);
  const tarnmd::Revision start =
      fromBranchPoint ? branch.branchPoint : tarnmd::Revision(tarnmd::Number(branch.branchPoint) + 1);
  TARN_ASSIGN_OR_RETURN(mds.merged, getMergedMDUpdates(ctx, config_, fbo_.folderBranch().Tlf, start));
  if (!mds.unmerged.empty()) {
    if (mds.merged.empty()) {
      return base::Errorf("No merged revision found at the branch point %d of unmerged revision %d",
                          branch.branchPoint, mds.unmerged.front()->md().Revision());
    }
    const ImmutableRootMetadata& point = *mds.merged.front();
    const ImmutableRootMetadata& first = *mds.unmerged.front();
    // The first unmerged revision has to be a valid successor of the first merged one fetched. The
    // mismatch is logged with both IDs, then ends the run before chains are built.
    if (base::Error err = point.CheckValidSuccessor(point.MdID(), first)) {
      log_->CDebugf(ctx,
                    "Branch point (rev=%d, mdID=%s) is not a valid successor for unmerged rev %d (mdID=%s, bid=%s)",
                    point.md().Revision(), point.MdID(), first.md().Revision(), first.MdID(), first.md().BID());
      return err;
    }
  }
  // Both sides share the branch point, so its ops are no merged-side change. It can go only now,
  // because the check above reads it, and the emptiness test matters when there was no unmerged
  // revision either.
  if (fromBranchPoint && !mds.merged.empty()) mds.merged.erase(mds.merged.begin());
  return mds;
}

// Reduces the fetched lists to counts and last revisions. lastMerged stays unset without merged
// revisions, which the other overload stores as 0.
base::Error ConflictResolverStandard::updateCurrInput(const base::Context& ctx, const crRunMDs& mds) {
  fetchedRevisions revs;
  revs.unmergedCount = mds.unmerged.size();
  if (!mds.unmerged.empty()) revs.lastUnmerged = mds.unmerged.back()->md().Revision();
  revs.pendingLocalSquash = isPendingLocalSquash(mds.unmerged);
  if (!mds.merged.empty()) revs.lastMerged = mds.merged.back()->md().Revision();
  return updateCurrInput(ctx, revs);
}

// Builds the unmerged chains first, since the loop over the merged garbage-collection ops writes
// into them.
base::Error ConflictResolverStandard::makeChains(const base::Context& ctx, const crRunMDs& mds, chainsAndPaths& out) {
  const tarncodec::Codec& codec = *config_.Codec();
  TARN_ASSIGN_OR_RETURN(out.unmergedChains, newCRChainsForIRMDs(ctx, codec, mds.unmerged, fbo_.blocks(), true));
  // The merged side's garbage collection already released these.
  for (const ImmutableRootMetadataPtr& md : mds.merged) {
    for (const OpPtr& o : md->md().Data().Changes.Ops) {
      if (o->kind() != OpKind::GC) continue;
      for (const BlockPointer& ptr : o->Unrefs()) out.unmergedChains->doNotUnrefPointers.insert(ptr);
    }
  }
  if (mds.merged.empty()) {
    // An empty object rather than none, because later steps dereference the merged chains.
    out.mergedChains = std::make_unique<crChains>();
    return {};
  }
  TARN_ASSIGN_OR_RETURN(out.mergedChains, newCRChainsForIRMDs(ctx, codec, mds.merged, fbo_.blocks(), true));
  // The summary needs a node cache to work with, so it is skipped when the engine has none, and
  // also for a local squash.
  if (std::shared_ptr<NodeCache> cache = fbo_.nodeCache(); cache && !isPendingLocalSquash(mds.unmerged)) {
    fbo_.setCRSummary(out.unmergedChains->summary(*cache), out.mergedChains->summary(*cache));
  }
  return {};
}

// Each step feeds the next: revisions, raised input, chains, then paths. On an empty unmerged list
// only mds is filled, and the chain pointers must not be dereferenced.
base::Result<chainsAndPaths> ConflictResolverStandard::buildChainsAndPaths(const base::Context& ctx, crRunEnv& env,
                                                                           bool writesBlocked) {
  chainsAndPaths out;
  TARN_ASSIGN_OR_RETURN(out.mds, getMDs(ctx, env.lState, writesBlocked));
  if (out.mds.unmerged.empty()) {
    log_->CDebugf(ctx, "Skipping merge process due to empty MD list");
    return out;
  }
  // Comes before the chains so that revisions older than the expected input end the run early.
  TARN_RETURN_IF_ERROR(updateCurrInput(ctx, out.mds));
  TARN_RETURN_IF_ERROR(checkDone(ctx));
  TARN_RETURN_IF_ERROR(makeChains(ctx, out.mds, out));
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));
  // The current session's user and key, paired with the newest unmerged revision.
  const writerInfo current{session.UID, session.VerifyingKey, out.mds.unmerged.back()->md().Revision()};
  TARN_ASSIGN_OR_RETURN(out.paths, findChainPaths(ctx, env, *out.unmergedChains, *out.mergedChains, current));
  return out;
}

}  // namespace libtarn
