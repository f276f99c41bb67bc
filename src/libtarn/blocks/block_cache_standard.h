// BlockCacheStandard: the clean block cache. Blocks read from the servers go
// to a transient LRU bounded by entries and bytes; blocks their owner must
// keep go to a permanent map that counts against the byte budget but is
// never evicted; and an LRU of known pointers maps a direct file block's
// contents to a pointer already in the folder, so writers can reuse it.
// Blocks this client wrote go to a written LRU of their own, within a share
// of the byte budget, and are evicted before any block read: a large write
// recycles its own blocks rather than keep them all and push out what was
// read. A read of a written block makes it a read one.
// Lock order: transient_mu_, permanent_mu_, bytes_mu_, then any LRU's own;
// no lock is held while an entry's bytes are subtracted after it leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/synced_lru.h"
#include "tarnblock/id.h"
#include "tarnhash/hash.h"

namespace libtarn {

class BlockCacheStandard : public BlockCache {
 public:
  // Start-up's entry capacity.
  static constexpr int kDefaultEntryCapacity = 10000;

  // Start-up's bound on the bytes of written blocks kept.
  static constexpr uint64_t kDefaultWrittenBytesShare = uint64_t{64} << 20;

  // With entryCapacity 0 there is neither a transient store nor a
  // known-pointer index. Written blocks take at most the smaller of
  // writtenBytesShare and the byte capacity.
  BlockCacheStandard(int entryCapacity, uint64_t byteCapacity,
                     uint64_t writtenBytesShare = kDefaultWrittenBytesShare);

  base::Result<BlockPointer> CheckForKnownPtr(const tlf::ID& tlf, const FileBlock& block) override;
  base::Error DeleteKnownPtr(const tlf::ID& tlf, const FileBlock& block) override;
  base::Error DeletePermanent(const tarnblock::ID& id) override;
  base::Error DeleteTransient(const BlockPointer& ptr, const tlf::ID& tlf) override;
  base::Result<std::shared_ptr<const Block>> Get(const BlockPointer& ptr) override;
  uint64_t GetCleanBytesCapacity() override { return cleanBytesCapacity_.load(); }
  base::Result<CachedBlock> GetWithPrefetch(const BlockPointer& ptr) override;
  base::Error Put(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block,
                  BlockCacheLifetime lifetime) override;
  base::Error PutWithPrefetch(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block,
                              BlockCacheLifetime lifetime, bool hasPrefetched) override;
  base::Error PutWritten(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block) override;
  // Applies from the next put; evicts nothing by itself.
  void SetCleanBytesCapacity(uint64_t capacity) override { cleanBytesCapacity_.store(capacity); }

  // The bytes counted for every cached block.
  uint64_t cleanTotalBytes();

 private:
  struct blockContainer {
    std::shared_ptr<const Block> block;
    bool triggeredPrefetch = false;
  };
  struct idCacheKey {
    tlf::ID tlf;
    tarnhash::RawDefaultHash plaintextHash;
    friend auto operator<=>(const idCacheKey&, const idCacheKey&) = default;
  };

  // Every sync looks up each of its blocks several times in a cache of
  // thousands.
  using blockLRU = syncedLRU<tarnblock::ID, blockContainer, std::hash<tarnblock::ID>>;

  // A transient put of a direct file block whose hash it has indexes it.
  void indexKnownPtr(const BlockPointer& ptr, const tlf::ID& tlf, const Block& block);
  // Under transient_mu_: a written block moved to the read ones.
  std::optional<blockContainer> promoteWrittenLocked(const tarnblock::ID& id);
  // `readFirst`: a written block within its share, which takes the room of
  // read blocks before that of the other written ones.
  bool makeRoomForSize(uint64_t size, BlockCacheLifetime lifetime, bool readFirst = false);
  // The oldest written block goes, else the oldest read one (the other way
  // round with `readFirst`); false when there is none.
  bool evictOldest(bool readFirst);
  void subtractBlockBytes(const Block& block, bool written = false);
  void onEvict(const std::vector<std::pair<tarnblock::ID, blockContainer>>& evicted, bool written = false);

  std::atomic<uint64_t> cleanBytesCapacity_;
  std::unique_ptr<syncedLRU<idCacheKey, BlockPointer>> ids_;
  std::unique_ptr<blockLRU> cleanTransient_;
  std::unique_ptr<blockLRU> cleanWritten_;
  const uint64_t writtenBytesShare_;
  // Makes a transient entry's check, count and add (or removal) one step, so
  // two puts of one ID count its bytes once.
  std::mutex transient_mu_;
  std::shared_mutex permanent_mu_;
  std::map<tarnblock::ID, std::shared_ptr<const Block>> cleanPermanent_;
  std::mutex bytes_mu_;
  uint64_t cleanTotalBytes_ = 0;
  // The part of cleanTotalBytes_ that written blocks hold.
  uint64_t writtenBytes_ = 0;
};

// The bytes the clean cache counts for a block: a direct file block's
// contents, otherwise the block's encoded size.
uint64_t getCachedBlockSize(const Block& block);

}  // namespace libtarn
