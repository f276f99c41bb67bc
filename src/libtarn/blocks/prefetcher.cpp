/*
 * Turns the child pointers of a retrieved block into requests on the retriever and signals through
 * an event when all of them have ended. Both ways in go through request(), which hands its entry
 * to the runner thread over progress_ and blocks the caller until it is taken. The runner passes
 * it on in startPrefetch(), and a callback on the answer finishes it. mu_ guards the queue, the
 * counters and the cancel map; cv_ serves both sides of the hand-over and the final drain.
 */
#include "libtarn/blocks/prefetcher.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/util/data_version.h"
#include "logger/logger.h"
#include "logger/single_context.h"

namespace libtarn {

blockPrefetcher::waitGroup::waitGroup(int n) : left(n) {
  // A parent with no children gets no Done() call, so the event has to be set here or its waiter
  // would hang.
  if (n <= 0) done.Set();
}

void blockPrefetcher::waitGroup::Done() {
  std::lock_guard lock(mu);
  if (--left == 0) done.Set();
}

blockPrefetcher::blockPrefetcher(BlockRetriever* retriever, prefetcherConfig* config, base::Clock& clock)
    : retriever_(retriever),
      config_(config),
      clock_(clock),
      log_(config ? config->MakeLogger("PRE") : std::shared_ptr<logger::Logger>(logger::NewNull())) {
  // With both events set up front, request() refuses through its shutdown path and a waiter on
  // Shutdown() returns although no thread exists.
  if (retriever_ == nullptr) {
    shutdownCh_.Set();
    doneCh_.Set();
  }
}

void blockPrefetcher::Start() {
  if (retriever_ == nullptr) return;  // refuses every request
  started_ = true;
  runner_ = std::thread([this] { run(); });
}

blockPrefetcher::~blockPrefetcher() {
  (void)Shutdown();
  // run() returns only after inFlight_ is zero, so the join also outlasts the answer callbacks,
  // which hold a raw `this`.
  if (runner_.joinable()) runner_.join();
}

base::Event blockPrefetcher::Shutdown() {
  std::map<uint64_t, base::CancelFunc> inFlight;
  {
    // Setting the event and copying the map under one lock pairs with startPrefetch(): a prefetch
    // is either in this copy or sees the event set when it registers.
    std::lock_guard lock(mu_);
    shutdownCh_.Set();
    inFlight = inFlightCancels_;
  }
  if (!started_) doneCh_.Set();  // no task to end
  cv_.notify_all();
  // Unlocked: a cancelled prefetch may end at once, on this thread.
  for (const auto& [id, cancel] : inFlight) cancel();
  return doneCh_;
}

int blockPrefetcher::calculatePriority(int basePriority, const tlf::ID& tlf) const {
  // Replaces the base priority. Callers then subtract the child's index, so child 0 gets
  // kOnDemandPriority - 1 and child 2 gets kOnDemandPriority - 3.
  if (config_ != nullptr && config_->IsSyncedTlf(tlf)) return kOnDemandPriority - 1;
  return basePriority;
}

// Each request costs wg exactly one Done(): here when the block is cached, has a bad data version
// or is refused at shutdown, otherwise in startPrefetch()'s callback. Callers may therefore ignore
// the error and still rely on the event.
base::Error blockPrefetcher::request(int priority, std::shared_ptr<const KeyMetadata> kmd, const BlockPointer& ptr,
                                     std::shared_ptr<Block> block, const std::shared_ptr<waitGroup>& wg) {
  // A hit returns success without filling `block`.
  if (config_ != nullptr && config_->BlockCache()->Get(ptr).ok()) {
    wg->Done();
    return {};
  }
  if (base::Error err = checkDataVersion(config_, path(), ptr)) {
    wg->Done();
    return err;
  }
  std::unique_lock lock(mu_);
  if (!shutdownCh_.IsSet()) {
    if (!started_) base::Fatal("a prefetch asked of a prefetcher that was never started");
    // A ticket number. Entries leave the deque in order, so taken_ >= mine means this one has
    // gone: with four offered before, mine is 5 and the fifth pop releases this caller.
    const uint64_t mine = ++offered_;
    progress_.push_back(prefetchRequest{priority, std::move(kmd), ptr, std::move(block), wg});
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ >= mine || shutdownCh_.IsSet(); });
    // Tested before the shutdown case: a taken request gets its Done() from the callback, and
    // another one here would count it twice.
    if (taken_ >= mine) return {};
    // Not taken: the task has stopped and drops what is left.
  }
  lock.unlock();
  wg->Done();
  return base::Wrap(base::EndOfStream(),
                    base::Format("Skipping prefetch for block %v since the prefetcher is shutdown", ptr.ID));
}

void blockPrefetcher::run() {
  for (;;) {
    prefetchRequest req;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return shutdownCh_.IsSet() || !progress_.empty(); });
      if (shutdownCh_.IsSet()) break;
      req = std::move(progress_.front());
      progress_.pop_front();
      ++taken_;
      // Counted before startPrefetch(), whose callback may run at once and decrement it.
      ++inFlight_;
    }
    cv_.notify_all();
    startPrefetch(std::move(req));
  }
  std::unique_lock lock(mu_);
  // Dropped without Done(): the callers still waiting in request() see the shutdown and count
  // their own.
  progress_.clear();
  cv_.wait(lock, [&] { return inFlight_ == 0; });
  doneCh_.Set();
}

void blockPrefetcher::startPrefetch(prefetchRequest req) {
  auto [ctx, cancel] = base::Context::Background().WithTimeout(kPrefetchTimeout, clock_);
  uint64_t id;
  bool stopped;
  {
    std::lock_guard lock(mu_);
    id = ++prefetches_;
    inFlightCancels_.emplace(id, cancel);
    stopped = shutdownCh_.IsSet();
  }
  if (stopped) cancel();  // Shutdown cancelled those it found before this one
  // The retriever gets a raw pointer to the target; req, moved into the callback below, keeps the
  // block alive until the answer.
  base::ErrorHandOff result =
      retriever_->Request(ctx, req.priority, req.kmd, req.ptr, req.block.get(), BlockCacheLifetime::Transient);
  // Ends on the thread that answers; no thread waits for the answer.
  result.Ready().OnSet([this, result, ctx = ctx, cancel = cancel, id, req = std::move(req)] {
    base::Error err = result.Take(base::Context::Background()).error();
    if (err) log_->CDebugf(ctx, "Done prefetch for block %s. Error: %+v", req.ptr.ID, err);
    req.wg->Done();
    cancel();
    // Notified under the lock: once the count is zero the prefetcher may go.
    std::lock_guard lock(mu_);
    inFlightCancels_.erase(id);
    --inFlight_;
    cv_.notify_all();
  });
}

base::Event blockPrefetcher::PrefetchAfterBlockRetrieved(std::shared_ptr<const Block> block, const BlockPointer& ptr,
                                                         std::shared_ptr<const KeyMetadata> kmd) {
  // A null block fails both casts and a direct file block has no children, so each ends at the
  // event set below.
  if (const auto* fb = dynamic_cast<const FileBlock*>(block.get()); fb != nullptr && fb->IsInd) {
    return prefetchIndirectFileBlock(*fb, kmd);
  }
  if (const auto* db = dynamic_cast<const DirBlock*>(block.get())) {
    return db->IsInd ? prefetchIndirectDirBlock(*db, kmd) : prefetchDirectDirBlock(ptr, *db, kmd);
  }
  base::Event done;
  done.Set();
  return done;
}

template <typename Target, typename Pointers>
base::Event blockPrefetcher::prefetchIndirect(const Pointers& ptrs, const std::shared_ptr<const KeyMetadata>& kmd) {
  auto wg = std::make_shared<waitGroup>(static_cast<int>(ptrs.size()));
  const int start = calculatePriority(kFileIndirectBlockPrioBase, kmd->TlfID());
  for (size_t i = 0; i < ptrs.size(); ++i) {
    (void)request(start - static_cast<int>(i), kmd, ptrs[i], std::make_shared<Target>(), wg);
  }
  return wg->done;
}

base::Event blockPrefetcher::prefetchIndirectFileBlock(const Block& block,
                                                       const std::shared_ptr<const KeyMetadata>& kmd) {
  const auto& fb = static_cast<const FileBlock&>(block);
  log_->Debug("Prefetching pointers for indirect file block. Num pointers to prefetch: %d", fb.IPtrs.size());
  return prefetchIndirect<FileBlock>(fb.IPtrs, kmd);
}

base::Event blockPrefetcher::prefetchIndirectDirBlock(const Block& block,
                                                      const std::shared_ptr<const KeyMetadata>& kmd) {
  const auto& db = static_cast<const DirBlock&>(block);
  log_->Debug("Prefetching pointers for indirect dir block. Num pointers to prefetch: %d", db.IPtrs.size());
  return prefetchIndirect<DirBlock>(db.IPtrs, kmd);
}

base::Event blockPrefetcher::prefetchDirectDirBlock(const BlockPointer& ptr, const Block& block,
                                                    const std::shared_ptr<const KeyMetadata>& kmd) {
  const auto& db = static_cast<const DirBlock&>(block);
  log_->Debug("Prefetching entries for directory block ID %s. Num entries: %d", ptr.ID, db.Children.size());
  std::vector<const DirEntry*> entries;
  for (const auto& [name, de] : db.Children) entries.push_back(&de);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DirEntry* a, const DirEntry* b) { return a->Size < b->Size; });
  // Counts skipped entries too, so the skip below must call Done(). The index advances as well:
  // outside synced folders, if the second of three is skipped, the third still goes at -202.
  auto wg = std::make_shared<waitGroup>(static_cast<int>(entries.size()));
  const int start = calculatePriority(kDirEntryPrioBase, kmd->TlfID());
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& de = *entries[i];
    std::shared_ptr<Block> target;
    if (IsFile(de.Type)) {
      target = std::make_shared<FileBlock>();
    } else if (de.Type == EntryType::Dir) {
      target = std::make_shared<DirBlock>();
    } else {
      log_->Debug("Skipping prefetch for entry of unknown type %d", static_cast<int>(de.Type));
      wg->Done();
      continue;
    }
    (void)request(start - static_cast<int>(i), kmd, static_cast<const BlockPointer&>(de), std::move(target), wg);
  }
  return wg->done;
}

base::Error blockPrefetcher::PrefetchBlock(std::shared_ptr<Block> block, const BlockPointer& ptr,
                                           std::shared_ptr<const KeyMetadata> kmd, int priority) {
  log_->Debug("Prefetching block by request from upstream component. Priority: %d", priority);
  // The priority is used as given, without the synced-folder adjustment. Success means the request
  // was taken or the block was already cached, not that a fetch has finished.
  return request(priority, std::move(kmd), ptr, std::move(block), std::make_shared<waitGroup>(1));
}

}  // namespace libtarn
