// BlockCache: the clean block cache, shared by every folder. Blocks in it are
// shared and never changed; a writer changes a copy. Any task may call it;
// the implementation serialises its own state.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "tarnblock/id.h"
#include "tlf/id.h"

namespace libtarn {

class Block;
class FileBlock;

// How long the clean cache keeps a block; any other value is refused.
enum class BlockCacheLifetime : int32_t {
  DoNotCache = 0,
  // Least recently used entries are evicted.
  Transient = 1,
  // Kept until deleted.
  Permanent = 2,
};

// A cached block with what the cache knows of it.
struct CachedBlock {
  std::shared_ptr<const Block> block;
  bool hasPrefetched = false;
  BlockCacheLifetime lifetime = BlockCacheLifetime::DoNotCache;
};

class BlockCache {
 public:
  virtual ~BlockCache() = default;

  // The pointer of a direct file block with these contents already in this
  // folder; the zero pointer when there is none. Only blocks this client
  // readied are known: a transient put indexes a direct file block whose
  // hash it already has, and hashes no fetched block just for this.
  virtual base::Result<BlockPointer> CheckForKnownPtr(const tlf::ID& tlf, const FileBlock& block) = 0;
  virtual base::Error DeleteKnownPtr(const tlf::ID& tlf, const FileBlock& block) = 0;
  virtual base::Error DeletePermanent(const tarnblock::ID& id) = 0;
  virtual base::Error DeleteTransient(const BlockPointer& ptr, const tlf::ID& tlf) = 0;
  virtual base::Result<std::shared_ptr<const Block>> Get(const BlockPointer& ptr) = 0;
  virtual uint64_t GetCleanBytesCapacity() = 0;
  virtual base::Result<CachedBlock> GetWithPrefetch(const BlockPointer& ptr) = 0;
  virtual base::Error Put(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block,
                          BlockCacheLifetime lifetime) = 0;
  virtual base::Error PutWithPrefetch(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block,
                                      BlockCacheLifetime lifetime, bool hasPrefetched) = 0;
  // A block this client wrote, once put: known by its contents as a
  // transient put, but kept at a lower priority than the blocks read, which
  // it never pushes out while written blocks can go instead.
  virtual base::Error PutWritten(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block) = 0;
  virtual void SetCleanBytesCapacity(uint64_t capacity) = 0;
};

}  // namespace libtarn
