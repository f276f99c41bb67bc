// blockPrefetcher: fetches the children of a block that was just read, at
// low priority and one level down (all the way down in synced folders),
// through the retrieval queue, so that readers find them cached. One thread,
// started by Start, takes requests; a prefetch in flight ends on the thread
// that answers it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_ops_config.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

class blockPrefetcher : public Prefetcher {
 public:
  static constexpr int kFileIndirectBlockPrioBase = -100;
  static constexpr int kDirEntryPrioBase = -200;
  static constexpr base::Duration kPrefetchTimeout = base::kSecond * 60;

  // Starts nothing: Start does. Without a retriever every request is
  // refused. The retriever and config must outlive the prefetcher; the time
  // limit runs on `clock`.
  blockPrefetcher(BlockRetriever* retriever, prefetcherConfig* config, base::Clock& clock = base::SystemClock());
  // Shuts down and waits until every prefetch it started has ended.
  ~blockPrefetcher() override;
  blockPrefetcher(const blockPrefetcher&) = delete;
  blockPrefetcher& operator=(const blockPrefetcher&) = delete;

  // Starts the thread that takes requests, before the prefetcher is shared;
  // once only. Requests are for a started prefetcher.
  void Start();

  base::Event PrefetchAfterBlockRetrieved(std::shared_ptr<const Block> block, const BlockPointer& ptr,
                                          std::shared_ptr<const KeyMetadata> kmd) override;
  base::Error PrefetchBlock(std::shared_ptr<Block> block, const BlockPointer& ptr,
                            std::shared_ptr<const KeyMetadata> kmd, int priority) override;
  base::Event Shutdown() override;

 private:
  // Counts a parent's children down; sets `done` at zero.
  struct waitGroup {
    explicit waitGroup(int n);
    void Done();
    std::mutex mu;
    int left;
    base::Event done;
  };
  struct prefetchRequest {
    int priority;
    std::shared_ptr<const KeyMetadata> kmd;
    BlockPointer ptr;
    std::shared_ptr<Block> block;
    std::shared_ptr<waitGroup> wg;
  };

  int calculatePriority(int basePriority, const tlf::ID& tlf) const;
  base::Error request(int priority, std::shared_ptr<const KeyMetadata> kmd, const BlockPointer& ptr,
                      std::shared_ptr<Block> block, const std::shared_ptr<waitGroup>& wg);
  // Children of an indirect block, in order, into new targets.
  template <typename Target, typename Pointers>
  base::Event prefetchIndirect(const Pointers& ptrs, const std::shared_ptr<const KeyMetadata>& kmd);
  base::Event prefetchIndirectFileBlock(const Block& block, const std::shared_ptr<const KeyMetadata>& kmd);
  base::Event prefetchIndirectDirBlock(const Block& block, const std::shared_ptr<const KeyMetadata>& kmd);
  base::Event prefetchDirectDirBlock(const BlockPointer& ptr, const Block& block,
                                     const std::shared_ptr<const KeyMetadata>& kmd);
  void run();
  void startPrefetch(prefetchRequest req);

  BlockRetriever* retriever_;
  prefetcherConfig* config_;
  base::Clock& clock_;
  std::shared_ptr<logger::Logger> log_;
  bool started_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  // The hand-over slot: request() waits until the task has taken its entry.
  std::deque<prefetchRequest> progress_;
  uint64_t taken_ = 0, offered_ = 0;
  int inFlight_ = 0;
  // The prefetches in flight, by number, for Shutdown to cancel.
  std::map<uint64_t, base::CancelFunc> inFlightCancels_;
  uint64_t prefetches_ = 0;
  base::Event shutdownCh_;
  base::Event doneCh_;
  std::thread runner_;
};

}  // namespace libtarn
