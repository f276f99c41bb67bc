/*
 * Builds store keys from raw ID bytes, so one folder's index keys share that folder's prefix.
 */
#include "libtarn/diskcache/disk_block_cache_entry.h"

namespace libtarn {

std::string diskCacheBlockKey(const tarnblock::ID& id) { return id.Bytes().str(); }

std::string diskCacheTlfKey(const tlf::ID& tlf, const std::string& blockKey) { return tlf.Bytes().str() + blockKey; }

}  // namespace libtarn
