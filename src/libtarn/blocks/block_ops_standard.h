// BlockOpsStandard: whole blocks for the file system. Reads go through the
// retrieval queue (or, for blocks a folder's journal holds, straight to the
// journal); readying encrypts a block for its put; deletes and archives pass
// the references of each block to the server under one key. No lock of its
// own; the queue serialises its state.
#pragma once

#include <memory>

#include "base/clock.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_ops_config.h"
#include "libtarn/blocks/block_retrieval_queue.h"
#include "libtarn/util/trace_logger.h"

namespace libtarn {

class BlockOpsStandard : public BlockOps {
 public:
  // Start-up's worker counts, and those of the minimal mode. The fetches
  // decrypt, so the machine's cores bound how many help at once.
  static int DefaultWorkers();
  static constexpr int kDefaultPrefetchWorkers = 2;
  static constexpr int kMinimalWorkers = 2, kMinimalPrefetchWorkers = 1;

  // Starts nothing: Start does. The config must outlive the block operations.
  BlockOpsStandard(blockOpsConfig& config, int queueSize, int prefetchQueueSize,
                   base::Clock& clock = base::SystemClock());

  // Starts the retrieval workers, before the operations are shared; once only.
  void Start() { queue_->Start(); }

  base::Error Archive(const base::Context& ctx, const tlf::ID& tlf, const std::vector<BlockPointer>& ptrs) override;
  libtarn::BlockRetriever& BlockRetriever() override { return *queue_; }
  base::Result<std::map<tarnblock::ID, int>> Delete(const base::Context& ctx, const tlf::ID& tlf,
                                                    const std::vector<BlockPointer>& ptrs) override;
  base::Error Get(const base::Context& ctx, std::shared_ptr<const KeyMetadata> kmd, const BlockPointer& ptr,
                  Block& block, BlockCacheLifetime lifetime) override;
  base::Result<uint32_t> GetEncodedSize(const base::Context& ctx, std::shared_ptr<const KeyMetadata> kmd,
                                        const BlockPointer& ptr) override;
  libtarn::Prefetcher& Prefetcher() override { return queue_->Prefetcher(); }
  base::Result<ReadiedBlock> Ready(const base::Context& ctx, const KeyMetadata& kmd, const Block& block) override;
  void Shutdown() override { queue_->Shutdown(); }
  base::Error TogglePrefetcher(const base::Context& ctx, bool enable) override {
    return queue_->TogglePrefetcher(ctx, enable);
  }

 private:
  // The registry's retrieval slice with the getter made here.
  class realBlockRetrievalConfig : public blockRetrievalConfig {
   public:
    realBlockRetrievalConfig(blockOpsConfig& config, std::shared_ptr<libtarn::blockGetter> getter)
        : config_(config), getter_(std::move(getter)) {}
    std::shared_ptr<libtarn::BlockCache> BlockCache() const override { return config_.BlockCache(); }
    DataVer DataVersion() const override { return config_.DataVersion(); }
    std::shared_ptr<libtarn::DiskBlockCache> DiskBlockCache() const override { return config_.DiskBlockCache(); }
    bool IsSyncedTlf(const tlf::ID& tlf) const override { return config_.IsSyncedTlf(tlf); }
    std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const override {
      return config_.MakeLogger(module);
    }
    base::Error SetTlfSyncState(const tlf::ID& tlf, bool isSynced) override {
      return config_.SetTlfSyncState(tlf, isSynced);
    }
    std::shared_ptr<libtarn::blockGetter> blockGetter() const override { return getter_; }

   private:
    blockOpsConfig& config_;
    std::shared_ptr<libtarn::blockGetter> getter_;
  };

  blockOpsConfig& config_;
  traceLogger log_;
  realBlockRetrievalConfig retrievalConfig_;
  std::unique_ptr<blockRetrievalQueue> queue_;
};

// The references of each block under its ID, in the order given.
tarnblock::ContextMap contextMapOf(const std::vector<BlockPointer>& ptrs);

}  // namespace libtarn
