/*
 * Keeps one stored history, `edits_`, that two paths fill. GetComplete reads revisions backwards
 * in the caller's thread, counts their edits and stores the result; UpdateHistory queues batches,
 * which the background task folds into a copy and stores again. A batch processed before anything
 * is stored is ignored, so GetComplete has to come first for updates to take effect. `lock_`
 * covers only short copies and flags, never the engine reads, and `wg_` counts queued batches so
 * that Wait can tell when they are done.
 */
#include "libtarn/edithistory/tlf_edit_history_standard.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/bounded_queue.h"
#include "libtarn/config/config.h"
#include "libtarn/context/request_id.h"
#include "libtarn/edithistory/batch_edits.h"
#include "libtarn/edithistory/edit_counts.h"
#include "libtarn/edithistory/writer_edits.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/reporter/reporter.h"
#include "logger/logger.h"
#include "tarnsync/repeated_wait_group.h"

namespace libtarn {
namespace {

using Revisions = std::vector<ImmutableRootMetadataPtr>;

constexpr size_t kQueueCapacity = 100;
// The walk back inspects at most this many revisions, read this many at a time.
constexpr size_t kMaxRevisions = 1000;
constexpr int64_t kRevisionsPerRead = 10;

int64_t RevisionOf(const ImmutableRootMetadataPtr& rmd) { return tarnmd::Number(rmd->md().Revision()); }

class tlfEditHistoryStandard final : public TlfEditHistory {
 public:
  tlfEditHistoryStandard(Config& config, std::shared_ptr<editHistoryEngine> fbo, std::shared_ptr<logger::Logger> log)
      : config_(config), fbo_(std::move(fbo)), log_(std::move(log)) {
    // Cancelling this one context ends the task's work and releases senders held by a full queue.
    std::tie(ctx_, cancel_) = base::Context::Background().WithCancel();
  }
  tlfEditHistoryStandard(const tlfEditHistoryStandard&) = delete;
  tlfEditHistoryStandard& operator=(const tlfEditHistoryStandard&) = delete;
  // The task must be joined before its std::thread member is destroyed, or the program would
  // terminate. After an earlier Shutdown this call returns at once.
  ~tlfEditHistoryStandard() override { Shutdown(); }

  // Starts the processing task in the default mode, before the history is
  // shared; once only.
  void Start() {
    if (config_.Mode() == InitMode::Default) task_ = std::thread([this] { process(); });
  }

  base::Error UpdateHistory(const base::Context& ctx, std::vector<ImmutableRootMetadataPtr> rmds) override;
  base::Result<TlfWriterEdits> GetComplete(const base::Context& ctx, ImmutableRootMetadataPtr head) override;
  base::Error Wait(const base::Context& ctx) override { return wg_.Wait(ctx); }
  void Shutdown() override;

 private:
  void process();
  base::Error updateHistory(const base::Context& ctx, const Revisions& rmds);
  base::Result<editCounts> countEdits(const base::Context& ctx, const Revisions& rmds) {
    return calculateEditCounts(ctx, *config_.Codec(), fbo_->chainsBlocks(), fbo_->nodeCache(), *log_, rmds);
  }
  base::Result<TlfWriterEdits> computeComplete(const base::Context& ctx, const ImmutableRootMetadataPtr& head);
  // Reads older merged revisions ahead of `rmds` until the estimates are
  // complete or the walk ends; false when no revision could be read.
  base::Result<bool> readBack(const base::Context& ctx, Revisions& rmds, writerEditEstimates& estimates);
  // Stores `edits` trimmed; what was stored.
  TlfWriterEdits setEdits(TlfWriterEdits edits, const Revisions& rmds);
  std::optional<TlfWriterEdits> getEditsCopy() {
    std::lock_guard lock(lock_);
    return edits_;
  }
  void notify(const base::Context& ctx, const std::vector<oxbeam1::FSNotification>& notifications);

  Config& config_;
  const std::shared_ptr<editHistoryEngine> fbo_;
  const std::shared_ptr<logger::Logger> log_;
  base::BoundedQueue<Revisions> rmdsChan_{kQueueCapacity};
  tarnsync::RepeatedWaitGroup wg_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::thread task_;

  // Guards `edits_`, `shutdown_` and `sends_`.
  std::mutex lock_;
  std::condition_variable sendsDone_;
  // None until computed, and after a reset.
  std::optional<TlfWriterEdits> edits_;
  bool shutdown_ = false;
  // UpdateHistory calls handing a batch to the queue.
  int sends_ = 0;
};

base::Error tlfEditHistoryStandard::UpdateHistory(const base::Context& ctx, std::vector<ImmutableRootMetadataPtr> rmds) {
  // No task empties the queue in the other modes.
  if (config_.Mode() != InitMode::Default) return {};
  {
    std::lock_guard lock(lock_);
    // Checking the flag and counting the sender under one lock means that Shutdown either has this
    // call refused or waits for it.
    if (shutdown_) return ShutdownHappenedError();
    ++sends_;
  }
  struct sendDone {
    tlfEditHistoryStandard* h;
    // Runs on each return below, so that a sender leaving early is uncounted too.
    ~sendDone() {
      std::lock_guard lock(h->lock_);
      if (--h->sends_ == 0) h->sendsDone_.notify_all();
    }
  } done{this};

  // Counted before the send: the task may finish the batch, and call Done, before TrySend has even
  // returned.
  wg_.Add(1);
  for (;;) {
    if (rmdsChan_.TrySend(rmds)) return {};
    // A full queue stops the sender until there is room, its own context
    // ends, or the history shuts down (its task then takes no more).
    const base::Event room = rmdsChan_.Writable();
    const int woke = base::WaitAny({&room, &ctx.Done(), &ctx_.Done()});
    // Another sender may have taken the room, so the send is tried again.
    if (woke == 0) continue;
    wg_.Done();
    return woke == 1 ? ctx.Err() : ShutdownHappenedError();
  }
}

void tlfEditHistoryStandard::Shutdown() {
  {
    std::lock_guard lock(lock_);
    if (shutdown_) return;
    shutdown_ = true;
  }
  cancel_();
  {
    std::unique_lock lock(lock_);
    // Close must not run while a sender is still using the queue.
    sendsDone_.wait(lock, [this] { return sends_ == 0; });
  }
  rmdsChan_.Close();
  // No thread was started outside the default mode.
  if (task_.joinable()) task_.join();
  // Batches left in the queue are dropped; Wait must not wait for them.
  while (rmdsChan_.TryReceive()) wg_.Done();
}

void tlfEditHistoryStandard::process() {
  for (;;) {
    base::Result<Revisions> rmds = rmdsChan_.Receive(ctx_);
    if (!rmds.ok()) return;
    const base::Context ctx = CtxWithRandomIDReplayable(ctx_, fbo_->operationTagKey(), "FBOID", log_);
    base::Error err = updateHistory(ctx, *rmds);
    // A failed batch is logged and still counts as done, so Wait does not hang on it.
    if (err) log_->CWarningf(ctx, "Error while processing edit notifications: %v", err);
    wg_.Done();
    // Checked so that no further queued batch is begun after a shutdown; Shutdown itself counts
    // off what is left.
    if (ctx_.Err()) return;
  }
}

base::Error tlfEditHistoryStandard::updateHistory(const base::Context& ctx, const Revisions& rmds) {
  if (rmds.empty()) return {};
  log_->CDebugf(ctx, "Processing %d MDs for notifications (most recent revision: %d)", rmds.size(),
                RevisionOf(rmds.back()));
  std::optional<TlfWriterEdits> edits = getEditsCopy();
  if (!edits) {
    log_->CDebugf(ctx, "No history to update; ignoring");
    return {};
  }
  // Taken before foldBatch, which changes the edits in place.
  const bool wasComplete = isComplete(*edits);
  TARN_ASSIGN_OR_RETURN(editCounts counts, countEdits(ctx, rmds));
  TARN_ASSIGN_OR_RETURN(std::vector<oxbeam1::FSNotification> notifications,
                        foldBatch(ctx, *log_, counts, *edits));
  // Sent before any re-calculation, so a failure there does not hold them back.
  notify(ctx, notifications);

  // With 20 stored edits, removing one leaves 19, and an older edit trimmed earlier may have to
  // come back. A history that was short already is not computed again.
  if (wasComplete && !isComplete(*edits)) {
    log_->CDebugf(ctx, "Too many removals; re-calculating edit history");
    {
      std::lock_guard lock(lock_);
      // GetComplete would otherwise return the stored edits. The lock is let go first, as
      // GetComplete takes it too.
      edits_.reset();
    }
    return GetComplete(ctx, rmds.back()).error();
  }
  setEdits(std::move(*edits), rmds);
  return {};
}

void tlfEditHistoryStandard::notify(const base::Context& ctx,
                                    const std::vector<oxbeam1::FSNotification>& notifications) {
  std::shared_ptr<Reporter> reporter = config_.Reporter();
  if (!reporter) return;
  for (const oxbeam1::FSNotification& n : notifications) reporter->Notify(ctx, n);
}

base::Result<TlfWriterEdits> tlfEditHistoryStandard::GetComplete(const base::Context& ctx,
                                                                 ImmutableRootMetadataPtr head) {
  // Whatever `head` is, a stored history is the answer.
  if (std::optional<TlfWriterEdits> stored = getEditsCopy()) return std::move(*stored);
  TARN_ASSIGN_OR_RETURN(TlfWriterEdits computed, computeComplete(ctx, head));
  // A batch processed meanwhile may have replaced it; the later one wins.
  std::lock_guard lock(lock_);
  // A reset by the task may have emptied it again, and then the value just computed is returned.
  return edits_ ? *edits_ : computed;
}

base::Result<TlfWriterEdits> tlfEditHistoryStandard::computeComplete(const base::Context& ctx,
                                                                     const ImmutableRootMetadataPtr& head) {
  writerEditEstimates estimates(resolvedWriterUIDs(*head));
  // Kept oldest first throughout: front() tells where the next read ends.
  Revisions rmds{head};
  estimates.update(rmds);
  if (head->md().MergedStatus() != MergeStatus::Merged) {
    TARN_ASSIGN_OR_RETURN(Revisions unmerged,
                          fbo_->getUnmergedRange(ctx, head->md().BID(), tarnmd::Revision(RevisionOf(head) - 1)));
    estimates.update(unmerged);
    rmds.insert(rmds.begin(), unmerged.begin(), unmerged.end());
  }

  std::optional<TlfWriterEdits> edits;
  auto canWalk = [&rmds] { return rmds.size() < kMaxRevisions && RevisionOf(rmds.front()) > 1; };
  while ((!edits || !isComplete(*edits)) && canWalk()) {
    log_->CDebugf(ctx, "Edits not complete after %d revisions", rmds.size());
    // The estimates are the quick test and countEdits, which builds op chains, the exact one; here
    // it runs only once the estimates look sufficient.
    if (estimates.isComplete()) {
      TARN_ASSIGN_OR_RETURN(editCounts counts, countEdits(ctx, rmds));
      edits = std::move(counts.edits);
      if (isComplete(*edits)) break;
      // The estimates promised too much, so they restart from the exact counts and readBack has
      // something left to look for.
      estimates.reset(*edits);
    }
    TARN_ASSIGN_OR_RETURN(bool read, readBack(ctx, rmds, estimates));
    // The estimates and the counts disagree, or the server has no older
    // revision: reading on cannot change the answer.
    if (!read) break;
  }
  // No count was made if the estimates never looked complete or the loop was not entered, as for a
  // head at revision 1.
  if (!edits) {
    TARN_ASSIGN_OR_RETURN(editCounts counts, countEdits(ctx, rmds));
    edits = std::move(counts.edits);
  }
  return setEdits(std::move(*edits), rmds);
}

base::Result<bool> tlfEditHistoryStandard::readBack(const base::Context& ctx, Revisions& rmds,
                                                    writerEditEstimates& estimates) {
  bool read = false;
  while (!estimates.isComplete() && rmds.size() < kMaxRevisions && RevisionOf(rmds.front()) > 1) {
    const int64_t oldest = RevisionOf(rmds.front());
    const int64_t end = oldest - 1;
    // Near the beginning the range shrinks: with 5 as the oldest, it is 1 to 4.
    int64_t start = std::max<int64_t>(end - (kRevisionsPerRead - 1), 1);
    const int64_t room = static_cast<int64_t>(kMaxRevisions - rmds.size());
    // With 991 revisions read back to 15, end is 14 and start 5, ten revisions where 9 fit; start
    // becomes 6 and the total is 1000.
    if (end - start + 1 > room) start = end - room + 1;
    TARN_ASSIGN_OR_RETURN(Revisions older,
                          fbo_->getMergedRange(ctx, tarnmd::Revision(start), tarnmd::Revision(end)));
    // Without a revision older than the front, the loop would not advance.
    if (older.empty() || RevisionOf(older.back()) >= oldest) break;
    estimates.update(older);
    rmds.insert(rmds.begin(), older.begin(), older.end());
    read = true;
  }
  return read;
}

TlfWriterEdits tlfEditHistoryStandard::setEdits(TlfWriterEdits edits, const Revisions& rmds) {
  // Trimming comes before the copy, so the stored and the returned edits are the same.
  trimForStorage(edits);
  log_->CDebugf(ctx_, "Edits complete: %d revisions, starting from revision %d", rmds.size(),
                RevisionOf(rmds.front()));
  std::lock_guard lock(lock_);
  edits_ = edits;
  return edits;
}

}  // namespace

std::shared_ptr<TlfEditHistory> NewTlfEditHistory(Config& config, std::shared_ptr<editHistoryEngine> fbo,
                                                  std::shared_ptr<logger::Logger> log) {
  auto history = std::make_shared<tlfEditHistoryStandard>(config, std::move(fbo), std::move(log));
  history->Start();
  return history;
}

}  // namespace libtarn
