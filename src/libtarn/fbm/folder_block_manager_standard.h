// The standard folder block manager. newFolderBlockManager starts its tasks:
// one archive loop and one delete loop (each on its own thread, one job at a
// time in queue order), and on the master branch the quota reclamation loop.
// Jobs and hand-overs run on the manager's executor. shutdown stops the
// loops at their next wait and cancels the running jobs; waitForShutdown
// then waits for the loops and the tasks, and the destructor joins them.
// Callers may enter from any task; the writer waits at most for room in a
// queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "backoff/backoff.h"
#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/executor.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/blocks/quota_reclaimer.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/folder_branch.h"
#include "tarnblock/id.h"
#include "tarnsync/repeated_wait_group.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Config;
class ImmutableRootMetadata;

// Carried by the context of every job, with a fresh ID shown as "FBMID".
inline constexpr base::ContextKey<std::string> CtxFBMTagKey{"FBMID"};

// One deletion job: the blocks of a revision whose write failed or may have.
struct blocksToDelete {
  std::shared_ptr<const ReadOnlyRootMetadata> md;
  std::vector<BlockPointer> blocks;
  blockDeleteType bdType = blockDeleteType::blockDeleteCheckServer;
  // Paces the retries of the server check; kept across re-queueings.
  std::shared_ptr<backoff::ExponentialBackOff> backoff;
};

class folderBlockManagerStandard final : public folderBlockManager, public quotaReclaimer {
 public:
  folderBlockManagerStandard(Config& config, const FolderBranch& fb, fbmHelper& helper);
  ~folderBlockManagerStandard() override;
  folderBlockManagerStandard(const folderBlockManagerStandard&) = delete;
  folderBlockManagerStandard& operator=(const folderBlockManagerStandard&) = delete;

  // Starts the tasks, unless the registry runs minimal.
  void start();

  void archiveUnrefBlocks(std::shared_ptr<const ReadOnlyRootMetadata> md) override;
  // Never waits: a full queue gets the revision through a hand-over task.
  void archiveUnrefBlocksNoWait(std::shared_ptr<const ReadOnlyRootMetadata> md);
  base::Error isArchivableMDOrError(const ReadOnlyRootMetadata& md) override;
  void cleanUpBlockState(std::shared_ptr<const ReadOnlyRootMetadata> md, const blockPutState& bps,
                         blockDeleteType bdType) override;
  base::Error waitForArchives(const base::Context& ctx) override;
  base::Error waitForDeletingBlocks(const base::Context& ctx) override;
  base::Error waitForQuotaReclamations(const base::Context& ctx) override;
  base::Error stopQuotaReclamations(const base::Context& ctx) override;
  LastQRData getLastQRData() override;
  void clearLastQRData() override;
  void shutdown() override;
  base::Error waitForShutdown(const base::Context& ctx) override;

  // Asks for a reclamation run; merged into one already pending.
  void forceQuotaReclamation() override;

 private:
  using Job = std::function<base::Error(const base::Context&)>;

  base::Context ctxWithFBMID(const base::Context& ctx);
  // The job's error, or "shutdown received" when shutdown comes first.
  base::Error runUnlessShutdown(Job job);
  bool isShutdown() const { return shutdownCtx_.Done().IsSet(); }
  // Runs `fn` on the executor and gives its error, or nothing when `stop` is
  // set first or the manager is going away; `fn` must own what it touches.
  std::optional<base::Error> runOnTasksUntil(std::function<base::Error()> fn, const base::Event& stop);
  // Runs `fn` on the executor; dropped once the manager is going away.
  void goTask(std::function<void()> fn);
  // Runs `loop` on a thread of its own, counted in loopsRunning_.
  void startLoop(void (folderBlockManagerStandard::*loop)());

  void archiveBlocksInBackground();
  void deleteBlocksInBackground();
  base::Error processBlocksToDelete(const base::Context& ctx, const blocksToDelete& toDelete);
  void enqueueBlocksToDelete(blocksToDelete toDelete);
  void enqueueBlocksToDeleteAfterShortDelay(const base::Context& ctx, blocksToDelete toDelete);
  void enqueueBlocksToDeleteNoWait(blocksToDelete toDelete);

  // Quota reclamation.
  struct qrRun {
    int64_t oldEnoughRev = 0;
    bool complete = false;
    std::optional<base::Time> endTime;
  };
  struct unrefBlocks {
    std::vector<BlockPointer> ptrs;
    int64_t latest = 0;
    bool complete = false;
  };
  void reclaimQuotaInBackground();
  // Whether a run may start, counted in reclamationGroup_ if so; a request
  // made after stopQuotaReclamations is dropped. A forced one is counted
  // already, a periodic one is not.
  bool beginReclamation(bool periodic);
  // Rearms the periodic wake-up `period` from now; 0 leaves it off.
  void resetQRTimer(base::Duration period);
  base::Event qrWakeUp();
  base::Error doReclamation();
  base::Error reclaimHead(const base::Context& ctx, const ImmutableRootMetadata& head, qrRun& run);
  base::Error reclaimRange(const base::Context& ctx, const ImmutableRootMetadata& head, qrRun& run);
  bool isQRNecessary(const base::Context& ctx, const ImmutableRootMetadata* head);
  bool isOldEnough(const ImmutableRootMetadata& rmd);
  // The most recent old-enough revision and the last GC revision; 0 when unset.
  base::Result<std::pair<int64_t, int64_t>> getMostRecentOldEnoughAndGCRevisions(const base::Context& ctx,
                                                                                 const ImmutableRootMetadata& head);
  base::Result<unrefBlocks> getUnreferencedBlocks(const base::Context& ctx, int64_t latest, int64_t earliest);
  base::Error finalizeReclamation(const base::Context& ctx, const std::vector<BlockPointer>& ptrs,
                                  const std::vector<tarnblock::ID>& zeroRefCounts, int64_t latest);

  static void setCancel(std::mutex& mu, base::CancelFunc& slot, base::CancelFunc cancel);
  static void takeAndCancel(std::mutex& mu, base::CancelFunc& slot);

  Config& config_;
  // Read once: tests set their fake clock before the manager is made.
  const std::shared_ptr<base::Clock> clock_;
  std::shared_ptr<logger::Logger> log_;
  // Cancelled by shutdown; its Done event is the shutdown signal.
  base::Context shutdownCtx_;
  base::CancelFunc shutdownCancel_;
  const FolderBranch folderBranch_;
  const tlf::ID id_;
  const int numPointersPerGCThreshold_ = 100;

  base::BoundedQueue<std::shared_ptr<const ReadOnlyRootMetadata>> archiveChan_{500};
  tarnsync::RepeatedWaitGroup archiveGroup_;
  std::mutex archiveCancelLock_;
  base::CancelFunc archiveCancel_;

  base::BoundedQueue<blocksToDelete> blocksToDeleteChan_{25};
  tarnsync::RepeatedWaitGroup blocksToDeleteWaitGroup_;
  std::mutex blocksToDeleteCancelLock_;
  base::CancelFunc blocksToDeleteCancel_;

  base::BoundedQueue<int> forceReclamationChan_{1};
  tarnsync::RepeatedWaitGroup reclamationGroup_;
  std::mutex reclamationCancelLock_;
  base::CancelFunc reclamationCancel_;
  // Set by stopQuotaReclamations; under its lock a run is counted or dropped.
  std::mutex reclamationStopLock_;
  bool reclamationsStopped_ = false;

  fbmHelper& helper_;

  std::mutex lastQRLock_;
  tarnmd::Revision lastQRHeadRev_{};
  tarnmd::Revision lastQROldEnoughRev_{};
  bool wasLastQRComplete_ = false;
  base::Time lastReclamationTime_;

  // The periodic wake-up: `fired` is set by the armed timer.
  struct qrTimer {
    std::mutex mu;
    base::Event fired;
    std::unique_ptr<base::Timer> timer;
  };
  qrTimer qrTimer_;

  bool started_ = false;
  std::vector<std::thread> loops_;
  // The loops that have not returned yet.
  tarnsync::RepeatedWaitGroup loopsRunning_;
  base::Executor tasks_;
  // What a delayed deletion's timer reaches the manager through; cleared
  // (under its lock) when the manager goes away.
  struct timerGate {
    std::mutex mu;
    folderBlockManagerStandard* fbm = nullptr;
    std::vector<std::unique_ptr<base::Timer>> timers;
  };
  std::shared_ptr<timerGate> timerGate_;
};

// The manager of one folder-branch with its tasks started.
std::shared_ptr<folderBlockManagerStandard> newFolderBlockManager(Config& config, const FolderBranch& fb,
                                                                  fbmHelper& helper);

}  // namespace libtarn
