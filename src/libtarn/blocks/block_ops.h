// BlockOps: how the file system gets, sizes, readies, deletes and archives
// blocks, through one component. BlockRetriever and blockGetter fetch blocks
// for it; Prefetcher reads ahead. Every implementation may be called from
// many tasks at once.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/hand_off.h"
#include "base/nullable.h"
#include "base/result.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/data/block_pointer.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"
#include "tlf/id.h"

namespace libtarn {

class Block;
class KeyMetadata;

// Every read of a block for a caller asks with this priority; prefetches ask
// with lower ones.
inline constexpr int kOnDemandPriority = 1 << 30;

// A block encoded and encrypted for its put.
struct ReadiedBlock {
  tarnblock::ID id;
  // The length of the encoded, unencrypted block.
  int plainSize = 0;
  ReadyBlockData readyBlockData;
};

// Fetches blocks, merging requests for the same block into one fetch. The
// key view is shared: a fetch and the prefetches it starts may outlive the
// requester that handed it in.
class BlockRetriever {
 public:
  virtual ~BlockRetriever() = default;

  virtual base::Error CacheAndPrefetch(const base::Context& ctx, const BlockPointer& ptr,
                                       std::shared_ptr<const Block> block, std::shared_ptr<const KeyMetadata> kmd,
                                       int priority,
                                       BlockCacheLifetime lifetime, bool hasPrefetched) = 0;
  // Fills `block`, which must live until the fetch's outcome is handed off;
  // a null block is refused.
  virtual base::ErrorHandOff Request(const base::Context& ctx, int priority,
                                     std::shared_ptr<const KeyMetadata> kmd, const BlockPointer& ptr, Block* block,
                                     BlockCacheLifetime lifetime) = 0;
};

// Gets one block from the block server and decrypts it.
class blockGetter {
 public:
  virtual ~blockGetter() = default;

  virtual base::Error assembleBlock(const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr,
                                    Block& block, const base::Bytes& encoded,
                                    const tarncrypto::BlockCryptKeyServerHalf& serverHalf) = 0;
  virtual base::Error getBlock(const base::Context& ctx, const KeyMetadata& kmd, const BlockPointer& ptr,
                               Block& block) = 0;
};

class Prefetcher {
 public:
  virtual ~Prefetcher() = default;

  // Set once every child prefetch of the block has finished.
  virtual base::Event PrefetchAfterBlockRetrieved(std::shared_ptr<const Block> block, const BlockPointer& ptr,
                                                  std::shared_ptr<const KeyMetadata> kmd) = 0;
  virtual base::Error PrefetchBlock(std::shared_ptr<Block> block, const BlockPointer& ptr,
                                    std::shared_ptr<const KeyMetadata> kmd, int priority) = 0;
  // Set once the prefetcher has stopped.
  virtual base::Event Shutdown() = 0;
};

class BlockOps {
 public:
  virtual ~BlockOps() = default;

  virtual base::Error Archive(const base::Context& ctx, const tlf::ID& tlf,
                              const std::vector<BlockPointer>& ptrs) = 0;
  virtual libtarn::BlockRetriever& BlockRetriever() = 0;
  // The live reference count of each block afterwards.
  virtual base::Result<std::map<tarnblock::ID, int>> Delete(const base::Context& ctx, const tlf::ID& tlf,
                                                            const std::vector<BlockPointer>& ptrs) = 0;
  // The key view is shared with the prefetches the fetch may start.
  virtual base::Error Get(const base::Context& ctx, std::shared_ptr<const KeyMetadata> kmd, const BlockPointer& ptr,
                          Block& block, BlockCacheLifetime lifetime) = 0;
  virtual base::Result<uint32_t> GetEncodedSize(const base::Context& ctx, std::shared_ptr<const KeyMetadata> kmd,
                                                const BlockPointer& ptr) = 0;
  virtual libtarn::Prefetcher& Prefetcher() = 0;
  // Encodes and encrypts one block; a sync readies many at once, so any
  // number of tasks call it together.
  virtual base::Result<ReadiedBlock> Ready(const base::Context& ctx, const KeyMetadata& kmd, const Block& block) = 0;
  virtual void Shutdown() = 0;
  virtual base::Error TogglePrefetcher(const base::Context& ctx, bool enable) = 0;
};

}  // namespace libtarn
