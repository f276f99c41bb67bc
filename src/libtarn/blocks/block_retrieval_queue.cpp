/*
 * Answers block requests from the in-memory and disk caches, or queues them on a priority heap
 * that worker threads drain. Request tries checkCaches first; failing that, it joins or makes a
 * retrieval under mtx_. A worker in run pops it, fetches into a fresh block and calls
 * FinalizeRequest, which fills each waiting target. ptrs_ holds the retrievals a new request may
 * still join and heap_ those no worker has taken, so one being fetched is in ptrs_ alone. Where
 * two locks nest, mtx_ comes before a retrieval's reqMtx.
 */
#include "libtarn/blocks/block_retrieval_queue.h"

#include <typeinfo>

#include "base/fatal.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/disk_block_cache.h"
#include "libtarn/blocks/prefetcher.h"
#include "libtarn/errors/errors.h"
#include "libtarn/kmd/key_metadata.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Hands off the error, or success when it is empty.
void answer(const base::ErrorHandOff& ch, const base::Error& err) {
  if (err) {
    (void)ch.Put(err);
  } else {
    (void)ch.Put(std::monostate{});
  }
}

}  // namespace

// prefetcher_ is non-null from here until the destructor, so currentPrefetcher's result can be
// used even before Start.
blockRetrievalQueue::blockRetrievalQueue(int numWorkers, int numPrefetchWorkers, blockRetrievalConfig& config,
                                         base::Clock& clock)
    : numWorkers_(numWorkers),
      numPrefetchWorkers_(numPrefetchWorkers),
      config_(config),
      clock_(clock),
      log_(config.MakeLogger("")),
      // Refuses every prefetch until Start.
      prefetcher_(std::make_shared<blockPrefetcher>(nullptr, &config_, clock_)) {}

// Takes no lock itself: Start and TogglePrefetcher call it with prefetchMtx_ held exclusively, and
// that mutex must not be locked twice by one thread.
std::shared_ptr<libtarn::Prefetcher> blockRetrievalQueue::startedPrefetcher() {
  auto p = std::make_shared<blockPrefetcher>(this, &config_, clock_);
  p->Start();
  return p;
}

void blockRetrievalQueue::Start() {
  started_ = true;
  {
    // The working prefetcher goes in before any worker runs, since the first finished fetch may
    // already need it.
    std::unique_lock lock(prefetchMtx_);
    prefetcher_ = startedPrefetcher();
  }
  for (int i = 0; i < numWorkers_; ++i) workers_.emplace_back([this] { run(kOnDemand); });
  for (int i = 0; i < numPrefetchWorkers_; ++i) workers_.emplace_back([this] { run(kPrefetch); });
}

// The order matters. Workers submit tasks when a fetch ends, so they are joined before tasks_ is
// shut down; those tasks hold references to a prefetcher, so they end before the prefetchers are
// released.
blockRetrievalQueue::~blockRetrievalQueue() {
  Shutdown();
  for (std::thread& w : workers_) w.join();
  (void)tasks_.Shutdown(base::Context::Background());
  // The prefetchers' destructors wait for their last prefetches.
  prefetcher_.reset();
  retired_.clear();
}

base::ErrorHandOff blockRetrievalQueue::Request(const base::Context& ctx, int priority,
                                                std::shared_ptr<const KeyMetadata> kmd, const BlockPointer& ptr,
                                                Block* block, BlockCacheLifetime lifetime) {
  base::ErrorHandOff ch;
  {
    std::lock_guard lock(mtx_);
    if (done_) {
      answer(ch, base::EndOfStream());
      return ch;
    }
  }
  if (!started_) base::Fatal("a block asked of a retrieval queue that was never started");
  if (block == nullptr) {
    answer(ch, base::NewError("nil block passed to blockRetrievalQueue.Request"));
    return ch;
  }
  // An empty error means the target is already filled. Any other result, a miss or a failing cache
  // alike, falls through to a fetch.
  if (!checkCaches(ctx, priority, kmd, ptr, *block, lifetime)) {
    answer(ch, base::Error());
    return ch;
  }

  // The target's dynamic type is part of the key, so all targets that share a retrieval can be
  // filled from one fetched block.
  blockPtrLookup key{ptr.String(), std::type_index(typeid(*block))};
  std::unique_lock lock(mtx_);
  // Asked again because the caches were read without the lock. A retrieval queued after Shutdown
  // has emptied the heap would never be answered.
  if (done_) {
    answer(ch, base::EndOfStream());
    return ch;
  }
  // Both steps run under one hold of mtx_, so no worker can pop a new retrieval before its first
  // request is in; run reads requests.front() without checking.
  retrievalPtr br = retrievalForLocked(ctx, priority, kmd, ptr, key, lifetime);
  addRequestLocked(br, block, ch, priority, lifetime);
  return ch;
}

blockRetrievalQueue::retrievalPtr blockRetrievalQueue::retrievalForLocked(const base::Context& ctx, int priority,
                                                                          const std::shared_ptr<const KeyMetadata>& kmd,
                                                                          const BlockPointer& ptr,
                                                                          const blockPtrLookup& key,
                                                                          BlockCacheLifetime lifetime) {
  for (;;) {
    auto it = ptrs_.find(key);
    if (it == ptrs_.end()) {
      auto br = std::make_shared<blockRetrieval>();
      br->blockPtr = ptr;
      br->kmd = kmd;
      br->ctx = CoalescingContext::NewCoalescingContext(ctx);
      br->key = key;
      br->priority = priority;
      br->insertionOrder = insertionCount_++;
      br->cacheLifetime = lifetime;
      ptrs_.emplace(key, br);
      heapPush(br);
      notifyWorker(priority);
      return br;
    }
    // An error here means the retrieval's context takes no more requesters. Its entry is dropped
    // and the next turn makes a new one; the old retrieval stays in the heap until a worker
    // answers its own requesters.
    if (it->second->ctx->AddContext(ctx)) {
      ptrs_.erase(it);
      continue;
    }
    return it->second;
  }
}

void blockRetrievalQueue::addRequestLocked(const retrievalPtr& br, Block* block, const base::ErrorHandOff& ch,
                                           int priority, BlockCacheLifetime lifetime) {
  {
    std::lock_guard reqLock(br->reqMtx);
    br->requests.push_back({block, ch});
    if (lifetime > br->cacheLifetime) br->cacheLifetime = lifetime;
  }
  // An index of -1 means a worker has taken the retrieval, so its place can no longer change. A
  // raise from -100 to kOnDemandPriority adds an on-demand token, as the first one woke only
  // prefetch workers; a raise within one class needs none.
  if (br->index != -1 && priority > br->priority) {
    const int old = br->priority;
    br->priority = priority;
    heapFix(br->index);
    if (old < kOnDemandPriority && priority >= kOnDemandPriority) notifyWorker(priority);
  }
}

// The token outlives the notification: if every worker of the class is busy, the next one to wait
// finds the count above zero and does not sleep.
void blockRetrievalQueue::notifyWorker(int priority) {
  const WorkerClass cls = priority >= kOnDemandPriority ? kOnDemand : kPrefetch;
  ++tokens_[cls];
  wake_[cls].notify_one();
}

void blockRetrievalQueue::run(WorkerClass cls) {
  std::shared_ptr<libtarn::blockGetter> getter = config_.blockGetter();
  for (;;) {
    retrievalPtr br;
    {
      std::unique_lock lock(mtx_);
      wake_[cls].wait(lock, [&] { return done_ || tokens_[cls] > 0; });
      if (done_) return;
      --tokens_[cls];
      // A raised prefetch leaves a token with nothing behind it.
      if (heap_.empty()) continue;
      // Both classes pop from the same heap. A prefetch worker may thus take an on-demand
      // retrieval, and the on-demand token left over then pays for whatever is next.
      br = heapPop();
    }
    std::shared_ptr<Block> block;
    // If the context ended while the retrieval was queued, its requesters get that error and
    // nothing is fetched.
    base::Error err = br->ctx->Err();
    if (!err) {
      {
        std::lock_guard reqLock(br->reqMtx);
        // The fetch fills a block of its own, not a requester's: more requesters may join
        // meanwhile, and each gets a copy at the end.
        block = br->requests.front().block->NewEmpty();
      }
      err = getter->getBlock(br->ctx->context(), *br->kmd, br->blockPtr, *block);
    }
    FinalizeRequest(br, err ? nullptr : std::shared_ptr<const Block>(block), err);
  }
}

// Must be called without mtx_, which it locks itself. Once the entry is gone from ptrs_ no request
// can join, so priority, lifetime and the request list are final and the loop below misses nobody.
void blockRetrievalQueue::FinalizeRequest(const retrievalPtr& br, std::shared_ptr<const Block> block,
                                          const base::Error& err) {
  {
    std::lock_guard lock(mtx_);
    auto it = ptrs_.find(br->key);
    // The entry may by now belong to a newer retrieval for the same key, made after this one's
    // context ended; that one must stay.
    if (it != ptrs_.end() && it->second == br) ptrs_.erase(it);
  }
  // The shared context has ended from here on, which is why caching below runs on a background
  // context.
  br->ctx->Cancel();
  if (!err) {
    (void)CacheAndPrefetch(base::Context::Background(), br->blockPtr, block, br->kmd, br->priority,
                           br->cacheLifetime, false);
  }
  std::lock_guard reqLock(br->reqMtx);
  for (blockRetrievalRequest& r : br->requests) {
    if (block) r.block->SetFromClean(*block);
    answer(r.done, err);
  }
}

// Returns an empty error only when the block is filled and cached. A CommonBlock target accepts a
// cached block of any type, while a FileBlock target takes only a FileBlock.
base::Error blockRetrievalQueue::checkCaches(const base::Context& ctx, int priority,
                                             const std::shared_ptr<const KeyMetadata>& kmd, const BlockPointer& ptr,
                                             Block& block, BlockCacheLifetime lifetime) {
  base::Result<CachedBlock> cached = config_.BlockCache()->GetWithPrefetch(ptr);
  // A block cached as another kind (a pointer named by a wrong entry type)
  // is a miss, never a copy across kinds.
  if (cached.ok() && cached->block &&
      (typeid(block) == typeid(CommonBlock) || typeid(block) == typeid(*cached->block))) {
    block.SetFromClean(*cached->block);
    // A block whose children were prefetched, asked for as it is kept, is
    // where it should be already: the hit then hands nothing to another thread.
    if (cached->hasPrefetched && cached->lifetime == lifetime) return {};
    // Reached when the children are still to be prefetched or the lifetime differs, either of
    // which the cache has to be told.
    return CacheAndPrefetch(ctx, ptr, cached->block, kmd, priority, lifetime, cached->hasPrefetched);
  }
  std::shared_ptr<DiskBlockCache> dbc = config_.DiskBlockCache();
  if (!dbc) return NoSuchBlockError(ptr.ID);
  TARN_ASSIGN_OR_RETURN(DiskCachedBlock disk, dbc->Get(ctx, kmd->TlfID(), ptr.ID));
  if (disk.buf.empty()) return NoSuchBlockError(ptr.ID);
  TARN_RETURN_IF_ERROR(config_.blockGetter()->assembleBlock(ctx, *kmd, ptr, block, disk.buf, disk.serverHalf));
  // The cache keeps its own copy: the caller's target is its own to change.
  std::shared_ptr<Block> copy = block.NewEmpty();
  copy->SetFromClean(block);
  return CacheAndPrefetch(ctx, ptr, std::move(copy), kmd, priority, lifetime, disk.hasPrefetched);
}

// At most one task drains updates_ at a time, which keeps the updates in the order they were
// queued.
void blockRetrievalQueue::queueMetadataUpdate(metadataUpdate update) {
  std::lock_guard lock(updatesMtx_);
  updates_.push_back(std::move(update));
  if (updating_) return;  // the task under way takes this one too
  updating_ = tasks_.Submit([this] { updateMetadata(); });
  if (!updating_) updates_.clear();  // shutting down: nothing more is recorded
}

void blockRetrievalQueue::updateMetadata() {
  for (;;) {
    std::vector<metadataUpdate> batch;
    {
      std::lock_guard lock(updatesMtx_);
      if (updates_.empty()) {
        // Cleared under the same lock that saw the list empty. An update queued just after finds
        // updating_ false and submits a new task, so none is stranded.
        updating_ = false;
        return;
      }
      // Taking the whole list lets the disk cache work without the lock, so callers can go on
      // queueing.
      batch.swap(updates_);
    }
    for (const metadataUpdate& u : batch) {
      base::Error e = u.dbc->UpdateMetadata(u.ctx, u.id, u.triggered, u.finished);
      if (e && !base::isType<NoSuchBlockError>(e)) log_->CWarningf(u.ctx, "Error updating metadata: %+v", e);
    }
  }
}

// The two flags go to the disk cache: (true, true) if the children were prefetched before, (true,
// false) at priority 1 or more, and (false, false) below that, where no prefetch starts.
base::Error blockRetrievalQueue::CacheAndPrefetch(const base::Context& ctx, const BlockPointer& ptr,
                                                  std::shared_ptr<const Block> block,
                                                  std::shared_ptr<const KeyMetadata> kmd, int priority,
                                                  BlockCacheLifetime lifetime, bool hasPrefetched) {
  bool triggered = hasPrefetched, finished = hasPrefetched;
  base::Error err;
  bool prefetch = false;
  if (hasPrefetched) {
    err = config_.BlockCache()->PutWithPrefetch(ptr, kmd->TlfID(), block, lifetime, true);
  } else if (priority >= 1) {
    triggered = true;
    finished = false;
    err = config_.BlockCache()->PutWithPrefetch(ptr, kmd->TlfID(), block, lifetime, true);
    // A full memory cache counts as success here, so the children are still prefetched and the
    // caller sees no error.
    if (base::isType<cachePutCacheFullError>(err)) {
      log_->CWarningf(ctx, "In-memory block cache is full, but prefetching anyway to populate the disk cache.");
      err = {};
    }
    prefetch = !err;
  } else {
    err = config_.BlockCache()->PutWithPrefetch(ptr, kmd->TlfID(), block, lifetime, false);
  }
  if (err) log_->CWarningf(ctx, "Error Putting into the block cache: %+v", err);

  if (std::shared_ptr<DiskBlockCache> dbc = config_.DiskBlockCache()) {
    // The update runs later on a task, so its context must not end when the caller cancels.
    queueMetadataUpdate({std::move(dbc), ctx.WithoutCancel(), ptr.ID, triggered, finished});
  }
  // A file's data block has nothing below it to prefetch. The others hand
  // their children to the prefetcher, which may wait for its thread, so not
  // on the caller's; nothing waits for the children to arrive.
  const auto* fb = dynamic_cast<const FileBlock*>(block.get());
  if (prefetch && (fb == nullptr || fb->IsInd)) {
    std::shared_ptr<libtarn::Prefetcher> p = currentPrefetcher();
    // Refused only when shutting down: nothing more is prefetched then.
    (void)tasks_.Submit([p, block, ptr, kmd] { (void)p->PrefetchAfterBlockRetrieved(block, ptr, kmd); });
  }
  return err;
}

std::shared_ptr<libtarn::Prefetcher> blockRetrievalQueue::currentPrefetcher() {
  std::shared_lock lock(prefetchMtx_);
  return prefetcher_;
}

// The reference stays usable after a toggle, because replaced prefetchers are kept in retired_
// until the queue is destroyed.
libtarn::Prefetcher& blockRetrievalQueue::Prefetcher() { return *currentPrefetcher(); }

// Without enable, the stopped prefetcher stays in place, so the pointer is never null for readers.
// The exclusive lock hides the moment between the move and the new one.
base::Error blockRetrievalQueue::TogglePrefetcher(const base::Context&, bool enable) {
  std::unique_lock lock(prefetchMtx_);
  (void)prefetcher_->Shutdown();
  if (enable) {
    retired_.push_back(std::move(prefetcher_));
    prefetcher_ = startedPrefetcher();
  }
  return {};
}

// A second call returns at once, so the destructor may follow an explicit Shutdown. Fetches
// already running are not interrupted; their workers still answer them.
void blockRetrievalQueue::Shutdown() {
  std::vector<retrievalPtr> left;
  {
    std::lock_guard lock(mtx_);
    if (done_) return;
    done_ = true;
    wake_[kOnDemand].notify_all();
    wake_[kPrefetch].notify_all();
    while (!heap_.empty()) left.push_back(heapPop());
  }
  {
    std::shared_lock lock(prefetchMtx_);
    (void)prefetcher_->Shutdown();
  }
  // Done after mtx_ is released, since FinalizeRequest locks it and a std::mutex cannot be locked
  // twice by one thread.
  for (const retrievalPtr& br : left) FinalizeRequest(br, nullptr, base::EndOfStream());
}

// A retrieval whose key was given to a newer one is not counted, though it may still sit in the
// heap.
size_t blockRetrievalQueue::pendingRetrievals() {
  std::lock_guard lock(mtx_);
  return ptrs_.size();
}

// Priority 5 goes before 3; at equal priority, insertion 7 goes before 8.
bool blockRetrievalQueue::before(const blockRetrieval& a, const blockRetrieval& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.insertionOrder < b.insertionOrder;
}

// Each index must follow its element, because addRequestLocked hands br->index to heapFix.
void blockRetrievalQueue::heapSwap(int i, int j) {
  std::swap(heap_[i], heap_[j]);
  heap_[i]->index = i;
  heap_[j]->index = j;
}

bool blockRetrievalQueue::heapUp(int i) {
  bool moved = false;
  while (i > 0) {
    int parent = (i - 1) / 2;
    if (!before(*heap_[i], *heap_[parent])) break;
    heapSwap(i, parent);
    i = parent;
    moved = true;
  }
  return moved;
}

// Swaps with the better child, so the one moved up also goes before its sibling. With 3 elements,
// i = 0 has children 1 and 2.
void blockRetrievalQueue::heapDown(int i) {
  const int n = static_cast<int>(heap_.size());
  for (;;) {
    int best = i, l = 2 * i + 1, r = l + 1;
    if (l < n && before(*heap_[l], *heap_[best])) best = l;
    if (r < n && before(*heap_[r], *heap_[best])) best = r;
    if (best == i) return;
    heapSwap(i, best);
    i = best;
  }
}

void blockRetrievalQueue::heapFix(int i) {
  if (!heapUp(i)) heapDown(i);
}

void blockRetrievalQueue::heapPush(const retrievalPtr& r) {
  heap_.push_back(r);
  r->index = static_cast<int>(heap_.size()) - 1;
  heapUp(r->index);
}

// The heap must not be empty. The top is swapped with the last element, so removing it shifts
// nothing, and its index becomes -1 only after heapSwap has written the last position there.
blockRetrievalQueue::retrievalPtr blockRetrievalQueue::heapPop() {
  heapSwap(0, static_cast<int>(heap_.size()) - 1);
  retrievalPtr top = std::move(heap_.back());
  heap_.pop_back();
  if (!heap_.empty()) heapDown(0);
  top->index = -1;
  return top;
}

}  // namespace libtarn
