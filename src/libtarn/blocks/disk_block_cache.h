// DiskBlockCache: encrypted blocks kept on disk across restarts. May be
// absent from the registry; callers then skip it. Any task may call it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "base/time.h"
#include "codec/record.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"
#include "tlf/id.h"

namespace libtarn {

// The per-block record of the disk cache.
struct DiskBlockCacheMetadata {
  tlf::ID TlfID;
  // The last put, get or metadata update of the block.
  base::Time LRUTime;
  // The length of the encoded entry in the block store.
  uint32_t BlockSize = 0;
  bool TriggeredPrefetch = false;
  bool FinishedPrefetch = false;

  // The stored name of TriggeredPrefetch is older than the field's.
  TARN_CODEC_RECORD(DiskBlockCacheMetadata, TARN_CODEC_FIELD(TlfID, "TlfID"), TARN_CODEC_FIELD(LRUTime, "LRUTime"),
                    TARN_CODEC_FIELD(BlockSize, "BlockSize"), TARN_CODEC_FIELD(TriggeredPrefetch, "HasPrefetched"),
                    TARN_CODEC_FIELD(FinishedPrefetch, "FinishedPrefetch"));
};

struct MeterStatus {
  double Minutes1 = 0;
  double Minutes5 = 0;
  double Minutes15 = 0;
  int64_t Count = 0;
};

struct DiskBlockCacheStatus {
  bool IsStarting = false;
  uint64_t NumBlocks = 0;
  uint64_t BlockBytes = 0;
  uint64_t CurrByteLimit = 0;
  MeterStatus Hits, Misses, Puts, MetadataUpdates, NumEvicted, SizeEvicted, NumDeleted, SizeDeleted;
};

// A block as the disk cache holds it.
struct DiskCachedBlock {
  base::Bytes buf;
  tarncrypto::BlockCryptKeyServerHalf serverHalf;
  bool hasPrefetched = false;
};

struct DiskCacheRemoval {
  int numRemoved = 0;
  int64_t sizeRemoved = 0;
};

class DiskBlockCache {
 public:
  virtual ~DiskBlockCache() = default;

  virtual base::Result<DiskCacheRemoval> Delete(const base::Context& ctx, const std::vector<tarnblock::ID>& ids) = 0;
  virtual base::Result<DiskCachedBlock> Get(const base::Context& ctx, const tlf::ID& tlf,
                                            const tarnblock::ID& id) = 0;
  virtual base::Result<DiskBlockCacheMetadata> GetMetadata(const base::Context& ctx, const tarnblock::ID& id) = 0;
  virtual base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                          const base::Bytes& buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf) = 0;
  virtual void Shutdown(const base::Context& ctx) = 0;
  // Bytes.
  virtual int64_t Size() = 0;
  // By cache name.
  virtual std::map<std::string, DiskBlockCacheStatus> Status(const base::Context& ctx) = 0;
  virtual base::Error UpdateMetadata(const base::Context& ctx, const tarnblock::ID& id, bool triggeredPrefetch,
                                     bool finishedPrefetch) = 0;
};

}  // namespace libtarn
