#include "libtarn/blocks/block_cache_standard.h"

#include <typeinfo>

#include "base/format.h"
#include "base/type_name.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

const FileBlock* directFileBlock(const Block& block) {
  const auto* fb = dynamic_cast<const FileBlock*>(&block);
  return fb != nullptr && !fb->IsInd ? fb : nullptr;
}

tarnhash::RawDefaultHash contentsHash(const FileBlock& block) {
  return tarnhash::DoRawDefaultHash(block.Contents).first;
}

base::Error checkBlockType(const Block& block) {
  if (typeid(block) == typeid(CommonBlock)) return base::NewError("attempted to Put a common block");
  if (dynamic_cast<const FileBlock*>(&block) == nullptr && dynamic_cast<const DirBlock*>(&block) == nullptr) {
    return base::NewError(base::Format("attempted to Put an unknown block type %s", base::DemangledName(typeid(block))));
  }
  return {};
}

}  // namespace

uint64_t getCachedBlockSize(const Block& block) {
  if (const FileBlock* fb = directFileBlock(block)) return fb->Contents.size();
  return block.GetEncodedSize();
}

BlockCacheStandard::BlockCacheStandard(int entryCapacity, uint64_t byteCapacity)
    : cleanBytesCapacity_(byteCapacity) {
  if (entryCapacity > 0) {
    ids_ = std::make_unique<syncedLRU<idCacheKey, BlockPointer>>(entryCapacity);
    cleanTransient_ = std::make_unique<syncedLRU<tarnblock::ID, blockContainer>>(entryCapacity);
  }
}

base::Result<CachedBlock> BlockCacheStandard::GetWithPrefetch(const BlockPointer& ptr) {
  if (cleanTransient_) {
    if (std::optional<blockContainer> c = cleanTransient_->Get(ptr.ID)) {
      return CachedBlock{c->block, c->triggeredPrefetch, BlockCacheLifetime::Transient};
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
  std::unique_lock<std::mutex> transient_lock(transient_mu_, std::defer_lock);
  switch (lifetime) {
    case BlockCacheLifetime::DoNotCache:
      return {};
    case BlockCacheLifetime::Transient:
      if (ids_) {
        if (const FileBlock* fb = directFileBlock(*block); fb != nullptr && fb->HasCachedHash()) {
          BlockPointer known = ptr;
          known.Context.RefNonce = tarnblock::ZeroRefNonce;
          (void)ids_->Add(idCacheKey{tlf, fb->GetHash()}, known);
        }
      }
      if (!cleanTransient_) return {};
      transient_lock.lock();
      if (std::optional<blockContainer> c = cleanTransient_->Get(ptr.ID)) {
        alreadyCached = true;
        hasPrefetched = hasPrefetched || c->triggeredPrefetch;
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

  bool hasRoom = true;
  if (!alreadyCached) hasRoom = makeRoomForSize(getCachedBlockSize(*block), lifetime);
  if (lifetime == BlockCacheLifetime::Transient) {
    if (!hasRoom) return cachePutCacheFullError(ptr.ID);
    onEvict(cleanTransient_->Add(ptr.ID, blockContainer{std::move(block), hasPrefetched}));
  }
  return {};
}

bool BlockCacheStandard::makeRoomForSize(uint64_t size, BlockCacheLifetime lifetime) {
  if (!cleanTransient_) return false;
  const uint64_t capacity = cleanBytesCapacity_.load();
  std::unique_lock lock(bytes_mu_);
  size_t prevCount = cleanTransient_->Len() + 1;
  while (cleanTotalBytes_ + size > capacity) {
    lock.unlock();
    if (cleanTransient_->Len() == prevCount) {
      lock.lock();
      break;
    }
    prevCount = cleanTransient_->Len();
    if (auto oldest = cleanTransient_->RemoveOldest()) subtractBlockBytes(*oldest->second.block);
    lock.lock();
  }
  if (cleanTotalBytes_ + size <= capacity) {
    cleanTotalBytes_ += size;
    return true;
  }
  if (lifetime == BlockCacheLifetime::Permanent) cleanTotalBytes_ += size;
  return false;
}

void BlockCacheStandard::subtractBlockBytes(const Block& block) {
  const uint64_t size = getCachedBlockSize(block);
  std::lock_guard lock(bytes_mu_);
  cleanTotalBytes_ = size > cleanTotalBytes_ ? 0 : cleanTotalBytes_ - size;
}

void BlockCacheStandard::onEvict(const std::vector<std::pair<tarnblock::ID, blockContainer>>& evicted) {
  for (const auto& [id, c] : evicted) subtractBlockBytes(*c.block);
}

uint64_t BlockCacheStandard::cleanTotalBytes() {
  std::lock_guard lock(bytes_mu_);
  return cleanTotalBytes_;
}

base::Error BlockCacheStandard::DeletePermanent(const tarnblock::ID& id) {
  std::unique_lock lock(permanent_mu_);
  auto it = cleanPermanent_.find(id);
  if (it == cleanPermanent_.end()) return {};
  std::shared_ptr<const Block> block = std::move(it->second);
  cleanPermanent_.erase(it);
  subtractBlockBytes(*block);
  return {};
}

base::Error BlockCacheStandard::DeleteTransient(const BlockPointer& ptr, const tlf::ID& tlf) {
  if (!cleanTransient_) return {};
  std::lock_guard transient_lock(transient_mu_);
  std::optional<blockContainer> c = cleanTransient_->Get(ptr.ID);
  if (!c) return {};
  if (ids_) {
    if (const FileBlock* fb = directFileBlock(*c->block)) (void)ids_->Remove(idCacheKey{tlf, contentsHash(*fb)});
  }
  if (std::optional<blockContainer> removed = cleanTransient_->Remove(ptr.ID)) subtractBlockBytes(*removed->block);
  return {};
}

base::Result<BlockPointer> BlockCacheStandard::CheckForKnownPtr(const tlf::ID& tlf, const FileBlock& block) {
  if (block.IsInd) return NotDirectFileBlockError();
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
