// blockRetrievalQueue: turns block requests into fetches. It answers from
// the clean and disk caches when it can; otherwise it queues one retrieval
// per (pointer, target type), which every later requester joins, and a fixed
// pool of workers fetches the highest-priority retrieval first. When a fetch
// ends, the block is cached and its children prefetched before every
// requester gets its copy and the same error.
//
// One mutex guards the lookup map, the heap and the wake counters; no lock
// is held while caches, assembly or fetches run. Worker loops have their own
// threads, started by Start; caching follow-ups run on a counted executor;
// Shutdown joins both.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_ops_config.h"
#include "libtarn/blocks/coalescing_context.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class blockPrefetcher;

class blockRetrievalQueue : public BlockRetriever {
 public:
  // Starts nothing: Start does. The config must outlive the queue;
  // prefetches time out on `clock`.
  blockRetrievalQueue(int numWorkers, int numPrefetchWorkers, blockRetrievalConfig& config,
                      base::Clock& clock = base::SystemClock());
  // Shuts down and joins everything it started.
  ~blockRetrievalQueue() override;
  blockRetrievalQueue(const blockRetrievalQueue&) = delete;
  blockRetrievalQueue& operator=(const blockRetrievalQueue&) = delete;

  // Starts the workers and the prefetcher, before the queue is shared; once
  // only. Requests are for a started queue.
  void Start();

  base::Error CacheAndPrefetch(const base::Context& ctx, const BlockPointer& ptr, std::shared_ptr<const Block> block,
                               std::shared_ptr<const KeyMetadata> kmd, int priority, BlockCacheLifetime lifetime,
                               bool hasPrefetched) override;
  // Exactly one outcome is ever handed off.
  base::ErrorHandOff Request(const base::Context& ctx, int priority, std::shared_ptr<const KeyMetadata> kmd,
                             const BlockPointer& ptr, Block* block, BlockCacheLifetime lifetime) override;

  libtarn::Prefetcher& Prefetcher();
  // Shuts the current prefetcher down; with enable, installs a fresh one.
  base::Error TogglePrefetcher(const base::Context& ctx, bool enable);
  // Later requests, and those still queued, get EOF; workers end after the
  // fetch they are doing.
  void Shutdown();

  // Retrievals not yet finished, queued or being fetched.
  size_t pendingRetrievals();

 private:
  struct blockPtrLookup {
    std::string bp;
    std::type_index t = std::type_index(typeid(void));
    friend bool operator<(const blockPtrLookup& a, const blockPtrLookup& b) {
      return a.bp != b.bp ? a.bp < b.bp : a.t < b.t;
    }
  };
  struct blockRetrievalRequest {
    Block* block;
    base::ErrorHandOff done;
  };
  struct blockRetrieval {
    BlockPointer blockPtr;
    std::shared_ptr<const KeyMetadata> kmd;
    std::shared_ptr<CoalescingContext> ctx;
    // Where the retrieval sits in ptrs_, so finishing it always removes it.
    blockPtrLookup key;
    std::mutex reqMtx;
    std::vector<blockRetrievalRequest> requests;
    BlockCacheLifetime cacheLifetime = BlockCacheLifetime::DoNotCache;
    // Under the queue's mutex.
    int index = -1;
    int priority = 0;
    uint64_t insertionOrder = 0;
  };
  using retrievalPtr = std::shared_ptr<blockRetrieval>;
  enum WorkerClass { kOnDemand = 0, kPrefetch = 1 };

  base::Error checkCaches(const base::Context& ctx, int priority, const std::shared_ptr<const KeyMetadata>& kmd,
                          const BlockPointer& ptr, Block& block, BlockCacheLifetime lifetime);
  void notifyWorker(int priority);  // Under mtx_.
  // Request's steps under mtx_: the retrieval of `key`, joined when its
  // context takes this one's, else new and queued; and the request added
  // to it, raising its priority.
  retrievalPtr retrievalForLocked(const base::Context& ctx, int priority, const std::shared_ptr<const KeyMetadata>& kmd,
                                  const BlockPointer& ptr, const blockPtrLookup& key, BlockCacheLifetime lifetime);
  void addRequestLocked(const retrievalPtr& br, Block* block, const base::ErrorHandOff& ch, int priority,
                        BlockCacheLifetime lifetime);
  void run(WorkerClass cls);
  void FinalizeRequest(const retrievalPtr& retrieval, std::shared_ptr<const Block> block, const base::Error& err);
  std::shared_ptr<libtarn::Prefetcher> currentPrefetcher();
  std::shared_ptr<libtarn::Prefetcher> startedPrefetcher();

  // The heap, under mtx_: higher priority first, then first come first served.
  static bool before(const blockRetrieval& a, const blockRetrieval& b);
  void heapPush(const retrievalPtr& r);
  retrievalPtr heapPop();
  void heapFix(int i);
  void heapSwap(int i, int j);
  bool heapUp(int i);
  void heapDown(int i);

  const int numWorkers_, numPrefetchWorkers_;
  blockRetrievalConfig& config_;
  base::Clock& clock_;
  std::shared_ptr<logger::Logger> log_;
  bool started_ = false;

  std::mutex mtx_;
  std::condition_variable wake_[2];
  uint64_t tokens_[2] = {0, 0};
  bool done_ = false;
  std::map<blockPtrLookup, retrievalPtr> ptrs_;
  std::vector<retrievalPtr> heap_;
  uint64_t insertionCount_ = 0;

  std::vector<std::thread> workers_;
  base::Executor tasks_;

  // Disk-cache metadata updates not yet made, in the order asked, and whether
  // a task that makes them is under way: a cache hit of every lookup asks for
  // one, and a task of its own for each would be a hand-off per call.
  struct metadataUpdate {
    std::shared_ptr<DiskBlockCache> dbc;
    base::Context ctx;
    tarnblock::ID id;
    bool triggered = false;
    bool finished = false;
  };
  void queueMetadataUpdate(metadataUpdate update);
  void updateMetadata();
  std::mutex updatesMtx_;
  std::vector<metadataUpdate> updates_;
  bool updating_ = false;

  std::shared_mutex prefetchMtx_;
  std::shared_ptr<libtarn::Prefetcher> prefetcher_;
  // Replaced prefetchers, kept until the queue goes so their tasks can end.
  std::vector<std::shared_ptr<libtarn::Prefetcher>> retired_;
};

}  // namespace libtarn
