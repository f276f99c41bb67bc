// diskBlockCacheEntry: a block as the block store of a disk cache holds it,
// and the keys of the three stores.
#pragma once

#include <string>

#include "base/nullable.h"
#include "codec/record.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"
#include "tlf/id.h"

namespace libtarn {

struct diskBlockCacheEntry {
  base::Bytes Buf;
  tarncrypto::BlockCryptKeyServerHalf ServerHalf;

  TARN_CODEC_RECORD(diskBlockCacheEntry, TARN_CODEC_FIELD(Buf, "Buf"), TARN_CODEC_FIELD(ServerHalf, "ServerHalf"));
};

// The block ID's bytes: its hash type, then its digest.
std::string diskCacheBlockKey(const tarnblock::ID& id);
// The folder index's key: the folder ID's bytes, then the block key.
std::string diskCacheTlfKey(const tlf::ID& tlf, const std::string& blockKey);

}  // namespace libtarn
