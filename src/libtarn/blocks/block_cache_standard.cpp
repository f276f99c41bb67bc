/*
 * Keeps three block stores on one byte count. A put checks the block's type, looks whether the ID
 * is already held, reserves bytes with makeRoomForSize, which evicts as needed, and only then adds
 * the entry. What an LRU drops for its entry limit goes through onEvict, which gives the bytes
 * back. Each way out of a store must subtract the block's size once, and with the written flag of
 * the store it left, or the two counters drift apart from the contents.
 */
#include "libtarn/blocks/block_cache_standard.h"

#include <algorithm>
#include <typeinfo>

#include "base/format.h"
#include "base/type_name.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

// Null for an indirect file block as well as for other types, so one test covers both.
const FileBlock* directFileBlock(const Block& block) {
  const auto* fb = dynamic_cast<const FileBlock*>(&block);
  return fb != nullptr && !fb->IsInd ? fb : nullptr;
}

// Hashes the contents afresh. The delete paths use it, so they work whether or not the block holds
// a hash, unlike indexKnownPtr.
tarnhash::RawDefaultHash contentsHash(const FileBlock& block) {
  return tarnhash::DoRawDefaultHash(block.Contents).first;
}

base::Error checkBlockType(const Block& block) {
  // typeid compares the exact type, so a class derived from CommonBlock is not caught here and
  // goes on to the next test.
  if (typeid(block) == typeid(CommonBlock)) return base::NewError("attempted to Put a common block");
  if (dynamic_cast<const FileBlock*>(&block) == nullptr && dynamic_cast<const DirBlock*>(&block) == nullptr) {
    return base::NewError(base::Format("attempted to Put an unknown block type %s", base::DemangledName(typeid(block))));
  }
  return {};
}

}  // namespace

// Worked out again when an entry leaves, so it must give the same number as when the block was
// put.
uint64_t getCachedBlockSize(const Block& block) {
  if (const FileBlock* fb = directFileBlock(block)) return fb->Contents.size();
  return block.GetEncodedSize();
}

BlockCacheStandard::BlockCacheStandard(int entryCapacity, uint64_t byteCapacity, uint64_t writtenBytesShare)
    : cleanBytesCapacity_(byteCapacity), writtenBytesShare_(writtenBytesShare) {
  // The three stores are made together or not at all, which is why testing cleanTransient_ alone
  // also covers cleanWritten_.
  if (entryCapacity > 0) {
    ids_ = std::make_unique<syncedLRU<idCacheKey, BlockPointer>>(entryCapacity);
    cleanTransient_ = std::make_unique<blockLRU>(entryCapacity);
    cleanWritten_ = std::make_unique<blockLRU>(entryCapacity);
  }
}

base::Result<CachedBlock> BlockCacheStandard::GetWithPrefetch(const BlockPointer& ptr) {
  if (cleanTransient_) {
    if (std::optional<blockContainer> c = cleanTransient_->Get(ptr.ID)) {
      return CachedBlock{c->block, c->triggeredPrefetch, BlockCacheLifetime::Transient};
    }
    // The lock only for a written block: a miss does not wait for puts.
    if (cleanWritten_->Get(ptr.ID)) {
      std::lock_guard transient_lock(transient_mu_);
      // The block may have been promoted or evicted between the unlocked look and the lock.
      // Promotion copes with both: it falls back to the read LRU, and an empty result goes on to
      // the permanent map.
      if (std::optional<blockContainer> c = promoteWrittenLocked(ptr.ID)) {
        return CachedBlock{c->block, c->triggeredPrefetch, BlockCacheLifetime::Transient};
      }
    }
  }
  {
    std::shared_lock lock(permanent_mu_);
    if (auto it = cleanPermanent_.find(ptr.ID); it != cleanPermanent_.end()) {
      return CachedBlock{it->second, true, BlockCacheLifetime::Permanent};
    }
  }
  return base::Result<CachedBlock>(CachedBlock{}, NoSuchBlockError(ptr.ID));
}

base::Result<std::shared_ptr<const Block>> BlockCacheStandard::Get(const BlockPointer& ptr) {
  TARN_ASSIGN_OR_RETURN(CachedBlock c, GetWithPrefetch(ptr));
  return c.block;
}

base::Error BlockCacheStandard::Put(const BlockPointer& ptr, const tlf::ID& tlf, std::shared_ptr<const Block> block,
                                    BlockCacheLifetime lifetime) {
  return PutWithPrefetch(ptr, tlf, std::move(block), lifetime, true);
}

base::Error BlockCacheStandard::PutWithPrefetch(const BlockPointer& ptr, const tlf::ID& tlf,
                                                std::shared_ptr<const Block> block, BlockCacheLifetime lifetime,
                                                bool hasPrefetched) {
  if (block == nullptr) return base::NewError("attempted to Put a nil block");
  TARN_RETURN_IF_ERROR(checkBlockType(*block));
  bool alreadyCached = false;
  // Declared outside the switch so that the lock the transient case takes lasts until the Add at
  // the end.
  std::unique_lock<std::mutex> transient_lock(transient_mu_, std::defer_lock);
  switch (lifetime) {
    case BlockCacheLifetime::DoNotCache:
      return {};
    case BlockCacheLifetime::Transient:
      // Comes before the store and room checks, so the pointer becomes known even when the block
      // is then refused.
      indexKnownPtr(ptr, tlf, *block);
      if (!cleanTransient_) return {};
      transient_lock.lock();
      if (std::optional<blockContainer> c = cleanTransient_->Get(ptr.ID)) {
        alreadyCached = true;
        // Once set, the prefetch mark stays: a later put with false does not clear it.
        hasPrefetched = hasPrefetched || c->triggeredPrefetch;
      } else if (std::optional<blockContainer> w = promoteWrittenLocked(ptr.ID)) {
        alreadyCached = true;
        hasPrefetched = hasPrefetched || w->triggeredPrefetch;
      }
      break;
    case BlockCacheLifetime::Permanent: {
      std::unique_lock lock(permanent_mu_);
      alreadyCached = cleanPermanent_.count(ptr.ID) != 0;
      cleanPermanent_[ptr.ID] = block;
      break;
    }
    default:
      return base::NewError(base::Format("Unknown lifetime %v", static_cast<int>(lifetime)));
  }

  // A block already held has its bytes counted, so nothing is reserved for it. For a permanent
  // block the result is ignored: it is already in the map and stays there over budget.
  bool hasRoom = true;
  if (!alreadyCached) hasRoom = makeRoomForSize(getCachedBlockSize(*block), lifetime);
  if (lifetime == BlockCacheLifetime::Transient) {
    if (!hasRoom) return cachePutCacheFullError(ptr.ID);
    onEvict(cleanTransient_->Add(ptr.ID, blockContainer{std::move(block), hasPrefetched}));
  }
  return {};
}

base::Error BlockCacheStandard::PutWritten(const BlockPointer& ptr, const tlf::ID& tlf,
                                           std::shared_ptr<const Block> block) {
  if (block == nullptr) return base::NewError("attempted to Put a nil block");
  TARN_RETURN_IF_ERROR(checkBlockType(*block));
  indexKnownPtr(ptr, tlf, *block);
  if (!cleanTransient_) return {};
  std::lock_guard transient_lock(transient_mu_);
  // A block that was read stays among the read ones; writing it again does not lower its priority.
  if (cleanTransient_->Get(ptr.ID) || cleanWritten_->Get(ptr.ID)) return {};
  const uint64_t size = getCachedBlockSize(*block);
  const uint64_t share = std::min(cleanBytesCapacity_.load(), writtenBytesShare_);
  // Frees room within the share first. With a share of 64, 60 in use and a new block of 10, an
  // oldest block of 20 goes, and 40 + 10 fits. The lock covers only the test, because
  // subtractBlockBytes takes bytes_mu_ itself. A block larger than the share ends in the
  // cache-full error once no written block is left.
  for (;;) {
    {
      std::lock_guard lock(bytes_mu_);
      if (writtenBytes_ + size <= share) break;
    }
    std::optional<std::pair<tarnblock::ID, blockContainer>> oldest = cleanWritten_->RemoveOldest();
    if (!oldest) return cachePutCacheFullError(ptr.ID);
    subtractBlockBytes(*oldest->second.block, true);
  }
  // Within its share, a written block displaces read ones: otherwise a cache
  // full of reads would keep only the last written block of a file.
  if (!makeRoomForSize(size, BlockCacheLifetime::Transient, true)) return cachePutCacheFullError(ptr.ID);
  {
    // makeRoomForSize has raised only the total. The written part must be raised too before the
    // Add, whose evictions subtract from both.
    std::lock_guard lock(bytes_mu_);
    writtenBytes_ += size;
  }
  onEvict(cleanWritten_->Add(ptr.ID, blockContainer{std::move(block), true}), true);
  return {};
}

void BlockCacheStandard::indexKnownPtr(const BlockPointer& ptr, const tlf::ID& tlf, const Block& block) {
  if (!ids_) return;
  if (const FileBlock* fb = directFileBlock(block); fb != nullptr && fb->HasCachedHash()) {
    BlockPointer known = ptr;
    // The put's own reference nonce is dropped, so a lookup returns the block's pointer with the
    // zero nonce whichever reference was put.
    known.Context.RefNonce = tarnblock::ZeroRefNonce;
    (void)ids_->Add(idCacheKey{tlf, fb->GetHash()}, known);
  }
}

std::optional<BlockCacheStandard::blockContainer> BlockCacheStandard::promoteWrittenLocked(
    const tarnblock::ID& id) {
  std::optional<blockContainer> c = cleanWritten_->Remove(id);
  // Reached when another caller promoted the block first, or when it is gone; the latter gives an
  // empty result.
  if (!c) return cleanTransient_->Get(id);
  {
    std::lock_guard lock(bytes_mu_);
    const uint64_t size = getCachedBlockSize(*c->block);
    // Only the written part shrinks: the block stays cached, so the total is unchanged.
    writtenBytes_ = size > writtenBytes_ ? 0 : writtenBytes_ - size;
  }
  onEvict(cleanTransient_->Add(id, *c));
  return c;
}

bool BlockCacheStandard::evictOldest(bool readFirst) {
  const auto evictFrom = [this](blockLRU& lru, bool written) {
    std::optional<std::pair<tarnblock::ID, blockContainer>> oldest = lru.RemoveOldest();
    if (oldest) subtractBlockBytes(*oldest->second.block, written);
    return oldest.has_value();
  };
  // The second LRU is touched only when the first is empty, so one call removes at most one block.
  if (readFirst) return evictFrom(*cleanTransient_, false) || evictFrom(*cleanWritten_, true);
  return evictFrom(*cleanWritten_, true) || evictFrom(*cleanTransient_, false);
}

// True means the size is already counted, so the caller must go on to add the block.
bool BlockCacheStandard::makeRoomForSize(uint64_t size, BlockCacheLifetime lifetime, bool readFirst) {
  if (!cleanTransient_) return false;
  const uint64_t capacity = cleanBytesCapacity_.load();
  std::unique_lock lock(bytes_mu_);
  while (cleanTotalBytes_ + size > capacity) {
    // Released because evictOldest locks bytes_mu_ again to subtract. Other callers may change the
    // total meanwhile, so the condition is tested afresh on each round and once more after the
    // loop.
    lock.unlock();
    const bool evicted = evictOldest(readFirst);
    lock.lock();
    if (!evicted) break;
  }
  if (cleanTotalBytes_ + size <= capacity) {
    cleanTotalBytes_ += size;
    return true;
  }
  // A permanent block counts even when it does not fit: with capacity 100, 80 held by permanent
  // blocks and a new one of 30, the total becomes 110 and later transient puts find no room.
  if (lifetime == BlockCacheLifetime::Permanent) cleanTotalBytes_ += size;
  return false;
}

void BlockCacheStandard::subtractBlockBytes(const Block& block, bool written) {
  const uint64_t size = getCachedBlockSize(block);
  std::lock_guard lock(bytes_mu_);
  // Stops at 0 so the unsigned total cannot wrap. Without a transient store, makeRoomForSize
  // returns before counting a permanent block, yet DeletePermanent still subtracts it.
  cleanTotalBytes_ = size > cleanTotalBytes_ ? 0 : cleanTotalBytes_ - size;
  if (written) writtenBytes_ = size > writtenBytes_ ? 0 : writtenBytes_ - size;
}

void BlockCacheStandard::onEvict(const std::vector<std::pair<tarnblock::ID, blockContainer>>& evicted,
                                 bool written) {
  for (const auto& [id, c] : evicted) subtractBlockBytes(*c.block, written);
}

uint64_t BlockCacheStandard::cleanTotalBytes() {
  std::lock_guard lock(bytes_mu_);
  return cleanTotalBytes_;
}

base::Error BlockCacheStandard::DeletePermanent(const tarnblock::ID& id) {
  std::unique_lock lock(permanent_mu_);
  auto it = cleanPermanent_.find(id);
  if (it == cleanPermanent_.end()) return {};
  // Keeps the block alive past the erase, as its size is needed afterwards.
  std::shared_ptr<const Block> block = std::move(it->second);
  cleanPermanent_.erase(it);
  subtractBlockBytes(*block);
  return {};
}

base::Error BlockCacheStandard::DeleteTransient(const BlockPointer& ptr, const tlf::ID& tlf) {
  if (!cleanTransient_) return {};
  std::lock_guard transient_lock(transient_mu_);
  // Also true when neither store has the block; the Remove then finds nothing and the call ends
  // without an error.
  const bool written = !cleanTransient_->Get(ptr.ID).has_value();
  std::optional<blockContainer> c = (written ? cleanWritten_ : cleanTransient_)->Remove(ptr.ID);
  if (!c) return {};
  if (ids_) {
    // The key comes from the cached block's contents, as the caller passes only a pointer. A block
    // no longer cached leaves its index entry alone.
    if (const FileBlock* fb = directFileBlock(*c->block)) (void)ids_->Remove(idCacheKey{tlf, contentsHash(*fb)});
  }
  subtractBlockBytes(*c->block, written);
  return {};
}

base::Result<BlockPointer> BlockCacheStandard::CheckForKnownPtr(const tlf::ID& tlf, const FileBlock& block) {
  if (block.IsInd) return NotDirectFileBlockError();
  // Without an index each direct block is simply unknown, which is not an error.
  if (!ids_) return BlockPointer{};
  std::optional<BlockPointer> known = ids_->Get(idCacheKey{tlf, block.GetHash()});
  return known ? *known : BlockPointer{};
}

base::Error BlockCacheStandard::DeleteKnownPtr(const tlf::ID& tlf, const FileBlock& block) {
  if (block.IsInd) return NotDirectFileBlockError();
  if (ids_) (void)ids_->Remove(idCacheKey{tlf, contentsHash(block)});
  return {};
}

}  // namespace libtarn
