// The standard conflict resolver: the engine's inputs are queued and turned
// into background resolutions, one at a time in the order accepted. An input
// that brings a newer revision on either side, and every local write,
// cancels the resolution in progress.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/executor.h"
#include "base/rw_mutex.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/cr/resolve/chains_and_paths.h"
#include "libtarn/cr/resolve/do_actions.h"
#include "libtarn/cr/resolver/conflict_input.h"
#include "libtarn/cr/resolver/cr_engine.h"
#include "tarnsync/repeated_wait_group.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class Config;

// What a run's fetch found, as the current input is raised to it.
struct fetchedRevisions {
  tarnmd::Revision lastUnmerged{};
  size_t unmergedCount = 0;
  // The first unmerged revision is on the pending local squash branch.
  bool pendingLocalSquash = false;
  // None when the fetch found no merged revision.
  std::optional<tarnmd::Revision> lastMerged;
};

// The revisions of a run, oldest first: the unmerged branch and the merged
// revisions after its branch point.
struct crRunMDs {
  std::vector<ImmutableRootMetadataPtr> unmerged;
  std::vector<ImmutableRootMetadataPtr> merged;
};

// What the first phase of a run hands to the others.
struct chainsAndPaths {
  std::unique_ptr<crChains> unmergedChains;
  std::unique_ptr<crChains> mergedChains;
  chainPaths paths;
  crRunMDs mds;
};

// Carried by the context of every resolution run, with the run's ID.
inline constexpr base::ContextKey<std::string> CtxCRTagKey{"CRID"};

class ConflictResolverStandard : public ConflictResolver {
 public:
  ConflictResolverStandard(Config& config, crEngine& fbo);
  // Stops processing and waits for the resolutions still running.
  ~ConflictResolverStandard() override;

  void Resolve(const base::Context& ctx, tarnmd::Revision unmerged, tarnmd::Revision merged) override;
  base::Error Wait(const base::Context& ctx) override;
  void ForceCancel() override;
  void BeginNewBranch() override;
  void Shutdown() override;

  // Test hooks: stop and start input processing.
  void Pause() override { stopProcessing(); }
  void Restart(const base::Context& ctx) override { startProcessing(ctx); }
  void startProcessing(const base::Context& ctx);

  // The context's error once it has ended; never blocks.
  static base::Error checkDone(const base::Context& ctx);

 protected:
  // One resolution run; the driver. Errors are its own to log and report.
  virtual void doResolve(const base::Context& ctx, const conflictInput& input);

  // Raises the current input to the revisions a run fetched; refuses older
  // ones and then leaves it as it was. Sets lockNextTime_ for a branch of
  // more than maxRevsThreshold_ revisions or a pending local squash.
  base::Error updateCurrInput(const base::Context& ctx, const fetchedRevisions& revs);
  // The end of every run: a success clears lockNextTime_ and the count of
  // cancelled runs; a cancellation counts, and one more than
  // maxRevsThreshold_ in a row sets lockNextTime_.
  void finishResolution(const base::Context& ctx, const base::Error& err);
  // Tells the user of a failed run.
  virtual void reportResolutionError(const base::Context& ctx, const base::Error& err);

  // ---- The driver's steps ----
  // The branch from the engine, and the merged revisions after its branch
  // point; none of those for a pending local squash.
  base::Result<crRunMDs> getMDs(const base::Context& ctx, lockState* lState, bool writesBlocked);
  base::Error updateCurrInput(const base::Context& ctx, const crRunMDs& mds);
  base::Error makeChains(const base::Context& ctx, const crRunMDs& mds, chainsAndPaths& out);
  // Empty chains and paths when there is no unmerged revision.
  base::Result<chainsAndPaths> buildChainsAndPaths(const base::Context& ctx, crRunEnv& env, bool writesBlocked);
  // The whole run after the first checks; its error is the run's.
  base::Error resolveBranch(const base::Context& ctx, lockState* lState, crRunMDs& fetched);
  crRunEnv makeRunEnv(lockState* lState);

  // ---- Completing a resolution ----
  base::Error completeResolution(const base::Context& ctx, crRunEnv& env, crChains& unmergedChains,
                                 crChains& mergedChains, const std::vector<path>& unmergedPaths,
                                 const mergedPathMap& mergedPaths, const ImmutableRootMetadataPtr& mostRecentUnmerged,
                                 const ImmutableRootMetadataPtr& mostRecentMerged, localBcache& lbc,
                                 fileBlockMap& newFileBlocks, std::shared_ptr<DirtyBlockCache> dirty,
                                 bool writesBlocked);
  base::Result<std::shared_ptr<RootMetadata>> createResolvedMD(const base::Context& ctx, crRunEnv& env,
                                                               const std::vector<path>& unmergedPaths,
                                                               crChains& unmergedChains, crChains& mergedChains,
                                                               const ImmutableRootMetadataPtr& mostRecentMerged);
  base::Error finalizeResolution(const base::Context& ctx, crRunEnv& env, std::shared_ptr<RootMetadata> md,
                                 crChains& unmergedChains, crChains& mergedChains, pointerUpdates& updates,
                                 blockPutState& bps, const std::vector<tarnblock::ID>& blocksToDelete,
                                 bool writesBlocked);
  // None once the branch was given up; otherwise `err`.
  base::Error maybeUnstageAfterFailure(const base::Context& ctx, lockState* lState,
                                       const std::vector<ImmutableRootMetadataPtr>& merged, const base::Error& err);

  // ---- Post-resolution paths and local notifications ----
  base::Result<mergedPathMap> makePostResolutionPaths(const base::Context& ctx, crRunEnv& env,
                                                      const std::shared_ptr<RootMetadata>& md,
                                                      const crChains& unmergedChains, const crChains& mergedChains,
                                                      const mergedPathMap& mergedPaths);
  base::Result<path> resolveOnePath(const base::Context& ctx, crRunEnv& env, const BlockPointer& unmergedMostRecent,
                                    const crChains& unmergedChains, const crChains& mergedChains,
                                    const crChains& resolvedChains, const mergedPathMap& mergedPaths,
                                    mergedPathMap& resolvedPaths);
  base::Result<std::vector<OpPtr>> getOpsForLocalNotification(const base::Context& ctx, crRunEnv& env,
                                                              const std::shared_ptr<RootMetadata>& md,
                                                              crChains& unmergedChains, crChains& mergedChains,
                                                              pointerUpdates& updates);

  Config& config_;
  crEngine& fbo_;
  std::shared_ptr<logger::Logger> log_;
  std::shared_ptr<logger::Logger> deferLog_;
  const int maxRevsThreshold_ = 500;

  // Guards the four fields below; never held across a run, a send or a fetch.
  std::mutex inputLock_;
  conflictInput currInput_;
  base::CancelFunc currCancel_;
  bool lockNextTime_ = false;
  int canceledCount_ = 0;

 private:
  class inputChannel;

  // resolveBranch's steps once the folder is synced: the chains and paths
  // built, then the resolution completed as it stands when no merged path
  // or revision is left to resolve against, else after the actions.
  base::Error resolveSynced(const base::Context& ctx, lockState* lState, bool writesBlocked, crRunMDs& fetched);
  base::Error completeWithoutActions(const base::Context& ctx, crRunEnv& env, chainsAndPaths& cp, bool writesBlocked);
  base::Error resolveByActions(const base::Context& ctx, crRunEnv& env, chainsAndPaths& cp, bool writesBlocked);
  // The engine's status, when it has one, in the log of the run.
  void logCurrentStatus(const base::Context& ctx);
  // getOpsForLocalNotification's step: the paths in the resolved tree of `lookups`, deepest first.
  base::Result<std::vector<path>> localNotificationPaths(const base::Context& ctx, crRunEnv& env,
                                                         const std::shared_ptr<RootMetadata>& md,
                                                         const std::vector<BlockPointer>& lookups,
                                                         const std::unordered_set<BlockPointer>& newPtrs);

  // With inputLock_ held: whether `in` is new, cancelling the current run if so.
  bool cancelExistingLocked(const conflictInput& in);
  void stopProcessing();
  void processInput(base::Context baseCtx, std::shared_ptr<inputChannel> ch);

  base::RWMutex inputChanLock_;
  // Absent while processing is stopped.
  std::shared_ptr<inputChannel> inputChan_;
  // The loops of past and present processing periods, joined at the end.
  std::vector<std::thread> loops_;
  tarnsync::RepeatedWaitGroup resolveGroup_;
  base::Executor tasks_;
};

// The resolver of an engine, processing unless the registry runs minimal.
std::shared_ptr<ConflictResolverStandard> NewConflictResolver(Config& config, crEngine& fbo);

}  // namespace libtarn
