// Why a block is asked for from a folder's block state: the getters hand out
// private copies for writes and carry no lock state for parallel reads.
#pragma once

#include <cstdint>

namespace libtarn {

enum blockReqType : int32_t {
  blockRead = 0,
  // The caller changes the block and hands it back as dirty.
  blockWrite = 1,
  // A read from a background task of a range read; it carries no lock state.
  blockReadParallel = 2,
  blockLookup = 3,
};

}  // namespace libtarn
